// What a plug-in keeps of the host's memory between selectors: the document record and the
// buffers it allocates through the host's buffer procedures.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "plugins/framework/FirstError.h"
#include "plugins/framework/HostParamBlock.h"
#include "plugins/framework/LockedHandle.h"

namespace plugin {

// The document record the host passed, or a new zero-filled one of `size` bytes; null when
// none can be made. `created` says whether it is new, its defaults then being the format's.
Handle EnsureDocumentRecord(HostParamBlock& block, int32_t size, bool* created = nullptr);

// The same for a format's record type: a new record gets the format's defaults after the zero
// fill; false, with memFullErr kept in `result`, when none can be made.
template <typename Record>
bool EnsureDocumentRecord(HostParamBlock& block, int16_t& result, void (*defaults)(Record&) = nullptr) {
    bool created = false;
    if (!EnsureDocumentRecord(block, int32_t(sizeof(Record)), &created)) {
        KeepFirstError(result, memFullErr);
        return false;
    }
    if (created && defaults) defaults(*LockedHandle<Record>(block.documentRecord));
    return true;
}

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
