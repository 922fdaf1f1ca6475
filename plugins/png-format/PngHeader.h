// The image header (IHDR): decoded from its 13 bytes, then checked on its own.
#pragma once

#include <cstdint>

namespace png {

struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitDepth = 0;
    uint8_t colourType = 0;
    uint8_t compressionMethod = 0;
    uint8_t filterMethod = 0;
    uint8_t interlaceMethod = 0;
};

PngHeader DecodeHeader(const uint8_t (&bytes)[13]);

// True for a header the reader can describe to the host: a size of 1 … 2^31 - 1 (at most
// 32767 when the host takes only 16-bit sizes), a bit depth the colour type allows, interlace
// 0 or 1. Compression and filter methods are not checked.
bool HeaderAcceptable(const PngHeader& header, bool wideGeometry);

// Samples per pixel of a colour type.
uint8_t ChannelsOf(uint8_t colourType);

}  // namespace png
