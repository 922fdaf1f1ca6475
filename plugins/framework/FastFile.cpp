/*
 * Runs two buffers in front of a host-opened file: the caller consumes or fills the current slot
 * while the other slot's asynchronous request runs at the file mark. IssueAndSwitch hands the
 * current buffer to the File Manager and makes the other slot current; Settle waits for that
 * slot's request before its buffer is touched, and settled records that it has. Reading keeps two
 * consecutive blocks requested; writing aligns each buffer sent to a multiple of the buffer size.
 * A move outside the buffers finishes all requests, calls SetFPos and starts again.
 */
#include "plugins/framework/FastFile.h"

#include <algorithm>
#include <thread>

#include "platform/carbon/MacMemory.h"

namespace {

constexpr SInt32 kDefaultBlockSize = 16384;
constexpr SInt32 kLargestBlockSize = 65536;
constexpr SInt32 kPreferredBufferLimit = 16383;
constexpr SInt32 kSmallCopy = 8;

SInt32 AllocationBlockSize(SInt16 fileRef) {
    SInt16 volume = 0;
    UInt32 blockSize = 0;
    // If the volume or its block size cannot be found, 16384 is used; larger blocks are clamped to
    // 65536.
    if (GetVRefNum(fileRef, &volume) != noErr || GetVolumeAllocationBlockSize(volume, &blockSize) != noErr)
        return kDefaultBlockSize;
    return SInt32(std::min<UInt32>(blockSize, kLargestBlockSize));
}

// The decoders' field reads are a few bytes each; those are not worth a block move.
void Copy(const char* from, char* to, SInt32 count) {
    if (count <= kSmallCopy) {
        for (SInt32 i = 0; i < count; ++i) to[i] = from[i];
    } else {
        BlockMoveData(from, to, count);
    }
}

void Record(FastFile* file, OSErr err) {
    if (file->error == noErr) file->error = err;
}

SInt32 RoundDown(const FastFile* file, SInt32 position) {
    return position / file->bufferSize * file->bufferSize;
}

void MakeCurrent(FastFile* file, SInt16 slot) {
    file->current = slot;
    file->currentSlot = &file->slots[slot];
}

OSErr WaitFor(const FastSlot& slot) {
    OSErr result;
    while ((result = PBPollResult(&slot.pb)) > 0) std::this_thread::yield();
    // A positive result means the request still runs. A read that reaches the end of the file
    // shows its shortfall in ioActCount, so eofErr counts as success.
    return result == eofErr ? noErr : result;
}

void IssueRead(FastSlot& slot, SInt32 bufferSize) {
    slot.pb.ioBuffer = slot.buffer;
    slot.pb.ioReqCount = bufferSize;
    slot.pb.ioPosMode = fsAtMark | noCacheMask;
    // If the asynchronous call fails with ioErr before moving any byte, the block is read
    // synchronously so the slot still gets its data.
    if (PBReadAsync(&slot.pb) == ioErr && slot.pb.ioActCount == 0) PBReadSync(&slot.pb);
}

void IssueWrite(FastFile* file, FastSlot& slot) {
    slot.pb.ioBuffer = slot.buffer + file->dataOffset;
    // Only the filled bytes go out: bufferSize 16384, dataOffset 3616 and 2768 bytes free send
    // 10000.
    slot.pb.ioReqCount = file->bufferSize - file->available - file->dataOffset;
    slot.pb.ioPosMode = fsAtMark;
    PBWriteAsync(&slot.pb);
}

// Sends the current buffer (writing) or asks for the next one (reading), then moves on to
// the other slot.
void IssueAndSwitch(FastFile* file) {
    // After a kept error nothing is issued and no switch happens, so FastRead and FastWrite find
    // no room to go on and stop.
    if (file->error != noErr) return;
    if (file->writing)
        IssueWrite(file, *file->currentSlot);
    else
        IssueRead(*file->currentSlot, file->bufferSize);
    MakeCurrent(file, SInt16(1 - file->current));
    // position is where the handed-over buffer ended, which is the file offset of the new current
    // buffer.
    file->bufferBase = file->position;
    file->cursor = file->currentSlot->buffer;
    file->settled = 0;
}

// Waits for the current slot's request before its buffer is used.
void Settle(FastFile* file) {
    OSErr result = WaitFor(*file->currentSlot);
    file->settled = 1;
    // Writing: the wait was for this slot's last write, so the whole buffer is free again.
    // Reading: available is what arrived, fewer than bufferSize near the end.
    if (file->writing) {
        file->available = file->bufferSize;
        file->dataOffset = 0;
    } else {
        file->available = file->currentSlot->pb.ioActCount;
    }
    Record(file, result);
}

void SettleIfNeeded(FastFile* file) {
    if (!file->settled) Settle(file);
}

// An empty write buffer placed so that the next buffer sent ends on a multiple of the buffer
// size in the file.
void PlaceWriteBuffer(FastFile* file, SInt32 target) {
    // bufferSize 16384 and target 20000 give bufferBase 16384, dataOffset 3616 and 12768 free
    // bytes, so a full buffer ends at 32768.
    file->bufferBase = RoundDown(file, target);
    file->dataOffset = target - file->bufferBase;
    file->available = file->bufferSize - file->dataOffset;
    file->cursor = file->currentSlot->buffer + file->dataOffset;
    file->position = target;
}

void StartReading(FastFile* file) {
    // Requests two consecutive blocks from the mark and returns to the first slot, its block
    // current with bufferBase equal to position.
    IssueAndSwitch(file);
    file->settled = 1;
    IssueAndSwitch(file);
}

OSErr SetReadPosition(FastFile* file, SInt32 target) {
    bool inWindow = target >= file->bufferBase && target < file->bufferBase + 2 * file->bufferSize;
    if (!inWindow) {
        if (file->error != noErr) return file->error;
        FastFlush(file);
        SInt32 base = RoundDown(file, target);
        if (OSErr err = SetFPos(file->fileRef, fsFromStart, base); err != noErr) {
            Record(file, err);
            return err;
        }
        file->position = base;
        StartReading(file);
    }
    // A target in the second block: position is moved past the current buffer's bytes, that buffer
    // is requested again for the block after, and the other slot becomes current.
    if (target >= file->bufferBase + file->bufferSize) {
        SettleIfNeeded(file);
        if (file->error != noErr) return file->error;
        file->position += file->available;
        IssueAndSwitch(file);
    }
    SettleIfNeeded(file);
    SInt32 skip = target - file->bufferBase;
    SInt32 actual = file->currentSlot->pb.ioActCount;
    file->position = target;
    // A target past the data read is accepted with nothing available; the next FastRead answers
    // eofErr.
    if (skip >= actual) {
        file->cursor = file->currentSlot->buffer + actual;
        file->available = 0;
        return file->error;
    }
    file->cursor = file->currentSlot->buffer + skip;
    file->available = actual - skip;
    return noErr;
}

// Sends what is buffered and waits until both requests have finished.
void FinishWrites(FastFile* file) {
    // A settled current buffer may hold data, so it is sent first; then whichever slot is current
    // is waited for, and after switching, the other one.
    if (file->settled) IssueAndSwitch(file);
    SettleIfNeeded(file);
    if (file->error != noErr) return;
    MakeCurrent(file, SInt16(1 - file->current));
    file->settled = 0;
    Settle(file);
}

OSErr SetWritePosition(FastFile* file, SInt32 target) {
    if (file->error != noErr) return file->error;
    FinishWrites(file);
    if (file->error != noErr) return file->error;
    PlaceWriteBuffer(file, target);
    // Requests write at the mark, so the mark must sit at target, where the placed buffer's data
    // begins.
    OSErr err = SetFPos(file->fileRef, fsFromStart, target);
    Record(file, err);
    return err;
}

}  // namespace

SInt32 FastBufferSize(SInt32 blockSize) {
    if (blockSize <= 0) blockSize = kDefaultBlockSize;
    blockSize = std::min(blockSize, kLargestBlockSize);
    // 512 gives 15872, 4096 gives 12288, and blocks of 16384 or more give one block.
    return std::max(kPreferredBufferLimit / blockSize * blockSize, blockSize);
}

FastFile* FastOpen(SInt16 fileRef, SInt16 writing) {
    auto* file = reinterpret_cast<FastFile*>(NewPtrClear(sizeof(FastFile)));
    if (!file) return nullptr;
    file->bufferSize = FastBufferSize(AllocationBlockSize(fileRef));
    // Both buffers are one allocation, freed in FastClose through slot 0.
    Ptr buffers = NewPtr(2 * file->bufferSize);
    if (!buffers) {
        DisposePtr(reinterpret_cast<Ptr>(file));
        return nullptr;
    }
    file->fileRef = fileRef;
    file->writing = writing ? 1 : 0;
    for (int i = 0; i < 2; ++i) {
        FastSlot& slot = file->slots[i];
        slot.buffer = buffers + i * file->bufferSize;
        slot.pb.ioRefNum = fileRef;
        slot.pb.ioBuffer = slot.buffer;
        slot.pb.ioReqCount = file->bufferSize;
    }
    SetFPos(fileRef, fsFromStart, 0);
    file->settled = 1;
    MakeCurrent(file, 0);
    file->cursor = file->currentSlot->buffer;
    if (file->writing)
        file->available = file->bufferSize;
    else
        StartReading(file);
    return file;
}

OSErr FastRead(FastFile* file, SInt32* count, void* destination) {
    auto* to = static_cast<char*>(destination);
    SInt32 wanted = std::max<SInt32>(*count, 0);
    SInt32 copied = 0;
    while (wanted > 0) {
        SettleIfNeeded(file);
        // Nothing left after the wait: the end of the file, or a kept error that blocked the
        // switch.
        if (file->available < 1) break;
        SInt32 n = std::min(wanted, file->available);
        Copy(file->cursor, to + copied, n);
        file->cursor += n;
        file->position += n;
        file->available -= n;
        copied += n;
        wanted -= n;
        if (file->available == 0) IssueAndSwitch(file);
    }
    *count = copied;
    if (wanted == 0) return noErr;
    Record(file, eofErr);
    return file->error;
}

OSErr FastWrite(FastFile* file, SInt32 count, const void* source) {
    const auto* from = static_cast<const char*>(source);
    while (count > 0) {
        SettleIfNeeded(file);
        // Reached only when a kept error stopped IssueAndSwitch; a normal switch leaves the slot
        // unsettled, and Settle refills available.
        if (file->available == 0) return file->error;
        SInt32 n = std::min(count, file->available);
        Copy(from, file->cursor, n);
        file->cursor += n;
        file->position += n;
        file->available -= n;
        from += n;
        count -= n;
        if (file->available == 0) IssueAndSwitch(file);
    }
    return noErr;
}

OSErr FastSetPosition(FastFile* file, SInt16 mode, SInt32 offset) {
    SInt32 target = mode == fsFromMark ? file->position + offset : offset;
    if (target == file->position) return noErr;
    if (target < 0) {
        Record(file, posErr);
        return posErr;
    }
    return file->writing ? SetWritePosition(file, target) : SetReadPosition(file, target);
}

SInt32 FastGetPosition(FastFile* file) {
    return file->position;
}

SInt32 FastGetEOF(FastFile* file) {
    SInt32 length = 0;
    return GetEOF(file->fileRef, &length) == noErr ? length : -1;
}

void FastFlush(FastFile* file) {
    if (file->writing) {
        FinishWrites(file);
        if (file->error == noErr) PlaceWriteBuffer(file, file->position);
        return;
    }
    // Reading: wait for both requests but keep the current buffer as it is.
    SettleIfNeeded(file);
    // The other read is waited for as well, since SetReadPosition reissues both parameter blocks
    // after a flush.
    Record(file, WaitFor(file->slots[1 - file->current]));
}

void FastClose(FastFile* file) {
    FastFlush(file);
    // After an error no further request is waited for above, but the buffers must not be
    // freed under a request that is still running.
    WaitFor(file->slots[0]);
    WaitFor(file->slots[1]);
    DisposePtr(file->slots[0].buffer);
    DisposePtr(reinterpret_cast<Ptr>(file));
}

SInt8 HSafeLock(Handle handle) {
    SInt8 state = HGetState(handle);
    HLock(handle);
    return state;
}
