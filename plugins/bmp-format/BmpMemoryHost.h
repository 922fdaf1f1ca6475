// A host that keeps the whole image in memory: the in-process driver of the reader and writer
// for the fuzz target, the tests and the benchmarks. It runs the same steps, in the same order,
// as the plug-in's selectors do for the real host.
#pragma once

#include <cstdint>
#include <vector>

#include "plugins/bmp-format/BmpFormat.h"
#include "plugins/framework/HostImage.h"

namespace bmp {

// An image as the host holds it: planeCount bytes per pixel in plane order (red, green, blue,
// alpha for RGB; the index or grey level otherwise), rows top first. Bitmap images (1 bit)
// hold packed rows of (columns + 7) / 8 bytes, a set bit being the second palette entry.
struct HostImage {
  uint16_t mode = kModeRGB;
  int32_t rows = 0;
  int32_t columns = 0;
  int32_t planeCount = 3;
  int32_t alphaPlane = 0;
  uint32_t hResolution = 72u << 16;
  uint32_t vResolution = 72u << 16;
  uint8_t lutRed[256] = {};
  uint8_t lutGreen[256] = {};
  uint8_t lutBlue[256] = {};
  std::vector<uint8_t> pixels;

  int32_t rowBytes() const { return mode == kModeBitmap ? (columns + 7) / 8 : columns * planeCount; }
};

struct DecodeResult {
  int16_t result = 0;
  HostImage image;
  BmpDocRecord record{};
};

// Reads a whole file; the image is valid when result is 0. Without keepPixels the rows are
// decoded and dropped (the fuzz target: no memory for images the file cannot fill).
DecodeResult DecodeBmp(const std::vector<uint8_t>& file, uint16_t acceptedModes = 0x0F, bool keepPixels = true);

// The options as the options step stores them.
struct WriteOptions {
  uint32_t layout = kLayout24;
  bool compress = false;
  bool os2 = false;
  bool topDown = false;
};

struct EncodeResult {
  int16_t result = 0;
  std::vector<uint8_t> file;
  BmpDocRecord record{};
  int32_t sizeEstimate = 0;
};

// Writes a whole file with the given options.
EncodeResult EncodeBmp(const HostImage& image, const WriteOptions& options);

// Copies between a host image and the transfer buffer that a parameter block describes.
class MemoryHostCalls : public plugin::HostCalls {
public:
  // Reading fills `target`; writing takes rows from `source`.
  explicit MemoryHostCalls(HostImage& target) : _image(target), _target(&target) {}
  explicit MemoryHostCalls(const HostImage& source) : _image(source) {}
  bool abortRequested() override { return false; }
  void reportProgress(int32_t, int32_t) override {}
  int16_t exchangeRows(plugin::ImageDescription& block) override;
  int exchanges() const { return _exchanges; }

private:
  const HostImage& _image;
  HostImage* _target = nullptr;
  int _exchanges = 0;
};

}  // namespace bmp
