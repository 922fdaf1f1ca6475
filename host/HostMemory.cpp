// The engine's buffers and document handles, as the plug-in asks for them.
#include <algorithm>

#include "host/HostEngineRecords.h"
#include "platform/carbon/MacMemory.h"

namespace host {

// The bytes left in a host buffer from `address` on; none for memory the host did not give.
std::optional<std::size_t> HostEngine::knownBufferSize(Ptr address) const {
    // Scans every buffer held: for a buffer of size 100 at start, address start + 30 gives 70; an
    // address outside all buffers gives none.
    for (const auto& [key, buffer] : buffers_) {
        Ptr start = reinterpret_cast<Ptr>(buffer->data.data());
        if (address >= start && address < start + buffer->size) return std::size_t(start + buffer->size - address);
    }
    return std::nullopt;
}

OSErr HostEngine::newBuffer(SInt32 size, BufferID* buffer) {
    *buffer = nullptr;
    ++log_.buffersAllocated;
    // The count rises before any check, so failBufferAllocation = 2 fails the second call even
    // when the first one failed.
    if (knobs_.failBufferAllocation == log_.buffersAllocated) return memFullErr;
    // A size of zero or less is paramErr; a size larger than the space left is memFullErr.
    if (size <= 0 || size > bufferSpace()) return size <= 0 ? paramErr : memFullErr;
    auto owned = std::make_unique<HostBuffer>();
    owned->data = LargeBlock(std::size_t(size));
    if (!owned->data.data()) return memFullErr;
    owned->size = size;
    HostBuffer* raw = owned.get();
    // The ID handed out is the record's own address and also its map key, so lockBuffer and
    // disposeBuffer act only on IDs this engine gave.
    buffers_[raw] = std::move(owned);
    bufferBytes_ += size;
    *buffer = reinterpret_cast<BufferID>(raw);
    return noErr;
}

Ptr HostEngine::lockBuffer(BufferID buffer) {
    auto it = buffers_.find(reinterpret_cast<HostBuffer*>(buffer));
    return it == buffers_.end() ? nullptr : reinterpret_cast<Ptr>(it->second->data.data());
}

void HostEngine::disposeBuffer(BufferID buffer) {
    auto it = buffers_.find(reinterpret_cast<HostBuffer*>(buffer));
    if (it == buffers_.end()) return;
    bufferBytes_ -= it->second->size;
    buffers_.erase(it);
}

SInt32 HostEngine::bufferSpace() const {
    // Clamped at zero for when the knob is lowered below the bytes already held.
    return std::max<SInt32>(0, knobs_.bufferSpace - bufferBytes_);
}

Handle HostEngine::newDocumentHandle(SInt32 size) {
    return NewHandleClear(size);
}

void HostEngine::disposeDocumentHandle(Handle handle) {
    if (!handle) return;
    // Block and document-record references are cleared first, so none is left pointing at the
    // freed handle.
    if (block_->documentRecord == handle) block_->documentRecord = nullptr;
    for (auto& [name, record] : document_->records)
        if (record == handle) record = nullptr;
    DisposeHandle(handle);
}

}  // namespace host
