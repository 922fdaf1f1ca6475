// A host that keeps the whole image in memory: what the formats' in-process drivers (fuzz
// targets, tests, benchmarks) exchange rows with instead of the real host.
#pragma once

#include <cstdint>
#include <vector>

#include "plugins/framework/HostImage.h"
#include "plugins/framework/HostParamBlock.h"

namespace plugin {

// An image as the host holds it: planeCount bytes per pixel in plane order (red, green, blue,
// alpha for RGB; the index or grey level otherwise), rows top first. Bitmap images (1 bit)
// hold packed rows of (columns + 7) / 8 bytes, a set bit being the second palette entry.
struct MemoryImage {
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

// The description the host gives a writer for the image (planes in their own order).
ImageDescription DescriptionOf(const MemoryImage& image, uint16_t acceptedModes = 0x0F);
// The image a reader described; its pixels are allocated, zero, only with keepPixels.
void TakeDescription(const ImageDescription& description, MemoryImage& image, bool keepPixels);

// Copies between the image and the transfer buffer that a description gives, as the host does:
// into the image when reading, out of it when writing. An image without pixels takes nothing.
class MemoryHostCalls : public HostCalls {
public:
    explicit MemoryHostCalls(MemoryImage& target) : image_(target), target_(&target) {}
    explicit MemoryHostCalls(const MemoryImage& source) : image_(source) {}
    bool abortRequested() override { return false; }
    void reportProgress(int32_t, int32_t) override {}
    int16_t exchangeRows(ImageDescription& description) override;
    int exchanges() const { return exchanges_; }

private:
    const MemoryImage& image_;
    MemoryImage* target_ = nullptr;
    int exchanges_ = 0;
};

}  // namespace plugin
