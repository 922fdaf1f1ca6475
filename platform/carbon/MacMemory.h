// Memory Manager: relocatable blocks (handles) with a lock state, and non-relocatable blocks.
//
// A handle points at its block's master pointer; the data may move whenever the handle is
// unlocked and resized. Every call records its outcome for MemError(): noErr, memFullErr when
// the allocation fails, nilHandleErr for a null handle, memLockedErr when a locked block would
// have to move. Handles are process-wide: one made by the host may be used by a plug-in.
#pragma once

#include <cstddef>

#include "platform/carbon/MacTypes.h"

// Handle state flags as HGetState reports them.
constexpr SInt8 kHandleIsResourceBit = 5;
constexpr SInt8 kHandlePurgeableBit = 6;
constexpr SInt8 kHandleLockedBit = 7;
constexpr SInt8 kHandleLockedMask = SInt8(0x80);

Handle NewHandle(SInt32 size);
Handle NewHandleClear(SInt32 size);
void DisposeHandle(Handle h);
SInt32 GetHandleSize(Handle h);
void SetHandleSize(Handle h, SInt32 newSize);
void HLock(Handle h);
void HLockHi(Handle h);
void HUnlock(Handle h);
SInt8 HGetState(Handle h);
void HSetState(Handle h, SInt8 flags);
OSErr MemError();

Ptr NewPtr(SInt32 size);
Ptr NewPtrClear(SInt32 size);
void DisposePtr(Ptr p);

void BlockMoveData(const void* source, void* destination, SInt32 count);

namespace carbon_testing {
// Makes the n-th allocation from now (1 = the next) fail with memFullErr; 0 turns it off.
void FailAllocationAfter(int n);
// Handles currently allocated, to find leaks in tests.
int LiveHandleCount();
}  // namespace carbon_testing
