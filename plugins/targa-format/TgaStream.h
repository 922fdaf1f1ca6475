// Byte access for the Targa reader and writer, and the little-endian helpers over it.
// The plug-in runs it over the host's open file; tests and the fuzz target over memory.
#pragma once

#include <cstdint>
#include <vector>

namespace tga {

// One open file, positioned like a file: reads and writes move the position.
class TgaStream {
public:
  virtual ~TgaStream() = default;
  // Copies up to count bytes, stores the number copied in count; eofErr when fewer were left.
  virtual int16_t read(int32_t& count, void* destination) = 0;
  virtual int16_t write(int32_t count, const void* source) = 0;
  // Moves to offset from the start of the file.
  virtual int16_t setPosition(int32_t offset) = 0;
  virtual int32_t position() const = 0;
  // The file's length; -1 when it cannot be known.
  virtual int32_t length() const = 0;
};

// A file held in memory; writes grow it.
class MemoryStream : public TgaStream {
public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> bytes) : _bytes(std::move(bytes)) {}
  int16_t read(int32_t& count, void* destination) override;
  int16_t write(int32_t count, const void* source) override;
  int16_t setPosition(int32_t offset) override;
  int32_t position() const override { return _position; }
  int32_t length() const override { return int32_t(_bytes.size()); }
  const std::vector<uint8_t>& bytes() const { return _bytes; }

private:
  std::vector<uint8_t> _bytes;
  int32_t _position = 0;
};

// The stream helpers: each records the first error of the step in `result` and then does
// nothing, so callers examine the result only at their check points. While reading, every
// failed or short read and every failed seek is errFormatDamaged; while writing, the file
// system's code is kept as it is.
class TgaIo {
public:
  TgaIo(TgaStream& stream, int16_t& result, bool writing = false)
      : _stream(stream), _result(result), _writing(writing) {}
  uint8_t readU8();
  uint16_t readU16();
  uint32_t readU32();
  // Reads exactly count bytes; on a short read the missing bytes are zero.
  void readBytes(int32_t count, void* destination);
  void writeU8(uint8_t value);
  void writeU16(uint16_t value);
  void writeU32(uint32_t value);
  void writeBytes(int32_t count, const void* source);
  void setPosition(int32_t offset);
  int32_t position() const { return _stream.position(); }
  int32_t length() const { return _stream.length(); }
  int16_t result() const { return _result; }
  bool failed() const { return _result != 0; }
  void fail(int16_t code);

private:
  void failIo(int16_t code);

  TgaStream& _stream;
  int16_t& _result;
  bool _writing;
};

// Little-endian field access on bytes already read.
inline uint16_t LoadU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace tga
