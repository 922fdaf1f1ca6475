/*
 * Implements a growable in-memory BmpStream and BmpIo. BmpIo wraps any stream with byte, 16-bit
 * and 32-bit reads and writes and keeps only the first error, so a run of calls can be checked
 * once at the end.
 */
#include "plugins/bmp-format/BmpStream.h"

#include <algorithm>
#include <cstring>

#include "plugins/bmp-format/BmpFormat.h"

namespace bmp {

int16_t MemoryStream::read(int32_t& count, void* destination) {
  // A negative request reads nothing. count returns the bytes delivered, and a short read reports
  // eofErr.
  const int32_t wanted = std::max(count, 0);
  const int32_t left = std::max(length() - _position, 0);
  count = std::min(wanted, left);
  if (count > 0) std::memcpy(destination, _bytes.data() + _position, size_t(count));
  _position += count;
  return count < wanted ? eofErr : noErr;
}

int16_t MemoryStream::write(int32_t count, const void* source) {
  if (count <= 0) return noErr;
  const size_t end = size_t(_position) + size_t(count);
  // Writing past the end grows the vector; a gap left by seeking beyond the end is filled with
  // zeros.
  if (end > _bytes.size()) _bytes.resize(end);
  std::memcpy(_bytes.data() + _position, source, size_t(count));
  _position += count;
  return noErr;
}

int16_t MemoryStream::setPosition(int32_t offset) {
  // Negative offsets clamp to 0; offsets past the end are allowed.
  _position = std::max(offset, 0);
  return noErr;
}

void BmpIo::fail(int16_t code) {
  // Later codes are dropped, so the first failure is the one reported.
  if (_result == 0) _result = code;
}

void BmpIo::readBytes(int32_t count, void* destination) {
  if (count <= 0) return;
  int32_t got = count;
  const int16_t err = _stream.read(got, destination);
  // Bytes not delivered are zeroed, so after a short read callers decode zeros rather than
  // leftover memory.
  if (got < count) std::memset(static_cast<uint8_t*>(destination) + std::max(got, 0), 0, size_t(count - std::max(got, 0)));
  if (err != 0) fail(err);
}

uint8_t BmpIo::readU8() {
  uint8_t b = 0;
  readBytes(1, &b);
  return b;
}

uint16_t BmpIo::readU16() {
  uint8_t b[2];
  readBytes(2, b);
  return LoadU16(b);
}

uint32_t BmpIo::readU32() {
  uint8_t b[4];
  readBytes(4, b);
  return LoadU32(b);
}

// The new position is relative to the current one and goes through setPosition, so a failed seek
// is recorded.
void BmpIo::skip(int32_t count) { setPosition(_stream.position() + count); }

void BmpIo::writeBytes(int32_t count, const void* source) {
  const int16_t err = _stream.write(count, source);
  if (err != 0) fail(err);
}

void BmpIo::writeU8(uint8_t value) { writeBytes(1, &value); }

void BmpIo::writeU16(uint16_t value) {
  uint8_t b[2];
  StoreU16(b, value);
  writeBytes(2, b);
}

void BmpIo::writeU32(uint32_t value) {
  uint8_t b[4];
  StoreU32(b, value);
  writeBytes(4, b);
}

void BmpIo::setPosition(int32_t offset) {
  const int16_t err = _stream.setPosition(offset);
  if (err != 0) fail(err);
}

}  // namespace bmp
