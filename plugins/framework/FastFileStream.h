// The host's open file as a ByteStream, through the two-buffer access of FastFile.h, and the
// opening and closing of that file for one read or write sequence.
#pragma once

#include <cstdint>

#include "plugins/framework/ByteStream.h"
#include "plugins/framework/FastFile.h"
#include "plugins/framework/HostParamBlock.h"

namespace plugin {

// A format's globals keep the sequence's file as `void* file`, since the format cores do not
// know FastFile. Opening fails (errFormatDamaged in `result`) only when memory is short.
bool OpenHostFile(void*& file, const HostParamBlock& block, bool writing, int16_t& result);
// Sends what is buffered and closes the file; a write that did not reach the file fails the step.
void CloseHostFile(void*& file, int16_t& result);
inline FastFile* FileOf(void* file) {
    return static_cast<FastFile*>(file);
}

class FastFileStream : public ByteStream {
public:
    explicit FastFileStream(FastFile* file) : file_(file) {}
    int16_t read(int32_t& count, void* destination) override;
    int16_t write(int32_t count, const void* source) override;
    int16_t setPosition(int32_t offset) override;
    int32_t position() const override;
    int32_t length() const override;

private:
    FastFile* file_;
};

}  // namespace plugin
