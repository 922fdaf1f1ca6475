/*
 * Handles and pointers live on the C heap. Each handle is a header allocated on its own whose
 * first field holds the data pointer, so the handle, the header's address and the master pointer's
 * address are the same, and BlockOf can cast back. Every public call stores its outcome in a
 * per-thread error that MemError reads. The test countdown and the live-handle count are shared by
 * all threads, and each valid allocation request or resize uses up one step of the countdown.
 */
#include "platform/carbon/MacMemory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// A handle is the address of `master`; the block header lives around it.
struct HandleBlock {
    char* master;
    SInt32 size;
    SInt8 state;
};

// Per thread, so a call on one thread never changes what MemError answers on another.
thread_local OSErr gMemError = noErr;
std::atomic<int> gFailCountdown{0};
std::atomic<int> gLiveHandles{0};

OSErr Record(OSErr err) {
    gMemError = err;
    return err;
}

// Counts one allocation down and refuses the one that takes the countdown from 1 to 0; the loop
// retries when another thread changed the value first. Example: after FailAllocationAfter(2) the
// first call moves 2 to 1 and allows, the second moves 1 to 0 and refuses, and later calls find 0
// and allow.
bool AllocationRefused() {
    int n = gFailCountdown.load();
    while (n > 0) {
        if (gFailCountdown.compare_exchange_weak(n, n - 1)) return n == 1;
    }
    return false;
}

HandleBlock* BlockOf(Handle h) {
    return reinterpret_cast<HandleBlock*>(h);
}

// malloc(0) may answer null; a zero-length block still needs a distinct address.
char* AllocateData(SInt32 size, bool clear) {
    std::size_t bytes = size > 0 ? std::size_t(size) : 1;
    return static_cast<char*>(clear ? std::calloc(1, bytes) : std::malloc(bytes));
}

Handle MakeHandle(SInt32 size, bool clear) {
    // A negative size is paramErr and uses up no countdown step. The header and the data are
    // allocated separately, and neither is kept if the other fails.
    if (size < 0 || AllocationRefused()) {
        Record(size < 0 ? paramErr : memFullErr);
        return nullptr;
    }
    auto* block = static_cast<HandleBlock*>(std::malloc(sizeof(HandleBlock)));
    char* data = block ? AllocateData(size, clear) : nullptr;
    if (!data) {
        std::free(block);
        Record(memFullErr);
        return nullptr;
    }
    *block = HandleBlock{data, size, 0};
    // The live count rises only for handles actually returned, matching the decrement in
    // DisposeHandle.
    ++gLiveHandles;
    Record(noErr);
    return &block->master;
}

}  // namespace

Handle NewHandle(SInt32 size) {
    return MakeHandle(size, false);
}
Handle NewHandleClear(SInt32 size) {
    return MakeHandle(size, true);
}

void DisposeHandle(Handle h) {
    if (!h) {
        Record(nilHandleErr);
        return;
    }
    HandleBlock* block = BlockOf(h);
    std::free(block->master);
    std::free(block);
    --gLiveHandles;
    Record(noErr);
}

SInt32 GetHandleSize(Handle h) {
    if (!h) {
        Record(nilHandleErr);
        return 0;
    }
    Record(noErr);
    return BlockOf(h)->size;
}

void SetHandleSize(Handle h, SInt32 newSize) {
    // A null handle takes precedence: a null handle with a size of -1 records nilHandleErr, not
    // paramErr.
    if (!h || newSize < 0) {
        Record(h ? paramErr : nilHandleErr);
        return;
    }
    HandleBlock* block = BlockOf(h);
    // A locked block cannot move, and growing may move it.
    if ((block->state & kHandleLockedMask) && newSize > block->size) {
        Record(memLockedErr);
        return;
    }
    // Shrinking a locked block is allowed, and it also uses up a step of the test countdown.
    if (AllocationRefused()) {
        Record(memFullErr);
        return;
    }
    // On failure realloc leaves the old data in place, so the handle keeps its old size and
    // contents.
    void* data = std::realloc(block->master, newSize > 0 ? std::size_t(newSize) : 1);
    if (!data) {
        Record(memFullErr);
        return;
    }
    block->master = static_cast<char*>(data);
    block->size = newSize;
    Record(noErr);
}

void HLock(Handle h) {
    if (!h) {
        Record(nilHandleErr);
        return;
    }
    BlockOf(h)->state |= kHandleLockedMask;
    Record(noErr);
}

void HLockHi(Handle h) {
    // Only locks; it behaves exactly as HLock does.
    HLock(h);
}

void HUnlock(Handle h) {
    if (!h) {
        Record(nilHandleErr);
        return;
    }
    BlockOf(h)->state &= SInt8(~kHandleLockedMask);
    Record(noErr);
}

SInt8 HGetState(Handle h) {
    if (!h) {
        Record(nilHandleErr);
        return 0;
    }
    Record(noErr);
    return BlockOf(h)->state;
}

void HSetState(Handle h, SInt8 flags) {
    if (!h) {
        Record(nilHandleErr);
        return;
    }
    // Replaces every flag, so this can also set or clear the resource and purgeable bits.
    BlockOf(h)->state = flags;
    Record(noErr);
}

OSErr MemError() {
    return gMemError;
}

Ptr NewPtr(SInt32 size) {
    if (size < 0 || AllocationRefused()) {
        Record(size < 0 ? paramErr : memFullErr);
        return nullptr;
    }
    Ptr p = AllocateData(size, false);
    Record(p ? noErr : memFullErr);
    return p;
}

Ptr NewPtrClear(SInt32 size) {
    if (size < 0 || AllocationRefused()) {
        Record(size < 0 ? paramErr : memFullErr);
        return nullptr;
    }
    Ptr p = AllocateData(size, true);
    Record(p ? noErr : memFullErr);
    return p;
}

void DisposePtr(Ptr p) {
    // Records noErr for any pointer, null included.
    std::free(p);
    Record(noErr);
}

void BlockMoveData(const void* source, void* destination, SInt32 count) {
    // Overlapping ranges are handled; a count of zero or less copies nothing.
    if (count > 0) std::memmove(destination, source, std::size_t(count));
}

namespace carbon_testing {

void FailAllocationAfter(int n) {
    // Any value of zero or below turns refusal off, since AllocationRefused acts only on positive
    // counts.
    gFailCountdown = n;
}
int LiveHandleCount() {
    return gLiveHandles;
}

}  // namespace carbon_testing
