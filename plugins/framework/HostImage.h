// What a format's reader and writer exchange with the host, apart from the parameter block:
// the image description of the block's fields and the three calls made per row and chunk.
// The plug-ins back it with the block (BlockGlue.h); tests and fuzz targets with memory.
#pragma once

#include <cstdint>

namespace plugin {

// The parameter-block fields a format reads and writes, by their meaning. Sizes and the
// transfer rectangle are 32-bit: the glue puts them in the block's 16-bit fields, or in its
// 32-bit ones when the host offers them and the format uses them.
struct ImageDescription {
    uint16_t imageMode;
    int32_t rows;
    int32_t columns;
    int16_t channelDepth;
    int16_t planeCount;
    uint32_t hResolution;  // 16.16 fixed-point pixels per inch
    uint32_t vResolution;
    uint8_t lutRed[256];
    uint8_t lutGreen[256];
    uint8_t lutBlue[256];
    uint8_t* transferBuffer;  // null: no transfer
    int32_t transferTop, transferLeft, transferBottom, transferRight;
    int16_t firstPlane, lastPlane;
    int16_t columnStride;
    int32_t rowStride;
    int32_t planeStride;
    uint16_t planeOrder[4];
    uint16_t acceptedModes;
    int32_t alphaPlane;  // 0: none
};

// The host's per-row and per-chunk procedures.
class HostCalls {
public:
    virtual ~HostCalls() = default;
    // True when the user asked to stop.
    virtual bool abortRequested() = 0;
    virtual void reportProgress(int32_t done, int32_t total) = 0;
    // Copies the transfer rectangle that `image` describes, out of the buffer when reading,
    // into it when writing.
    virtual int16_t exchangeRows(ImageDescription& image) = 0;
};

}  // namespace plugin
