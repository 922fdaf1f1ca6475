/*
 * Moves pixel samples between the host's Image and a plug-in buffer described by a TransferSpec.
 * Exchange checks the rectangle, the planes and, when its size is known, the buffer's extent
 * before any byte moves, then dispatches on depth to a bit packer for 1-bit images or to sample
 * copiers for 8- and 16-bit ones. The sample path picks a whole-row copy, a red-blue swap, a
 * fixed-width interleaved loop or a general strided loop, each instantiated per direction so inner
 * loops do not branch on it.
 */
#include "host/Transfer.h"

#include <cstring>

namespace host {

namespace {

int ImagePlane(const TransferSpec& transfer, int position) {
    // Buffer positions 0 to 3 go through planeOrder; later ones count from firstPlane, so a fifth
    // position with firstPlane 0 is image plane 4.
    return position < 4 ? transfer.planeOrder[position] : transfer.firstPlane + position;
}

bool RectangleInside(const Image& image, const TransferSpec& transfer) {
    return transfer.top >= 0 && transfer.left >= 0 && transfer.top <= transfer.bottom &&
           transfer.left <= transfer.right && transfer.bottom <= image.rows && transfer.right <= image.columns;
}

bool PlanesInside(const Image& image, const TransferSpec& transfer) {
    // Every buffer position is checked, since planeOrder can send any of the first four past the
    // image's planes.
    if (transfer.firstPlane < 0 || transfer.lastPlane < transfer.firstPlane) return false;
    for (int k = 0; k <= transfer.lastPlane - transfer.firstPlane; ++k)
        if (ImagePlane(transfer, k) >= image.planeCount) return false;
    return true;
}

// The lowest and highest byte offsets, relative to the buffer, that one stride touches.
void Extend(SInt64 stride, SInt64 count, SInt64* low, SInt64* high) {
    // For count items the last sits stride*(count-1) bytes from the first; a negative stride moves
    // the lowest byte down instead of the highest up.
    SInt64 reach = stride * (count - 1);
    if (reach < 0)
        *low += reach;
    else
        *high += reach;
}

bool BufferLargeEnough(const Image& image, const TransferSpec& transfer, std::size_t bufferSize) {
    int sampleBytes = image.depth == 16 ? 2 : 1;
    // Starts as the bytes of one sample. At depth 8, 2 rows of stride 10, 3 columns of stride 3
    // and 3 planes of stride 1 give high 10+6+2 = 18, so the buffer needs at least 19 bytes.
    SInt64 low = 0, high = sampleBytes - 1;
    if (image.depth == 1) {
        Extend(transfer.rowStride, transfer.bottom - transfer.top, &low, &high);
        // Bitmap rows are packed, so columns add only whole bytes: 9 columns reach byte 1 past the
        // last row's start.
        high += (transfer.right - transfer.left - 1) / 8;
    } else {
        Extend(transfer.rowStride, transfer.bottom - transfer.top, &low, &high);
        Extend(transfer.columnStride, transfer.right - transfer.left, &low, &high);
        Extend(transfer.planeStride, transfer.lastPlane - transfer.firstPlane + 1, &low, &high);
    }
    return low >= 0 && high < SInt64(bufferSize);
}

// Bitmap rows are packed, most significant bit first; a set bit is black.
void ExchangeBits(Image& image, const TransferSpec& transfer, Ptr buffer, Direction direction) {
    const std::size_t pixelBytes = image.pixelBytes();
    const SInt32 count = transfer.right - transfer.left;
    // Writing sets or clears only the bits of this rectangle's columns; other bits in the last
    // byte of a row keep their value.
    for (SInt32 y = transfer.top; y < transfer.bottom; ++y) {
        auto* row = reinterpret_cast<UInt8*>(buffer + SInt64(y - transfer.top) * transfer.rowStride);
        // The image keeps each bitmap pixel as a byte holding 0 or 1.
        UInt8* pixel = image.row(y) + std::size_t(transfer.left) * pixelBytes + ImagePlane(transfer, 0);
        for (SInt32 bit = 0; bit < count; ++bit, pixel += pixelBytes) {
            // Bit 0 of a row is the top bit of byte 0, bit 8 the top bit of byte 1.
            UInt8 mask = UInt8(0x80 >> (bit % 8));
            if (direction == Direction::FromBuffer)
                *pixel = (row[bit / 8] & mask) ? 1 : 0;
            else if (*pixel)
                row[bit / 8] |= mask;
            else
                row[bit / 8] &= UInt8(~mask);
        }
    }
}

template <typename Sample, Direction direction>
inline void Move(UInt8* image, UInt8* buffer) {
    if constexpr (direction == Direction::FromBuffer)
        std::memcpy(image, buffer, sizeof(Sample));
    else
        std::memcpy(buffer, image, sizeof(Sample));
}

// Any strides and plane order: one sample at a time.
template <typename Sample, Direction direction>
void ExchangeStrided(Image& image, const TransferSpec& transfer, Ptr buffer) {
    const std::size_t pixelBytes = image.pixelBytes();
    const SInt32 count = transfer.right - transfer.left;
    for (int k = 0; k <= transfer.lastPlane - transfer.firstPlane; ++k) {
        // Image offsets are in bytes, so the plane number is scaled by the sample size, 2 for
        // 16-bit images.
        const std::size_t plane = std::size_t(ImagePlane(transfer, k)) * sizeof(Sample);
        for (SInt32 y = transfer.top; y < transfer.bottom; ++y) {
            UInt8* at = image.row(y) + std::size_t(transfer.left) * pixelBytes + plane;
            auto* from = reinterpret_cast<UInt8*>(buffer + SInt64(y - transfer.top) * transfer.rowStride +
                                                  SInt64(k) * transfer.planeStride);
            for (SInt32 x = 0; x < count; ++x, at += pixelBytes, from += transfer.columnStride)
                Move<Sample, direction>(at, from);
        }
    }
}

// Blue, green, red (and alpha) pixels of BMP and Targa rows against the image's red, green,
// blue: the first and third bytes of each pixel trade places, which is its own inverse. Fixed
// offsets let the compiler move whole vectors instead of a byte at a time.
template <int N>
void SwapRedAndBlue(UInt8* __restrict to, const UInt8* __restrict from, SInt32 count) {
    for (SInt32 x = 0; x < count; ++x) {
        to[N * x + 0] = from[N * x + 2];
        to[N * x + 1] = from[N * x + 1];
        to[N * x + 2] = from[N * x + 0];
        if constexpr (N == 4) to[N * x + 3] = from[N * x + 3];
    }
}

// Buffer pixels of N samples side by side, as the image keeps them: a row is one copy when
// the buffer holds all the image's planes in its order, a vector shuffle when it holds 8-bit
// colours in the opposite order, else the N samples of each pixel are placed by the plane
// order, with N known at compile time.
template <typename Sample, Direction direction, int N>
void ExchangeInterleaved(Image& image, const TransferSpec& transfer, Ptr buffer) {
    std::size_t order[N];
    // Both fast paths need the buffer to hold exactly the image's planes; a subset falls to the
    // per-sample loop.
    bool sameOrder = image.planeCount == N;
    bool redBlueSwapped = image.planeCount == N && sizeof(Sample) == 1 && (N == 3 || N == 4);
    for (int k = 0; k < N; ++k) {
        order[k] = std::size_t(ImagePlane(transfer, k)) * sizeof(Sample);
        sameOrder = sameOrder && ImagePlane(transfer, k) == k;
        // Swapped means positions 0, 1, 2 map to image planes 2, 1, 0, with position 3 (alpha)
        // kept in place.
        redBlueSwapped = redBlueSwapped && ImagePlane(transfer, k) == (k < 3 ? 2 - k : k);
    }
    const std::size_t pixelBytes = image.pixelBytes();
    const SInt32 count = transfer.right - transfer.left;
    for (SInt32 y = transfer.top; y < transfer.bottom; ++y) {
        UInt8* at = image.row(y) + std::size_t(transfer.left) * pixelBytes;
        auto* from = reinterpret_cast<UInt8*>(buffer + SInt64(y - transfer.top) * transfer.rowStride);
        if (sameOrder) {
            if constexpr (direction == Direction::FromBuffer)
                std::memcpy(at, from, std::size_t(count) * pixelBytes);
            else
                std::memcpy(from, at, std::size_t(count) * pixelBytes);
            continue;
        }
        if constexpr (N == 3 || N == 4) {
            if (redBlueSwapped) {
                if constexpr (direction == Direction::FromBuffer)
                    SwapRedAndBlue<N>(at, from, count);
                else
                    SwapRedAndBlue<N>(from, at, count);
                continue;
            }
        }
        // Fallback: buffer pixels are packed N samples wide, and order[k] places sample k within
        // the image pixel.
        for (SInt32 x = 0; x < count; ++x, at += pixelBytes, from += N * sizeof(Sample))
            for (int k = 0; k < N; ++k) Move<Sample, direction>(at + order[k], from + k * sizeof(Sample));
    }
}

template <typename Sample, Direction direction>
void ExchangeSamples(Image& image, const TransferSpec& transfer, Ptr buffer) {
    const int planes = transfer.lastPlane - transfer.firstPlane + 1;
    // Interleaved means one sample between planes and one pixel between columns; e.g. 3 planes of
    // 16-bit samples need planeStride 2 and columnStride 6.
    const bool interleaved =
        transfer.planeStride == SInt32(sizeof(Sample)) && transfer.columnStride == SInt32(planes * sizeof(Sample));
    // Only one to four interleaved planes get a fixed-width loop; anything else, such as 5 planes
    // or other strides, takes the strided path.
    switch (interleaved ? planes : 0) {
        case 1: return ExchangeInterleaved<Sample, direction, 1>(image, transfer, buffer);
        case 2: return ExchangeInterleaved<Sample, direction, 2>(image, transfer, buffer);
        case 3: return ExchangeInterleaved<Sample, direction, 3>(image, transfer, buffer);
        case 4: return ExchangeInterleaved<Sample, direction, 4>(image, transfer, buffer);
        default: return ExchangeStrided<Sample, direction>(image, transfer, buffer);
    }
}

template <typename Sample>
void ExchangeSamples(Image& image, const TransferSpec& transfer, Ptr buffer, Direction direction) {
    // Turns the runtime direction into a template argument once, outside the loops.
    if (direction == Direction::FromBuffer)
        ExchangeSamples<Sample, Direction::FromBuffer>(image, transfer, buffer);
    else
        ExchangeSamples<Sample, Direction::IntoBuffer>(image, transfer, buffer);
}

}  // namespace

TransferSpec TransferFromBlock(const HostParamBlock& block) {
    TransferSpec transfer;
    // Both flags must be set; otherwise the 16-bit rectangle fields are read whatever the 32-bit
    // ones hold.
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
    for (int k = 0; k < 4; ++k) transfer.planeOrder[k] = block.planeOrder[k];
    return transfer;
}

OSErr Exchange(Image& image, const TransferSpec& transfer, Ptr buffer, std::optional<std::size_t> bufferSize,
               Direction direction) {
    // All checks come before any copy, so a failing call leaves image and buffer untouched.
    if (!buffer || !image.allocated() || !RectangleInside(image, transfer) || !PlanesInside(image, transfer))
        return paramErr;
    // An empty rectangle succeeds without looking at the buffer's size.
    if (transfer.top == transfer.bottom || transfer.left == transfer.right) return noErr;
    // Without a size the buffer's extent is not checked at all.
    if (bufferSize && !BufferLargeEnough(image, transfer, *bufferSize)) return paramErr;
    if (image.depth == 1)
        ExchangeBits(image, transfer, buffer, direction);
    else if (image.depth == 16)
        ExchangeSamples<UInt16>(image, transfer, buffer, direction);
    else
        ExchangeSamples<UInt8>(image, transfer, buffer, direction);
    return noErr;
}

}  // namespace host
