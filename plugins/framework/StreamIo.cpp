/*
 * Reads and writes fixed-size fields through a ByteStream, converting byte order with the inline
 * Load and Store helpers. Every failure goes into the caller's shared result code, and once that
 * code is set, later reads, writes, skips and moves do nothing.
 */
#include "plugins/framework/StreamIo.h"

#include <algorithm>
#include <cstring>

#include "platform/carbon/MacTypes.h"
#include "plugins/framework/FirstError.h"

namespace plugin {

void StreamIo::fail(int16_t code) {
    KeepFirstError(result_, code);
}

void StreamIo::failRead(int16_t code) {
    fail(readFailure_ != 0 ? readFailure_ : code);
}

void StreamIo::readBytes(int32_t count, void* destination) {
    if (count <= 0) return;
    int32_t got = 0;
    int16_t err = noErr;
    if (!failed()) {
        got = count;
        err = stream_.read(got, destination);
        // Clamping keeps a stream that reports a negative or oversized count from making the
        // memset below run outside destination.
        got = std::clamp(got, 0, count);
    }
    // Example: count 4 with 3 bytes read leaves destination[3] zero and records eofErr, or the
    // reader's own code; once failed, all count bytes are zeroed and nothing new is recorded.
    if (got < count) std::memset(static_cast<uint8_t*>(destination) + got, 0, size_t(count - got));
    if (!failed() && (err != noErr || got < count)) failRead(err != noErr ? err : eofErr);
}

int16_t StreamIo::readSome(int32_t& count, void* destination) {
    if (failed() || count <= 0) {
        count = 0;
        return noErr;
    }
    const int32_t wanted = count;
    const int16_t err = stream_.read(count, destination);
    count = std::clamp(count, 0, wanted);
    return err;
}

uint8_t StreamIo::readU8() {
    uint8_t b = 0;
    readBytes(1, &b);
    return b;
}

uint16_t StreamIo::readU16() {
    uint8_t b[2];
    readBytes(2, b);
    return order_ == ByteOrder::kLittle ? LoadLE16(b) : LoadBE16(b);
}

uint32_t StreamIo::readU32() {
    uint8_t b[4];
    readBytes(4, b);
    return order_ == ByteOrder::kLittle ? LoadLE32(b) : LoadBE32(b);
}

void StreamIo::skip(uint32_t count) {
    if (failed()) return;
    // Widened to 64 bits so position plus a large count cannot wrap; a negative length is taken as
    // unknown and the bound is skipped, while landing exactly on the end is allowed.
    const int64_t target = int64_t(stream_.position()) + count;
    const int32_t end = stream_.length();
    if (end >= 0 && target > end) {
        failRead(eofErr);
        return;
    }
    setPosition(int32_t(target));
}

void StreamIo::writeBytes(int32_t count, const void* source) {
    if (failed() || count <= 0) return;
    const int16_t err = stream_.write(count, source);
    if (err != noErr) fail(err);
}

void StreamIo::writeU8(uint8_t value) {
    writeBytes(1, &value);
}

void StreamIo::writeU16(uint16_t value) {
    uint8_t b[2];
    order_ == ByteOrder::kLittle ? StoreLE16(b, value) : StoreBE16(b, value);
    writeBytes(2, b);
}

void StreamIo::writeU32(uint32_t value) {
    uint8_t b[4];
    order_ == ByteOrder::kLittle ? StoreLE32(b, value) : StoreBE32(b, value);
    writeBytes(4, b);
}

void StreamIo::setPosition(int32_t offset) {
    if (failed()) return;
    const int16_t err = offset < 0 ? posErr : stream_.setPosition(offset);
    if (err != noErr) failRead(err);
}

}  // namespace plugin
