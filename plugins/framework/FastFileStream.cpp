/*
 * Ties one read or write sequence to the host's file: OpenHostFile makes a FastFile from the
 * block's fileRef, a FastFileStream forwards ByteStream calls to it while converting count types,
 * and CloseHostFile flushes, closes and clears the pointer, so closing twice does nothing.
 */
#include "plugins/framework/FastFileStream.h"

#include "plugins/framework/FirstError.h"

namespace plugin {

bool OpenHostFile(void*& file, const HostParamBlock& block, bool writing, int16_t& result) {
    file = FastOpen(block.fileRef, writing ? 1 : 0);
    if (!file) KeepFirstError(result, errFormatDamaged);
    return file != nullptr;
}

void CloseHostFile(void*& file, int16_t& result) {
    if (!file) return;
    FastFile* fast = FileOf(file);
    FastFlush(fast);
    // Only a writer's kept error fails the step at close; a reading sequence's kept error is not
    // added here.
    if (fast->writing && fast->error != noErr) KeepFirstError(result, fast->error);
    FastClose(fast);
    file = nullptr;
}

int16_t FastFileStream::read(int32_t& count, void* destination) {
    SInt32 n = count;
    const OSErr err = FastRead(file_, &n, destination);
    count = n;
    return err;
}

int16_t FastFileStream::write(int32_t count, const void* source) {
    return FastWrite(file_, count, source);
}

int16_t FastFileStream::setPosition(int32_t offset) {
    if (offset < 0) return posErr;
    return FastSetPosition(file_, fsFromStart, offset);
}

int32_t FastFileStream::position() const {
    return FastGetPosition(file_);
}

int32_t FastFileStream::length() const {
    return FastGetEOF(file_);
}

}  // namespace plugin
