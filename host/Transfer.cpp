#include "host/Transfer.h"

#include <cstring>

namespace host {

namespace {

int ImagePlane(const TransferSpec& spec, int position)
{
    return position < 4 ? spec.planeOrder[position] : spec.firstPlane + position;
}

bool RectangleInside(const Image& image, const TransferSpec& spec)
{
    return spec.top >= 0 && spec.left >= 0 && spec.top <= spec.bottom && spec.left <= spec.right &&
           spec.bottom <= image.rows && spec.right <= image.columns;
}

bool PlanesInside(const Image& image, const TransferSpec& spec)
{
    if (spec.firstPlane < 0 || spec.lastPlane < spec.firstPlane)
        return false;
    for (int k = 0; k <= spec.lastPlane - spec.firstPlane; ++k)
        if (ImagePlane(spec, k) >= image.planeCount)
            return false;
    return true;
}

// The lowest and highest byte offsets, relative to the buffer, that one stride touches.
void Extend(SInt64 stride, SInt64 count, SInt64* low, SInt64* high)
{
    SInt64 reach = stride * (count - 1);
    if (reach < 0)
        *low += reach;
    else
        *high += reach;
}

bool BufferLargeEnough(const Image& image, const TransferSpec& spec, std::size_t bufferSize)
{
    int sampleBytes = image.depth == 16 ? 2 : 1;
    SInt64 low = 0, high = sampleBytes - 1;
    if (image.depth == 1) {
        Extend(spec.rowStride, spec.bottom - spec.top, &low, &high);
        high += (spec.right - spec.left - 1) / 8;
    } else {
        Extend(spec.rowStride, spec.bottom - spec.top, &low, &high);
        Extend(spec.columnStride, spec.right - spec.left, &low, &high);
        Extend(spec.planeStride, spec.lastPlane - spec.firstPlane + 1, &low, &high);
    }
    return low >= 0 && high < SInt64(bufferSize);
}

// Bitmap rows are packed, most significant bit first; a set bit is black.
void ExchangeBits(Image& image, const TransferSpec& spec, Ptr buffer, Direction direction)
{
    int plane = ImagePlane(spec, 0);
    for (SInt32 y = spec.top; y < spec.bottom; ++y) {
        auto* row = reinterpret_cast<UInt8*>(buffer + SInt64(y - spec.top) * spec.rowStride);
        for (SInt32 x = spec.left; x < spec.right; ++x) {
            SInt32 bit = x - spec.left;
            UInt8 mask = UInt8(0x80 >> (bit % 8));
            if (direction == Direction::FromBuffer) {
                image.setSample(plane, y, x, (row[bit / 8] & mask) ? 1 : 0);
            } else if (image.sample(plane, y, x)) {
                row[bit / 8] |= mask;
            } else {
                row[bit / 8] &= UInt8(~mask);
            }
        }
    }
}

template <typename Sample>
void ExchangeSamples(Image& image, const TransferSpec& spec, Ptr buffer, Direction direction)
{
    int planes = spec.lastPlane - spec.firstPlane + 1;
    for (int k = 0; k < planes; ++k) {
        auto* data = image.planes[std::size_t(ImagePlane(spec, k))].data();
        for (SInt32 y = spec.top; y < spec.bottom; ++y) {
            Ptr at = buffer + SInt64(y - spec.top) * spec.rowStride + SInt64(k) * spec.planeStride;
            UInt8* row = data + (std::size_t(y) * std::size_t(image.columns) + std::size_t(spec.left)) * sizeof(Sample);
            for (SInt32 x = spec.left; x < spec.right; ++x, at += spec.columnStride, row += sizeof(Sample)) {
                if (direction == Direction::FromBuffer)
                    std::memcpy(row, at, sizeof(Sample));
                else
                    std::memcpy(at, row, sizeof(Sample));
            }
        }
    }
}

}  // namespace

TransferSpec TransferFromBlock(const HostParamBlock& block)
{
    TransferSpec spec;
    if (block.wideGeometry && block.wideGeometryUsed) {
        spec.top = block.transferTop32;
        spec.left = block.transferLeft32;
        spec.bottom = block.transferBottom32;
        spec.right = block.transferRight32;
    } else {
        spec.top = block.transferTop;
        spec.left = block.transferLeft;
        spec.bottom = block.transferBottom;
        spec.right = block.transferRight;
    }
    spec.firstPlane = block.firstPlane;
    spec.lastPlane = block.lastPlane;
    spec.columnStride = block.columnStride;
    spec.rowStride = block.rowStride;
    spec.planeStride = block.planeStride;
    for (int k = 0; k < 4; ++k)
        spec.planeOrder[k] = block.planeOrder[k];
    return spec;
}

OSErr Exchange(Image& image, const TransferSpec& spec, Ptr buffer, std::optional<std::size_t> bufferSize,
               Direction direction)
{
    if (!buffer || !RectangleInside(image, spec) || !PlanesInside(image, spec))
        return paramErr;
    if (spec.top == spec.bottom || spec.left == spec.right)
        return noErr;
    if (bufferSize && !BufferLargeEnough(image, spec, *bufferSize))
        return paramErr;
    if (image.depth == 1)
        ExchangeBits(image, spec, buffer, direction);
    else if (image.depth == 16)
        ExchangeSamples<UInt16>(image, spec, buffer, direction);
    else
        ExchangeSamples<UInt8>(image, spec, buffer, direction);
    return noErr;
}

}  // namespace host
