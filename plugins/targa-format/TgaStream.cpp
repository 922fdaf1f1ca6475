/*
 * Implements the in-memory stream and the TgaIo helpers over any TgaStream. MemoryStream keeps a
 * byte vector and a position that may sit past its end. TgaIo records only the first error in the
 * caller's result code; after that, every read yields zeros and every write or seek does nothing,
 * so a run of calls needs one check at its end.
 */
#include "plugins/targa-format/TgaStream.h"

#include <algorithm>
#include <cstring>

#include "plugins/framework/HostParamBlock.h"

namespace tga {

int16_t MemoryStream::read(int32_t& count, void* destination) {
  const int32_t wanted = std::max(count, 0);
  // A position past the end leaves zero bytes to read. With length 10 and position 8, a read of 4
  // copies 2, sets count to 2 and returns eofErr.
  const int32_t left = std::max(length() - _position, 0);
  count = std::min(wanted, left);
  if (count > 0) std::memcpy(destination, _bytes.data() + _position, size_t(count));
  _position += count;
  return count < wanted ? eofErr : noErr;
}

int16_t MemoryStream::write(int32_t count, const void* source) {
  if (count <= 0) return noErr;
  const size_t end = size_t(_position) + size_t(count);
  // Writing past the end grows the vector, and resize zero-fills any gap left by an earlier seek.
  if (end > _bytes.size()) _bytes.resize(end);
  std::memcpy(_bytes.data() + _position, source, size_t(count));
  _position += count;
  return noErr;
}

int16_t MemoryStream::setPosition(int32_t offset) {
  if (offset < 0) return posErr;
  _position = offset;
  return noErr;
}

void TgaIo::fail(int16_t code) {
  if (_result == 0) _result = code;
}

void TgaIo::failIo(int16_t code) { fail(_writing ? code : errFormatDamaged); }

void TgaIo::readBytes(int32_t count, void* destination) {
  int32_t got = failed() ? 0 : count;
  const int16_t err = failed() ? noErr : _stream.read(got, destination);
  got = std::max(got, 0);
  // The destination is always fully defined, even when an earlier failure skipped the read.
  if (got < count) std::memset(static_cast<uint8_t*>(destination) + got, 0, size_t(count - got));
  if (!failed() && (err != noErr || got < count)) failIo(err != noErr ? err : eofErr);
}

uint8_t TgaIo::readU8() {
  uint8_t b = 0;
  readBytes(1, &b);
  return b;
}

uint16_t TgaIo::readU16() {
  uint8_t b[2];
  readBytes(2, b);
  return LoadU16(b);
}

uint32_t TgaIo::readU32() {
  uint8_t b[4];
  readBytes(4, b);
  return LoadU32(b);
}

void TgaIo::writeBytes(int32_t count, const void* source) {
  if (failed() || count <= 0) return;
  const int16_t err = _stream.write(count, source);
  if (err != noErr) failIo(err);
}

void TgaIo::writeU8(uint8_t value) { writeBytes(1, &value); }

void TgaIo::writeU16(uint16_t value) {
  uint8_t b[2];
  StoreU16(b, value);
  writeBytes(2, b);
}

void TgaIo::writeU32(uint32_t value) {
  uint8_t b[4];
  StoreU32(b, value);
  writeBytes(4, b);
}

void TgaIo::setPosition(int32_t offset) {
  if (failed()) return;
  const int16_t err = offset < 0 ? posErr : _stream.setPosition(offset);
  if (err != noErr) failIo(err);
}

}  // namespace tga
