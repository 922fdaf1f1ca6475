/*
 * Provides the host memory a plug-in keeps between selectors: a document record made once and
 * zero-filled, and host buffers whose ids and locked addresses are written into slots the caller
 * passes.
 */
#include "plugins/framework/HostBuffers.h"

#include <cstring>

#include "plugins/framework/LockedHandle.h"

namespace plugin {

Handle EnsureDocumentRecord(HostParamBlock& block, int32_t size, bool* created) {
    if (created) *created = false;
    // A record the host passed is returned untouched, without the zero fill, and created stays
    // false.
    if (block.documentRecord) return block.documentRecord;
    block.documentRecord = block.newDocumentHandle ? block.newDocumentHandle(size) : nullptr;
    if (!block.documentRecord) return nullptr;
    LockedHandle<uint8_t> record(block.documentRecord);
    std::memset(record.get(), 0, size_t(size));
    if (created) *created = true;
    return block.documentRecord;
}

OSErr AllocateBuffers(BufferProcs* procs, std::initializer_list<HostBuffer> buffers) {
    for (const HostBuffer& buffer : buffers) {
        if (buffer.size <= 0) continue;
        BufferID id = nullptr;
        const OSErr err = procs->newBuffer(buffer.size, &id);
        if (err != noErr) {
            // The whole list is released, so every id in it, even of buffers not yet reached, must
            // be null or held.
            ReleaseBuffers(procs, buffers);
            return err;
        }
        *buffer.id = id;
        *buffer.address = reinterpret_cast<uint8_t*>(procs->lockBuffer(id, true));
    }
    return noErr;
}

void ReleaseBuffers(BufferProcs* procs, std::initializer_list<HostBuffer> buffers) {
    for (const HostBuffer& buffer : buffers) {
        if (*buffer.id != nullptr) {
            procs->unlockBuffer(static_cast<BufferID>(*buffer.id));
            procs->disposeBuffer(static_cast<BufferID>(*buffer.id));
        }
        *buffer.id = nullptr;
        *buffer.address = nullptr;
    }
}

}  // namespace plugin
