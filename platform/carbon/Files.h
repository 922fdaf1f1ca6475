// File Manager: files addressed by reference numbers, read and written through parameter
// blocks that may complete asynchronously.
//
// A reference number stands for an open file descriptor and its file mark. Requests run in
// order. An asynchronous request that finds nothing pending and whose bytes the system has at
// hand (cached data; buffered writes) is done before the call returns; the others are queued
// to one I/O thread, started when first needed, and while one runs its ioResult is positive
// (1); when it ends the thread stores the outcome (noErr, eofErr, ioErr, …).
// No completion routine is ever called: callers poll the result with PBPollResult. Synchronous
// calls wait behind the queued requests, so every call sees the file as the earlier ones left it.
// Failures come back as result codes: rfNumErr for an unknown reference number, posErr for a
// negative position, eofErr when fewer bytes than asked were read, ioErr when the system failed.
#pragma once

#include "platform/carbon/MacTypes.h"

// Positioning modes of SetFPos and of ioPosMode.
constexpr SInt16 fsAtMark = 0;
constexpr SInt16 fsFromStart = 1;
constexpr SInt16 fsFromLEOF = 2;
constexpr SInt16 fsFromMark = 3;
// Or'ed into ioPosMode: do not keep the data in the system's cache.
constexpr SInt16 noCacheMask = 0x0020;

// Access permissions of FSOpenDataFork.
constexpr SInt8 fsRdPerm = 1;
constexpr SInt8 fsWrPerm = 2;
constexpr SInt8 fsRdWrPerm = 3;

struct ParamBlockRec {
    void* ioCompletion;  // not used: requests are polled
    OSErr ioResult;      // > 0 while the request runs; read it with PBPollResult
    SInt16 ioRefNum;
    Ptr ioBuffer;
    SInt32 ioReqCount;
    SInt32 ioActCount;
    SInt16 ioPosMode;
    SInt32 ioPosOffset;
};
using ParmBlkPtr = ParamBlockRec*;

// Reads the result field afresh; the I/O thread changes it behind the caller's back.
inline OSErr PBPollResult(const ParamBlockRec* pb) {
    return __atomic_load_n(&pb->ioResult, __ATOMIC_ACQUIRE);
}

OSErr PBReadAsync(ParmBlkPtr pb);
OSErr PBWriteAsync(ParmBlkPtr pb);
OSErr PBReadSync(ParmBlkPtr pb);
OSErr PBWriteSync(ParmBlkPtr pb);

OSErr SetFPos(SInt16 refNum, SInt16 posMode, SInt32 posOffset);
OSErr GetFPos(SInt16 refNum, SInt32* filePos);
OSErr GetEOF(SInt16 refNum, SInt32* logEOF);
OSErr SetEOF(SInt16 refNum, SInt32 logEOF);
// The volume (file system) holding an open file, and that volume's allocation block size.
OSErr GetVRefNum(SInt16 refNum, SInt16* vRefNum);
OSErr GetVolumeAllocationBlockSize(SInt16 vRefNum, UInt32* blockSize);

// Opens the data fork of an existing file; fnfErr when it does not exist.
OSErr FSOpenDataFork(const char* path, SInt8 permission, SInt16* refNum);
// Creates an empty file, or empties an existing one.
OSErr FSCreateDataFork(const char* path);
// Waits for the file's queued requests, then closes it.
OSErr FSClose(SInt16 refNum);

namespace carbon_testing {
// Every request touching byte `offset` or later of the file transfers the bytes before it and
// then fails with ioErr; a negative offset turns the failure off.
void FailFileIOAt(SInt16 refNum, SInt32 offset);
// Pretends that every volume has this allocation block size; 0 asks the file system again,
// a negative value makes the query fail.
void SetAllocationBlockSize(SInt32 blockSize);
// Read and write requests issued on the file since it was opened.
int IssuedRequestCount(SInt16 refNum);
}  // namespace carbon_testing
