// The host's image: what a document holds between reading and writing.
//
// Samples are stored plane by plane (planar), one byte each for depth 1 and 8, two bytes
// (native order) for depth 16. A bitmap (depth 1) holds one sample per pixel, 1 = black.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "plugins/framework/HostParamBlock.h"

namespace host {

// One plane's samples, zero-filled. Large planes come straight from the system's zeroed pages,
// so rows a damaged file never delivers cost no memory.
class Plane {
public:
    explicit Plane(std::size_t size);
    UInt8* data() { return data_.get(); }
    const UInt8* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    UInt8* begin() { return data(); }
    UInt8* end() { return data() + size_; }
    bool allocated() const { return data_ != nullptr; }

private:
    struct Free {
        void operator()(UInt8* p) const { std::free(p); }
    };
    std::unique_ptr<UInt8, Free> data_;
    std::size_t size_;
};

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
    SInt32 alphaPlane = 0;           // 0: none
    UInt32 transparentIndex = 256;   // 256 or more: none
    std::string iccProfile;
    std::vector<Plane> planes;

    int bytesPerSample() const { return depth == 16 ? 2 : 1; }
    std::size_t planeBytes() const { return std::size_t(rows) * std::size_t(columns) * bytesPerSample(); }
    // Allocates zeroed planes for the current geometry; false when memory is short.
    bool allocate();
    UInt32 sample(int plane, SInt32 row, SInt32 column) const;
    void setSample(int plane, SInt32 row, SInt32 column, UInt32 value);
};

// Largest image the host keeps in memory, in bytes of samples.
constexpr std::size_t kMaxImageBytes = std::size_t(1) << 31;

// True when the geometry is sane and fits in memory.
bool ImageGeometryAcceptable(const Image& image);

}  // namespace host
