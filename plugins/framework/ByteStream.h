// Byte access for the format readers and writers: the plug-ins run them over the host's open
// file (FastFileStream.h), tests and fuzz targets over memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plugin {

// One open file, positioned like a file: reads and writes move the position.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Copies up to count bytes and stores the number copied in count; eofErr when fewer were left.
    virtual int16_t read(int32_t& count, void* destination) = 0;
    virtual int16_t write(int32_t count, const void* source) = 0;
    // Moves to offset from the start of the file; posErr for a negative offset.
    virtual int16_t setPosition(int32_t offset) = 0;
    virtual int32_t position() const = 0;
    // The file's length; -1 when it cannot be known.
    virtual int32_t length() const = 0;
};

// A file held in memory; writes grow it.
class MemoryStream : public ByteStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    int16_t read(int32_t& count, void* destination) override;
    int16_t write(int32_t count, const void* source) override;
    int16_t setPosition(int32_t offset) override;
    int32_t position() const override { return position_; }
    int32_t length() const override { return int32_t(bytes_.size()); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    void reserve(size_t bytes) { bytes_.reserve(bytes); }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
    int32_t position_ = 0;
};

}  // namespace plugin
