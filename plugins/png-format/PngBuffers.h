// The buffers of one read or write, sized from the host's free buffer space and taken from
// the host's buffer procedures, and the zlib streams' memory.
#pragma once

#include <cstdint>

#include "plugins/png-format/PngFormat.h"

namespace png {

enum class BufferUse { Reading, Writing };

// Sizes rows, chunks and buffers (g.rowBytes and g.hostRowStride must be set) and allocates
// them. False, with errFormatDamaged in g.result and nothing kept, when a size does not fit or
// the host refuses a buffer.
bool AllocateBuffers(PngGlobals& g, HostParamBlock& block, BufferUse use, bool interlaced, int32_t height);

// Disposes every buffer still held.
void ReleaseBuffers(PngGlobals& g, HostParamBlock& block);

// Pixels of Adam7 pass `pass` along a line of `size` pixels (0 when the pass misses it).
int32_t PassCount(int32_t size, int32_t start, int32_t step);

// Bytes of one pass row without its filter byte.
int32_t PassRowBytes(int32_t width, int pass, int bitDepth, int channels);

// A buffer from the host that frees itself.
class HostBuffer {
public:
    // Null data when the host refuses or the size is not positive.
    HostBuffer(HostParamBlock& block, int64_t size);
    ~HostBuffer();
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;
    uint8_t* data() const { return data_; }

private:
    HostParamBlock& block_;
    BufferID id_ = nullptr;
    uint8_t* data_ = nullptr;
};

// zlib's allocation procedures: cleared memory.
voidpf ZlibAlloc(voidpf opaque, uInt items, uInt size);
void ZlibFree(voidpf opaque, voidpf address);

}  // namespace png
