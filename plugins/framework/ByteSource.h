// Bytes read ahead for a decoder that takes them one at a time (run-length codes): each byte
// comes straight from a buffer, inline, and the stream is asked only when the buffer is used
// up. Errors go through the StreamIo, so the rule is the same as for field reads: the first one
// is kept, nothing is read after it, and every later byte reads as zero.
#pragma once

#include <cstdint>
#include <vector>

#include "plugins/framework/StreamIo.h"

namespace plugin {

class ByteSource {
public:
    // The buffer is allocated at the first byte taken, so a source that is never read costs nothing.
    explicit ByteSource(StreamIo& io, int32_t capacity = kDefaultCapacity) : io_(io), capacity_(capacity) {}
    // Puts the stream back at the first byte not taken, so that field reads may follow.
    ~ByteSource();
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    uint8_t next() {
        if (cursor_ != end_) [[likely]]
            return *cursor_++;
        return refill();
    }
    bool failed() const { return io_.failed(); }

    static constexpr int32_t kDefaultCapacity = 64 << 10;

private:
    uint8_t refill();

    StreamIo& io_;
    int32_t capacity_;
    std::vector<uint8_t> buffer_;
    const uint8_t* cursor_ = nullptr;
    const uint8_t* end_ = nullptr;
    int32_t bufferStart_ = 0;  // the stream position of the buffer's first byte
    int16_t pending_ = 0;      // an error met after the buffered bytes; answered when they are used up
};

}  // namespace plugin
