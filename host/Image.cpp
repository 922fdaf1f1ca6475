#include "host/Image.h"

#include <cstring>

namespace host {

Plane::Plane(std::size_t size) : data_(static_cast<UInt8*>(std::calloc(size ? size : 1, 1))), size_(size) {}

bool Image::allocate()
{
    planes.clear();
    for (SInt16 p = 0; p < planeCount; ++p) {
        planes.emplace_back(planeBytes());
        if (!planes.back().allocated()) {
            planes.clear();
            return false;
        }
    }
    return true;
}

UInt32 Image::sample(int plane, SInt32 row, SInt32 column) const
{
    std::size_t index = std::size_t(row) * std::size_t(columns) + std::size_t(column);
    const UInt8* data = planes[std::size_t(plane)].data();
    if (depth != 16)
        return data[index];
    UInt16 value = 0;
    std::memcpy(&value, &data[index * 2], 2);
    return value;
}

void Image::setSample(int plane, SInt32 row, SInt32 column, UInt32 value)
{
    std::size_t index = std::size_t(row) * std::size_t(columns) + std::size_t(column);
    UInt8* data = planes[std::size_t(plane)].data();
    if (depth != 16) {
        data[index] = UInt8(value);
        return;
    }
    UInt16 narrow = UInt16(value);
    std::memcpy(&data[index * 2], &narrow, 2);
}

bool ImageGeometryAcceptable(const Image& image)
{
    if (image.rows <= 0 || image.columns <= 0 || image.planeCount <= 0 || image.planeCount > 32)
        return false;
    if (image.depth != 1 && image.depth != 8 && image.depth != 16)
        return false;
    std::size_t perPlane = std::size_t(image.rows) * std::size_t(image.columns) * image.bytesPerSample();
    return perPlane / std::size_t(image.rows) / image.bytesPerSample() == std::size_t(image.columns) &&
           perPlane * std::size_t(image.planeCount) <= kMaxImageBytes;
}

}  // namespace host
