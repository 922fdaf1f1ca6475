#include "host/Transfer.h"

#include <cstring>

namespace host {

namespace {

int ImagePlane(const TransferSpec& transfer, int position)
{
    return position < 4 ? transfer.planeOrder[position] : transfer.firstPlane + position;
}

bool RectangleInside(const Image& image, const TransferSpec& transfer)
{
    return transfer.top >= 0 && transfer.left >= 0 && transfer.top <= transfer.bottom && transfer.left <= transfer.right &&
           transfer.bottom <= image.rows && transfer.right <= image.columns;
}

bool PlanesInside(const Image& image, const TransferSpec& transfer)
{
    if (transfer.firstPlane < 0 || transfer.lastPlane < transfer.firstPlane)
        return false;
    for (int k = 0; k <= transfer.lastPlane - transfer.firstPlane; ++k)
        if (ImagePlane(transfer, k) >= image.planeCount)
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

bool BufferLargeEnough(const Image& image, const TransferSpec& transfer, std::size_t bufferSize)
{
    int sampleBytes = image.depth == 16 ? 2 : 1;
    SInt64 low = 0, high = sampleBytes - 1;
    if (image.depth == 1) {
        Extend(transfer.rowStride, transfer.bottom - transfer.top, &low, &high);
        high += (transfer.right - transfer.left - 1) / 8;
    } else {
        Extend(transfer.rowStride, transfer.bottom - transfer.top, &low, &high);
        Extend(transfer.columnStride, transfer.right - transfer.left, &low, &high);
        Extend(transfer.planeStride, transfer.lastPlane - transfer.firstPlane + 1, &low, &high);
    }
    return low >= 0 && high < SInt64(bufferSize);
}

// Bitmap rows are packed, most significant bit first; a set bit is black.
void ExchangeBits(Image& image, const TransferSpec& transfer, Ptr buffer, Direction direction)
{
    int plane = ImagePlane(transfer, 0);
    for (SInt32 y = transfer.top; y < transfer.bottom; ++y) {
        auto* row = reinterpret_cast<UInt8*>(buffer + SInt64(y - transfer.top) * transfer.rowStride);
        for (SInt32 x = transfer.left; x < transfer.right; ++x) {
            SInt32 bit = x - transfer.left;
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

// Copies one row of one plane between the image (packed) and the buffer (strided); a packed
// buffer row is one copy.
template <typename Sample, Direction direction>
void ExchangeRow(UInt8* row, Ptr at, SInt32 count, SInt32 columnStride)
{
    if (columnStride == SInt32(sizeof(Sample))) {
        if constexpr (direction == Direction::FromBuffer)
            std::memcpy(row, at, std::size_t(count) * sizeof(Sample));
        else
            std::memcpy(at, row, std::size_t(count) * sizeof(Sample));
        return;
    }
    for (SInt32 x = 0; x < count; ++x, at += columnStride, row += sizeof(Sample)) {
        if constexpr (direction == Direction::FromBuffer)
            std::memcpy(row, at, sizeof(Sample));
        else
            std::memcpy(at, row, sizeof(Sample));
    }
}

// Interleaved pixels (each plane's sample right after the previous one), 3 or 4 planes: the
// stride is known at compile time.
template <typename Sample, Direction direction, int planes>
void ExchangeInterleaved(Image& image, const TransferSpec& transfer, Ptr buffer)
{
    UInt8* data[planes];
    for (int k = 0; k < planes; ++k)
        data[k] = image.planes[std::size_t(ImagePlane(transfer, k))].data();
    SInt32 count = transfer.right - transfer.left;
    for (SInt32 y = transfer.top; y < transfer.bottom; ++y) {
        auto* at = reinterpret_cast<UInt8*>(buffer + SInt64(y - transfer.top) * transfer.rowStride);
        std::size_t first = (std::size_t(y) * std::size_t(image.columns) + std::size_t(transfer.left)) * sizeof(Sample);
        for (int k = 0; k < planes; ++k) {
            auto* samples = reinterpret_cast<Sample*>(data[k] + first);
            UInt8* pixel = at + k * sizeof(Sample);
            for (SInt32 x = 0; x < count; ++x, pixel += planes * sizeof(Sample)) {
                if constexpr (direction == Direction::FromBuffer)
                    std::memcpy(samples + x, pixel, sizeof(Sample));
                else
                    std::memcpy(pixel, samples + x, sizeof(Sample));
            }
        }
    }
}

template <typename Sample, Direction direction>
void ExchangeSamples(Image& image, const TransferSpec& transfer, Ptr buffer)
{
    int planes = transfer.lastPlane - transfer.firstPlane + 1;
    bool interleaved = transfer.planeStride == SInt32(sizeof(Sample)) &&
                       transfer.columnStride == SInt32(planes * sizeof(Sample));
    if (interleaved && planes == 3)
        return ExchangeInterleaved<Sample, direction, 3>(image, transfer, buffer);
    if (interleaved && planes == 4)
        return ExchangeInterleaved<Sample, direction, 4>(image, transfer, buffer);
    for (int k = 0; k < planes; ++k) {
        auto* data = image.planes[std::size_t(ImagePlane(transfer, k))].data();
        for (SInt32 y = transfer.top; y < transfer.bottom; ++y) {
            Ptr at = buffer + SInt64(y - transfer.top) * transfer.rowStride + SInt64(k) * transfer.planeStride;
            UInt8* row = data + (std::size_t(y) * std::size_t(image.columns) + std::size_t(transfer.left)) * sizeof(Sample);
            ExchangeRow<Sample, direction>(row, at, transfer.right - transfer.left, transfer.columnStride);
        }
    }
}

template <typename Sample>
void ExchangeSamples(Image& image, const TransferSpec& transfer, Ptr buffer, Direction direction)
{
    if (direction == Direction::FromBuffer)
        ExchangeSamples<Sample, Direction::FromBuffer>(image, transfer, buffer);
    else
        ExchangeSamples<Sample, Direction::IntoBuffer>(image, transfer, buffer);
}

}  // namespace

TransferSpec TransferFromBlock(const HostParamBlock& block)
{
    TransferSpec transfer;
    if (block.wideGeometry && block.wideGeometryUsed) {
        transfer.top = block.transferTop32;
        transfer.left = block.transferLeft32;
        transfer.bottom = block.transferBottom32;
        transfer.right = block.transferRight32;
    } else {
        transfer.top = block.transferTop;
        transfer.left = block.transferLeft;
        transfer.bottom = block.transferBottom;
        transfer.right = block.transferRight;
    }
    transfer.firstPlane = block.firstPlane;
    transfer.lastPlane = block.lastPlane;
    transfer.columnStride = block.columnStride;
    transfer.rowStride = block.rowStride;
    transfer.planeStride = block.planeStride;
    for (int k = 0; k < 4; ++k)
        transfer.planeOrder[k] = block.planeOrder[k];
    return transfer;
}

OSErr Exchange(Image& image, const TransferSpec& transfer, Ptr buffer, std::optional<std::size_t> bufferSize,
               Direction direction)
{
    if (!buffer || !RectangleInside(image, transfer) || !PlanesInside(image, transfer))
        return paramErr;
    if (transfer.top == transfer.bottom || transfer.left == transfer.right)
        return noErr;
    if (bufferSize && !BufferLargeEnough(image, transfer, *bufferSize))
        return paramErr;
    if (image.depth == 1)
        ExchangeBits(image, transfer, buffer, direction);
    else if (image.depth == 16)
        ExchangeSamples<UInt16>(image, transfer, buffer, direction);
    else
        ExchangeSamples<UInt8>(image, transfer, buffer, direction);
    return noErr;
}

}  // namespace host
