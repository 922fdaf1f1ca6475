// Byte access for the PNG reader and writer, and the big-endian stream helpers over it.
// The plug-in runs it over the host's open file; tests and the fuzz target over memory.
#pragma once

#include <cstdint>
#include <vector>

namespace png {

// One open file, positioned like a file: reads and writes move the position.
class PngStream {
public:
  virtual ~PngStream() = default;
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
class MemoryStream : public PngStream {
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

// The stream helpers: each records the first error of the step in `result` and goes on, so
// that callers examine the result only at their check points. A failed read yields zeros.
// Every failed read or seek is recorded as `readError`, the reader's code for a damaged file.
class PngIo {
public:
  PngIo(PngStream& stream, int16_t& result, int16_t readError)
      : _stream(stream), _result(result), _readError(readError) {}
  uint8_t readU8();
  uint32_t readU32();
  void readBytes(int32_t count, void* destination);
  // Moves forward; a position past the end fails.
  void skip(uint32_t count);
  void writeU32(uint32_t value);
  void writeBytes(int32_t count, const void* source);
  void setPosition(int32_t offset);
  int32_t position() const { return _stream.position(); }
  bool failed() const { return _result != 0; }
  void fail(int16_t code);

private:
  PngStream& _stream;
  int16_t& _result;
  int16_t _readError;
};

inline uint32_t LoadU32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

}  // namespace png
