// The buffers of one read or write, sized from the host's free buffer space and taken from
// the host's buffer procedures, their exchange with the host, what is done to their samples,
// and the zlib streams' memory.
#pragma once

#include <cstdint>

#include "plugins/framework/HostImage.h"
#include "plugins/png-format/PngFormat.h"

namespace png {

enum class BufferUse { Reading, Writing };

// Sizes rows, chunks and buffers (g.rowBytes and g.hostRowStride must be set) and allocates
// them. False, with errFormatDamaged in g.result and nothing kept, when a size does not fit or
// the host refuses a buffer.
bool AllocateBuffers(PngGlobals& g, BufferProcs& procs, BufferUse use, bool interlaced, int32_t height);

// Disposes every buffer still held.
void ReleaseBuffers(PngGlobals& g, BufferProcs& procs);

// Pixels of Adam7 pass `pass` along a line of `size` pixels (0 when the pass misses it).
int32_t PassCount(int32_t size, int32_t start, int32_t step);

// Bytes of one pass row without its filter byte.
int32_t PassRowBytes(int32_t width, int pass, int bitDepth, int channels);

// A buffer from the host that frees itself.
class HostBuffer {
public:
    // Null data when the host refuses or the size is not positive.
    HostBuffer(BufferProcs& procs, int64_t size);
    ~HostBuffer();
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;
    uint8_t* data() const { return data_; }

private:
    BufferProcs& procs_;
    BufferID id_ = nullptr;
    uint8_t* data_ = nullptr;
};

// Exchanges image rows top … bottom - 1, every column, laid out `stride` bytes apart from
// `buffer`; the description keeps its own row stride.
int16_t ExchangeRows(plugin::HostCalls& host, plugin::ImageDescription& image, int32_t top, int32_t bottom,
                     uint8_t* buffer, int32_t stride);

// 16-bit samples between the file's big-endian order and the host's. Both keep the full range
// 0 … 65535, so the values themselves pass unchanged.
void SwapSamplePairs(uint8_t* bytes, int32_t count);

void InvertBytes(uint8_t* bytes, int32_t count);

// zlib's allocation procedures: cleared memory.
voidpf ZlibAlloc(voidpf opaque, uInt items, uInt size);
void ZlibFree(voidpf opaque, voidpf address);

}  // namespace png
