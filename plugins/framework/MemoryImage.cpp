/*
 * Lets in-process drivers run a format against an image in memory. DescriptionOf gives a writer
 * its description and TakeDescription copies a reader's description back. exchangeRows moves each
 * requested rectangle between image and transfer buffer, remapping planes by the plane order. With
 * a target the image is written, otherwise only read.
 */
#include "plugins/framework/MemoryImage.h"

#include <algorithm>
#include <cstring>

namespace plugin {
namespace {

// The image plane at buffer position k: RGB planes by the plane order, the others in turn.
int PlaneAt(const ImageDescription& d, int k) {
    // Example: planeOrder {2, 1, 0, 3} makes buffer position 0 the image's blue plane (2);
    // positions 4 and up, and every position in other modes, map to themselves.
    return d.imageMode == kModeRGB && k < 4 ? d.planeOrder[k] : k;
}

}  // namespace

ImageDescription DescriptionOf(const MemoryImage& image, uint16_t acceptedModes) {
    ImageDescription d{};
    d.imageMode = image.mode;
    d.rows = image.rows;
    d.columns = image.columns;
    d.planeCount = int16_t(image.planeCount);
    d.channelDepth = image.mode == kModeBitmap ? 1 : 8;
    d.hResolution = image.hResolution;
    d.vResolution = image.vResolution;
    d.alphaPlane = image.alphaPlane;
    d.acceptedModes = acceptedModes;
    for (uint16_t k = 0; k < 4; ++k) d.planeOrder[k] = k;
    std::copy(image.lutRed, image.lutRed + 256, d.lutRed);
    std::copy(image.lutGreen, image.lutGreen + 256, d.lutGreen);
    std::copy(image.lutBlue, image.lutBlue + 256, d.lutBlue);
    return d;
}

void TakeDescription(const ImageDescription& d, MemoryImage& image, bool keepPixels) {
    image.mode = d.imageMode;
    image.rows = d.rows;
    image.columns = d.columns;
    image.planeCount = d.planeCount;
    image.hResolution = d.hResolution;
    image.vResolution = d.vResolution;
    std::copy(d.lutRed, d.lutRed + 256, image.lutRed);
    std::copy(d.lutGreen, d.lutGreen + 256, image.lutGreen);
    std::copy(d.lutBlue, d.lutBlue + 256, image.lutBlue);
    // Zero-filled size: RGB with 10 columns, 3 planes and 4 rows gives 30 × 4 = 120 bytes, and a
    // 10-column bitmap gives 2 bytes a row.
    if (keepPixels) image.pixels.assign(size_t(image.rowBytes()) * size_t(image.rows), 0);
}

int16_t MemoryHostCalls::exchangeRows(ImageDescription& d) {
    ++exchanges_;
    // The call is counted even when nothing moves, so exchanges() counts host calls, not
    // transfers.
    if (image_.pixels.empty() || !d.transferBuffer) return noErr;
    const int planes = std::min(d.lastPlane - d.firstPlane + 1, 4);
    int map[4] = {};  // the image plane at each buffer position; -1: none (written as 0)
    for (int k = 0; k < planes; ++k) {
        const int plane = PlaneAt(d, k + d.firstPlane);
        // A buffer plane past the image's planes, such as alpha asked of a 3-plane image, maps to
        // -1: written as zero, or dropped when reading.
        map[k] = plane < image_.planeCount ? plane : -1;
    }
    const size_t rowBytes = size_t(image_.rowBytes());
    for (int32_t y = d.transferTop; y < d.transferBottom; ++y) {
        uint8_t* buffer = d.transferBuffer + int64_t(y - d.transferTop) * d.rowStride;
        const size_t rowStart = size_t(y) * rowBytes;
        if (image_.mode == kModeBitmap) {
            // A bitmap row moves whole and packed, whatever transferLeft, transferRight and the
            // planes say.
            target_ ? std::memcpy(target_->pixels.data() + rowStart, buffer, rowBytes)
                    : std::memcpy(buffer, image_.pixels.data() + rowStart, rowBytes);
            continue;
        }
        for (int32_t x = d.transferLeft; x < d.transferRight; ++x) {
            uint8_t* b = buffer + int64_t(x - d.transferLeft) * d.columnStride;
            // Pixels are interleaved: in RGB, x = 2 starts at rowStart + 6.
            const size_t pixel = rowStart + size_t(x) * size_t(image_.planeCount);
            for (int k = 0; k < planes; ++k, b += d.planeStride) {
                if (target_) {
                    if (map[k] >= 0) target_->pixels[pixel + size_t(map[k])] = *b;
                } else {
                    *b = map[k] >= 0 ? image_.pixels[pixel + size_t(map[k])] : 0;
                }
            }
        }
    }
    return noErr;
}

}  // namespace plugin
