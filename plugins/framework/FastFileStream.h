// The host's open file as a ByteStream, through the two-buffer access of FastFile.h.
#pragma once

#include "plugins/framework/ByteStream.h"
#include "plugins/framework/FastFile.h"

namespace plugin {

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
