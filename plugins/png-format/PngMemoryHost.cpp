/*
 * Runs the reader over a file held in memory against a simulated host. Buffer and handle
 * procedures are backed by heap memory, and they reach the current decode's state through the
 * thread-local gHost, which must be set before they run and is cleared on return. The host calls
 * check that each row transfer lies inside a held buffer and add up its bytes. DecodePng sets the
 * extras for a permissive host, calls ReadBegin, and runs ReadRows and ReadEnd only when ReadBegin
 * succeeded, then copies out the mode, size, sample sum and result.
 */
#include "plugins/png-format/PngMemoryHost.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "plugins/png-format/PngReader.h"

namespace png {
namespace {

// The host of the decode running on this thread; the buffer procedures take no context.
struct MemoryHost {
    // Owns each buffer's memory, keyed by its address; sizes holds each length for BytesFrom.
    std::map<BufferID, std::unique_ptr<uint8_t[]>> buffers;
    std::map<BufferID, int64_t> sizes;
};

thread_local MemoryHost* gHost = nullptr;

// Larger requests fail as a host short of memory would, which keeps fuzzing quick.
constexpr SInt32 kMaxBuffer = 64 << 20;

OSErr NewBuffer(SInt32 size, BufferID* id) {
    if (size <= 0 || size > kMaxBuffer) return memFullErr;
    auto data = std::make_unique<uint8_t[]>(size_t(size));
    *id = reinterpret_cast<BufferID>(data.get());
    gHost->sizes[*id] = size;
    gHost->buffers[*id] = std::move(data);
    return noErr;
}
Ptr LockBuffer(BufferID id, Boolean) {
    return reinterpret_cast<Ptr>(id);
}
void UnlockBuffer(BufferID) {}
void DisposeBuffer(BufferID id) {
    gHost->buffers.erase(id);
    gHost->sizes.erase(id);
}
SInt32 BufferSpace() {
    // A fixed 8 MiB of free space; ChunkRows plans from a quarter of it, 2 MiB.
    return 8 << 20;
}

// Handles: a master pointer followed by the block it points to.
Handle NewHandle(SInt32 size) {
    if (size < 0 || size > (256 << 20)) return nullptr;
    auto* h = static_cast<Handle>(std::malloc(sizeof(Ptr)));
    *h = static_cast<Ptr>(std::calloc(size_t(size) + 1, 1));
    return h;
}
void DisposeHandle(Handle h) {
    if (!h) return;
    std::free(*h);
    std::free(h);
}
OSErr SetHandleSize(Handle h, SInt32 size) {
    void* moved = std::realloc(*h, size_t(size) + 1);
    if (!moved) return memFullErr;
    *h = static_cast<Ptr>(moved);
    return noErr;
}
SInt32 GetHandleSize(Handle) {
    return 0;
}
Ptr LockHandle(Handle h, Boolean) {
    return *h;
}
void UnlockHandle(Handle) {}

// The buffer a transfer starts in, and the bytes left in it from there.
int64_t BytesFrom(const uint8_t* start) {
    // Linear search over the held buffers. An address in none of them gives -1, which is below any
    // reach, so the check aborts.
    for (const auto& [id, data] : gHost->buffers) {
        const uint8_t* base = data.get();
        if (start >= base && start < base + gHost->sizes[id]) return gHost->sizes[id] - (start - base);
    }
    return -1;
}

// Reads every byte of each transfer the reader describes, which must lie inside a buffer it holds.
class CheckingHostCalls : public plugin::HostCalls {
public:
    explicit CheckingHostCalls(uint64_t& sampleSum) : sampleSum_(sampleSum) {}
    bool abortRequested() override { return false; }
    void reportProgress(int32_t, int32_t) override {}
    int16_t exchangeRows(plugin::ImageDescription& d) override {
        const uint8_t* buffer = d.transferBuffer;
        const int64_t rows = int64_t(d.transferBottom) - d.transferTop;
        const int64_t right = d.transferRight;
        const int64_t sampleBytes = d.channelDepth == 16 ? 2 : 1;
        // Bytes one row touches. A bitmap packs 8 pixels per byte, so right 10 gives 2. Otherwise
        // it is the last column's last plane plus one sample: right 4, columnStride 3, planes 0 to
        // 2 with planeStride 1, 8-bit gives 3 × 3 + 2 × 1 + 1 = 12.
        const int64_t rowReach = d.channelDepth == 1
                                     ? (right + 7) / 8
                                     : (right - 1) * int64_t(d.columnStride) +
                                           (d.lastPlane - d.firstPlane) * int64_t(d.planeStride) + sampleBytes;
        // An empty transfer is accepted without reading anything.
        if (rows <= 0 || right <= 0) return noErr;
        const int64_t reach = (rows - 1) * d.rowStride + rowReach;
        // A transfer reaching past its buffer ends the process at once.
        if (BytesFrom(buffer) < reach) std::abort();
        for (int64_t y = 0; y < rows; ++y)
            for (int64_t i = 0; i < rowReach; ++i) sampleSum_ += buffer[y * d.rowStride + i];
        return noErr;
    }

private:
    uint64_t& sampleSum_;
};

BufferProcs gBufferProcs = {2, 5, NewBuffer, LockBuffer, UnlockBuffer, DisposeBuffer, BufferSpace};
HandleProcs gHandleProcs = {1, 6, NewHandle, DisposeHandle, GetHandleSize, SetHandleSize, LockHandle, UnlockHandle};

}  // namespace

DecodeResult DecodePng(const std::vector<uint8_t>& file) {
    DecodeResult out;
    MemoryHost host;
    gHost = &host;
    plugin::ImageDescription image{};
    PngHostExtras extras{};
    extras.bufferProcs = &gBufferProcs;
    extras.handleProcs = &gHandleProcs;
    extras.wideSizes = true;
    extras.profilesAccepted = true;
    extras.suppressNotices = true;
    // 256 or more means no transparent index.
    extras.transparentIndex = 256;
    PngGlobals g{};
    plugin::MemoryStream stream(file);
    ReadBegin(g, out.record, image, extras, stream, [] { return true; });
    if (g.result == noErr) {
        out.mode = image.imageMode;
        out.rows = image.rows;
        out.columns = image.columns;
        out.planeCount = image.planeCount;
        CheckingHostCalls calls(out.sampleSum);
        ReadRows(g, out.record, image, calls, stream);
        out.result = g.result;
        // out.result already keeps the rows' error; clearing g.result lets ReadEnd run from a
        // clean state.
        g.result = noErr;
        ReadEnd(g, extras);
    } else {
        out.result = g.result;
    }
    // Disposes a profile the read handed over; DisposeHandle ignores null.
    DisposeHandle(extras.profile);
    gHost = nullptr;
    return out;
}

}  // namespace png
