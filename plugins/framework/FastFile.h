// Buffered access to a file the host has opened: two buffers in front of the file, one
// asynchronous File Manager request in flight while the caller works on the other buffer.
//
// The file is never opened, closed, created or truncated here. The first I/O error is kept
// and returned by later calls; no request is issued after it. Reading past the end returns
// eofErr with the bytes that were there. Writes are buffered, so a writer that must know
// whether everything reached the file reads `error` after FastFlush (or moves with
// FastSetPosition, which answers it).
#pragma once

#include "platform/carbon/Files.h"
#include "platform/carbon/MacTypes.h"

extern "C" {

struct FastSlot {
    ParamBlockRec pb;
    Ptr buffer;
};

struct FastFile {
    OSErr error;  // first error met; sticky
    SInt16 fileRef;
    SInt16 writing;     // 0 reading, 1 writing
    UInt8 settled;      // the current slot's request has been waited for
    SInt32 dataOffset;  // writing: where the caller's data starts in the current buffer
    SInt32 available;   // reading: unconsumed bytes; writing: free bytes in the current buffer
    SInt32 position;    // the caller's logical position
    SInt32 bufferSize;
    SInt16 current;  // 0 or 1
    FastSlot* currentSlot;
    SInt32 bufferBase;  // the file position of the current buffer's first byte
    Ptr cursor;         // next byte to consume or fill
    FastSlot slots[2];
};

// Null when memory is short.
FastFile* FastOpen(SInt16 fileRef, SInt16 writing);
// Copies up to *count bytes and stores the number copied in *count.
OSErr FastRead(FastFile* file, SInt32* count, void* destination);
OSErr FastWrite(FastFile* file, SInt32 count, const void* source);
// Mode fsFromMark moves relative to the current position; every other mode from the start.
OSErr FastSetPosition(FastFile* file, SInt16 mode, SInt32 offset);
SInt32 FastGetPosition(FastFile* file);
// The file system's length of the file (buffered data not counted), -1 on failure.
SInt32 FastGetEOF(FastFile* file);
void FastFlush(FastFile* file);
void FastClose(FastFile* file);
// Locks the handle and answers its previous state for HSetState.
SInt8 HSafeLock(Handle handle);

}  // extern "C"

// The size of each buffer for a volume allocation block of `blockSize` bytes.
SInt32 FastBufferSize(SInt32 blockSize);
