/*
 * Reads and writes single samples of the interleaved layout and judges an image: which plane holds
 * alpha, whether any pixel is less than fully opaque, and whether its geometry fits the host's
 * limits.
 */
#include "host/Image.h"

#include <cstring>

namespace host {

namespace {

// For 8-bit RGB 10 columns wide, plane 2 at row 1, column 3 sits at (1 * 10 + 3) * 3 + 2 = 41.
std::size_t SampleOffset(const Image& image, int plane, SInt32 row, SInt32 column) {
    return (std::size_t(row) * std::size_t(image.columns) + std::size_t(column)) * image.pixelBytes() +
           std::size_t(plane) * std::size_t(image.bytesPerSample());
}

}  // namespace

bool Image::allocate() {
    pixels = LargeBlock(byteCount());
    return allocated();
}

UInt32 Image::sample(int plane, SInt32 row, SInt32 column) const {
    const UInt8* at = pixels.data() + SampleOffset(*this, plane, row, column);
    // Depth 1 and 8 both take one byte per sample; 16-bit samples are copied with memcpy, which
    // needs no alignment, in native byte order.
    if (depth != 16) return *at;
    UInt16 value = 0;
    std::memcpy(&value, at, 2);
    return value;
}

void Image::setSample(int plane, SInt32 row, SInt32 column, UInt32 value) {
    UInt8* at = pixels.data() + SampleOffset(*this, plane, row, column);
    if (depth != 16) {
        *at = UInt8(value);
        return;
    }
    UInt16 narrow = UInt16(value);
    std::memcpy(at, &narrow, 2);
}

int AlphaPlaneOf(const Image& image) {
    bool grey = image.mode == kModeBitmap || image.mode == kModeGrayscale || image.mode == kModeGray16 ||
                image.mode == kModeIndexed || image.planeCount < 3;
    int colours = grey ? 1 : 3;
    // RGB with four planes and no plane named gets plane 3; a named plane among the colours or
    // past the last plane gives -1.
    int alpha = image.alphaPlane > 0 ? image.alphaPlane : image.planeCount > colours ? colours : -1;
    return alpha >= colours && alpha < image.planeCount ? alpha : -1;
}

bool HasTranslucency(const Image& image) {
    // An indexed image with a transparent entry is judged by its indexes alone; its other planes
    // are not examined.
    if (image.mode == kModeIndexed && image.transparentIndex < 256 && image.allocated()) {
        for (SInt32 y = 0; y < image.rows; ++y)
            for (SInt32 x = 0; x < image.columns; ++x)
                if (image.sample(0, y, x) == image.transparentIndex) return true;
        return false;
    }
    int alpha = AlphaPlaneOf(image);
    if (alpha < 0 || !image.allocated()) return false;
    UInt32 opaque = image.depth == 16 ? 65535 : 255;
    for (SInt32 y = 0; y < image.rows; ++y)
        for (SInt32 x = 0; x < image.columns; ++x)
            if (image.sample(alpha, y, x) != opaque) return true;
    return false;
}

bool ImageGeometryAcceptable(const Image& image) {
    if (image.rows <= 0 || image.columns <= 0 || image.planeCount <= 0 || image.planeCount > 32) return false;
    if (image.depth != 1 && image.depth != 8 && image.depth != 16) return false;
    std::size_t perPlane = std::size_t(image.rows) * std::size_t(image.columns) * image.bytesPerSample();
    // The division catches a row-by-column product that wrapped around before the size limit is
    // compared.
    return perPlane / std::size_t(image.rows) / image.bytesPerSample() == std::size_t(image.columns) &&
           perPlane * std::size_t(image.planeCount) <= kMaxImageBytes;
}

}  // namespace host
