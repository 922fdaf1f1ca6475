#include "host/Image.h"

#include <cstring>

namespace host {

namespace {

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

bool ImageGeometryAcceptable(const Image& image) {
    if (image.rows <= 0 || image.columns <= 0 || image.planeCount <= 0 || image.planeCount > 32) return false;
    if (image.depth != 1 && image.depth != 8 && image.depth != 16) return false;
    std::size_t perPlane = std::size_t(image.rows) * std::size_t(image.columns) * image.bytesPerSample();
    return perPlane / std::size_t(image.rows) / image.bytesPerSample() == std::size_t(image.columns) &&
           perPlane * std::size_t(image.planeCount) <= kMaxImageBytes;
}

}  // namespace host
