// What a plug-in keeps of the host's memory between selectors: the document record and the
// buffers it allocates through the host's buffer procedures.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "plugins/framework/HostParamBlock.h"

namespace plugin {

// The document record the host passed, or a new zero-filled one of `size` bytes; null when
// none can be made. `created` says whether it is new, its defaults then being the format's.
Handle EnsureDocumentRecord(HostParamBlock& block, int32_t size, bool* created = nullptr);

// One buffer held through the host: its id and its locked address, both null when not held.
struct HostBuffer {
    void** id;
    uint8_t** address;
    int32_t size;  // bytes to allocate; 0 or less: the buffer is not wanted
};

// Allocates and locks high every wanted buffer; on failure releases them all and answers the
// host's error.
OSErr AllocateBuffers(BufferProcs* procs, std::initializer_list<HostBuffer> buffers);
// Unlocks and disposes of each held buffer and clears its id and address.
void ReleaseBuffers(BufferProcs* procs, std::initializer_list<HostBuffer> buffers);

}  // namespace plugin
