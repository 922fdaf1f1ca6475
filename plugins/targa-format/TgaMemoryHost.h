// A host that keeps the whole image in memory: the in-process driver of the reader and writer
// for the fuzz target, the tests and the benchmarks. It runs the same steps, in the same order,
// as the plug-in's selectors do for the real host.
#pragma once

#include <cstdint>
#include <vector>

#include "plugins/targa-format/TgaFormat.h"
#include "plugins/framework/HostImage.h"

namespace tga {

// An image as the host holds it: planeCount bytes per pixel in plane order (red, green, blue,
// alpha for RGB; the index or grey level otherwise), rows top first.
struct HostImage {
  uint16_t mode = kModeRGB;
  int32_t rows = 0;
  int32_t columns = 0;
  int32_t planeCount = 3;
  uint8_t lutRed[256] = {};
  uint8_t lutGreen[256] = {};
  uint8_t lutBlue[256] = {};
  std::vector<uint8_t> pixels;

  int32_t rowBytes() const { return columns * planeCount; }
};

struct DecodeResult {
  int16_t result = 0;
  HostImage image;
  TgaDocumentRecord record{};
  std::vector<uint8_t> developerData;
};

// Reads a whole file; the image is valid when result is 0. Without keepPixels the rows are
// decoded and dropped (the fuzz target: no memory for images the file cannot fill).
DecodeResult DecodeTga(const std::vector<uint8_t>& file, uint16_t acceptedModes = 0x0F, bool keepPixels = true);

// The options as the options step leaves them; depth 0 takes the depth from the planes.
struct WriteOptions {
  uint8_t depth = 0;
  bool compress = false;
};

struct EncodeResult {
  int16_t result = 0;
  std::vector<uint8_t> file;
  TgaDocumentRecord record{};
  int32_t sizeEstimate = 0;
};

// Writes a whole file with the given options and document data.
EncodeResult EncodeTga(const HostImage& image, const WriteOptions& options,
                       const std::vector<uint8_t>& developerData = {});

// Copies between a host image and the transfer buffer that a parameter block describes.
class MemoryHostCalls : public plugin::HostCalls {
public:
  MemoryHostCalls(HostImage& image, bool reading, bool keepPixels = true)
      : _image(image), _reading(reading), _keepPixels(keepPixels) {}
  bool abortRequested() override { return false; }
  void reportProgress(int32_t, int32_t) override {}
  int16_t exchangeRows(plugin::ImageDescription& block) override;

private:
  HostImage& _image;
  bool _reading;
  bool _keepPixels;
};

}  // namespace tga
