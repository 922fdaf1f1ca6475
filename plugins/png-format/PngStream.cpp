/*
 * Implements the in-memory file and the big-endian helpers that turn short reads, failed seeks and
 * failed writes into one shared result. MemoryStream stops reads at its end and grows on writes.
 * PngIo wraps any stream, zero-fills what a read could not supply, and keeps only the first error
 * code, so callers test failed() at their own check points.
 */
#include "plugins/png-format/PngStream.h"

#include <algorithm>
#include <cstring>

#include "plugins/framework/HostParamBlock.h"

namespace png {

// A negative count reads nothing; with 10 wanted and 4 left, 4 are copied, count becomes 4 and
// eofErr is answered.
int16_t MemoryStream::read(int32_t& count, void* destination) {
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
  if (end > _bytes.size()) _bytes.resize(end);
  std::memcpy(_bytes.data() + _position, source, size_t(count));
  _position += count;
  return noErr;
}

int16_t MemoryStream::setPosition(int32_t offset) {
  _position = std::max(offset, 0);
  return noErr;
}

void PngIo::fail(int16_t code) {
  if (_result == 0) _result = code;
}

void PngIo::readBytes(int32_t count, void* destination) {
  if (count <= 0) return;
  int32_t got = count;
  const int16_t err = _stream.read(got, destination);
  // Clamped so the zero fill covers exactly the missing tail, whatever count the stream reports.
  got = std::clamp(got, 0, count);
  if (got < count) std::memset(static_cast<uint8_t*>(destination) + got, 0, size_t(count - got));
  if (err != 0 || got < count) fail(_readError);
}

uint8_t PngIo::readU8() {
  uint8_t b = 0;
  readBytes(1, &b);
  return b;
}

uint32_t PngIo::readU32() {
  uint8_t b[4];
  readBytes(4, b);
  return LoadU32(b);
}

void PngIo::skip(uint32_t count) {
  // Summed in 64 bits so a large count cannot wrap; an unknown length (-1) skips this check and
  // leaves it to setPosition.
  const int64_t target = int64_t(_stream.position()) + count;
  const int32_t end = _stream.length();
  if (end >= 0 && target > end) {
    fail(_readError);
    return;
  }
  if (_stream.setPosition(int32_t(target)) != 0) fail(_readError);
}

void PngIo::writeBytes(int32_t count, const void* source) {
  const int16_t err = _stream.write(count, source);
  if (err != 0) fail(err);
}

void PngIo::writeU32(uint32_t value) {
  uint8_t b[4];
  StoreU32(b, value);
  writeBytes(4, b);
}

void PngIo::setPosition(int32_t offset) {
  const int16_t err = _stream.setPosition(offset);
  if (err != 0) fail(err);
}

}  // namespace png
