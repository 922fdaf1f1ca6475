// Fields of a file in a given byte order over a ByteStream, with the first error kept.
//
// Every helper records the first failure in the step's result code and goes on, so that
// callers examine the result only at their check points; after it no request reaches the
// stream any more: reads yield zeros and writes do nothing, so nothing is ever decoded from
// bytes that were not read. A negative position is refused with posErr.
#pragma once

#include <cstdint>

#include "plugins/framework/ByteStream.h"

namespace plugin {

enum class ByteOrder { kLittle, kBig };

class StreamIo {
public:
    // `readFailure`, when not 0, is recorded for every failed or short read, skip or move
    // instead of the stream's own code (a reader's "damaged file"); writes keep the stream's.
    StreamIo(ByteStream& stream, int16_t& result, ByteOrder order, int16_t readFailure = 0)
        : stream_(stream), result_(result), order_(order), readFailure_(readFailure) {}

    uint8_t readU8();
    uint16_t readU16();
    uint32_t readU32();
    // Reads count bytes; the bytes a short read did not fill are zero.
    void readBytes(int32_t count, void* destination);
    // Reads up to count bytes and stores the number read in count; answers the stream's code
    // without recording it, since a short read is no failure here (a read-ahead buffer's).
    // After the first error nothing is read.
    int16_t readSome(int32_t& count, void* destination);
    // Moves forward by count bytes; a position past the end of the file fails.
    void skip(uint32_t count);
    void writeU8(uint8_t value);
    void writeU16(uint16_t value);
    void writeU32(uint32_t value);
    void writeBytes(int32_t count, const void* source);
    void setPosition(int32_t offset);

    int32_t position() const { return stream_.position(); }
    int32_t length() const { return stream_.length(); }
    ByteStream& stream() { return stream_; }
    int16_t result() const { return result_; }
    bool failed() const { return result_ != 0; }
    void fail(int16_t code);
    // Records a failed read, skip or move: the reader's own code when it has one, else `code`.
    void failRead(int16_t code);

private:
    ByteStream& stream_;
    int16_t& result_;
    ByteOrder order_;
    int16_t readFailure_;
};

// Fields of bytes already in memory.
inline uint16_t LoadLE16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint16_t LoadBE16(const uint8_t* p) {
    return uint16_t((p[0] << 8) | p[1]);
}
inline uint32_t LoadBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void StoreLE16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void StoreBE16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

}  // namespace plugin
