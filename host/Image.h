// The host's image: what a document holds between reading and writing.
//
// Samples are stored pixel by pixel (interleaved): the planes of one pixel side by side, rows
// top to bottom without padding; one byte per sample for depth 1 and 8, two bytes (native
// order) for depth 16. A bitmap (depth 1) holds one sample per pixel, 1 = black. This is the
// layout in which the plug-ins exchange rows and in which a PAM file stores them, so rows cross
// the exchange and reach the PAM writer in whole-row copies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/LargeBlock.h"
#include "plugins/framework/HostParamBlock.h"

namespace host {

struct Image {
    UInt16 mode = kModeRGB;
    SInt32 rows = 0;
    SInt32 columns = 0;
    SInt16 depth = 8;
    SInt16 planeCount = 0;
    UInt32 hResolution = 72 << 16;
    UInt32 vResolution = 72 << 16;
    std::array<UInt8, 256> lutRed{};
    std::array<UInt8, 256> lutGreen{};
    std::array<UInt8, 256> lutBlue{};
    SInt32 alphaPlane = 0;          // 0: none
    UInt32 transparentIndex = 256;  // 256 or more: none
    std::string iccProfile;
    LargeBlock pixels;

    int bytesPerSample() const { return depth == 16 ? 2 : 1; }
    std::size_t pixelBytes() const { return std::size_t(planeCount) * std::size_t(bytesPerSample()); }
    std::size_t rowBytes() const { return std::size_t(columns) * pixelBytes(); }
    std::size_t byteCount() const { return std::size_t(rows) * rowBytes(); }
    bool allocated() const { return pixels.data() != nullptr; }
    UInt8* row(SInt32 y) { return pixels.data() + std::size_t(y) * rowBytes(); }
    const UInt8* row(SInt32 y) const { return pixels.data() + std::size_t(y) * rowBytes(); }

    // Allocates zeroed samples for the current geometry; false when memory is short.
    bool allocate();
    UInt32 sample(int plane, SInt32 row, SInt32 column) const;
    void setSample(int plane, SInt32 row, SInt32 column, UInt32 value);
};

// The plane holding alpha: the one named, else a plane after the colours; -1 for none.
int AlphaPlaneOf(const Image& image);
// True when an alpha sample is below its maximum, or a pixel of an indexed image is its
// transparent entry: writing without alpha would lose something.
bool HasTranslucency(const Image& image);

// Largest image the host keeps in memory, in bytes of samples.
constexpr std::size_t kMaxImageBytes = std::size_t(1) << 31;

// True when the geometry is sane and fits in memory.
bool ImageGeometryAcceptable(const Image& image);

}  // namespace host
