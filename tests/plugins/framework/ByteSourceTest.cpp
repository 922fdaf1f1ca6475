// The read-ahead byte source: bytes in file order across refills, the stream put back where the
// decoder stopped, and the same first-error rule as the field reads.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plugins/framework/ByteSource.h"
#include "plugins/framework/HostParamBlock.h"

namespace plugin {
namespace {

std::vector<uint8_t> Counting(int n) {
    std::vector<uint8_t> bytes(size_t(n), 0);
    for (int i = 0; i < n; ++i) bytes[size_t(i)] = uint8_t(i + 1);
    return bytes;
}

// A file whose reads fail with `error` from `failAt` on, after delivering the bytes before it;
// it counts the reads that reach it.
class FailingStream : public MemoryStream {
public:
    FailingStream(std::vector<uint8_t> bytes, int32_t failAt, int16_t error)
        : MemoryStream(std::move(bytes)), failAt_(failAt), error_(error) {}
    int16_t read(int32_t& count, void* destination) override {
        ++reads;
        const int32_t wanted = count;
        count = std::min(count, std::max(failAt_ - position(), 0));
        MemoryStream::read(count, destination);
        return count < wanted ? error_ : int16_t(noErr);
    }
    int reads = 0;

private:
    int32_t failAt_;
    int16_t error_;
};

TEST(ByteSource, TakesTheBytesInOrderAcrossRefillsThenFailsAtTheEnd) {
    struct Case {
        const char* name;
        int16_t readFailure;  // the reader's own code for a failed read, or 0
        int16_t expected;
    };
    const Case cases[] = {{"stream's code", 0, eofErr}, {"reader's code", errFormatDamaged, errFormatDamaged}};
    for (const Case& c : cases) {
        MemoryStream stream(Counting(10));
        int16_t result = noErr;
        StreamIo io(stream, result, ByteOrder::kLittle, c.readFailure);
        ByteSource source(io, 3);
        for (int i = 0; i < 10; ++i) ASSERT_EQ(source.next(), i + 1) << c.name;
        EXPECT_FALSE(source.failed()) << c.name;
        EXPECT_EQ(source.next(), 0) << c.name;
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(source.next(), 0) << c.name << ": and every byte after";
    }
}

TEST(ByteSource, PutsTheStreamBackAtTheFirstByteNotTaken) {
    MemoryStream stream(Counting(20));
    int16_t result = noErr;
    StreamIo io(stream, result, ByteOrder::kLittle);
    {
        ByteSource source(io, 8);
        for (int i = 0; i < 5; ++i) source.next();
    }
    EXPECT_EQ(io.position(), 5);
    EXPECT_EQ(io.readU8(), 6);
    EXPECT_EQ(result, noErr);
}

// An I/O error after some bytes: those bytes are still the file's, and the error is the
// step's answer once they are used up; no read reaches the stream after it.
TEST(ByteSource, AnErrorWaitsUntilTheBytesBeforeItAreTaken) {
    FailingStream stream(Counting(10), 4, ioErr);
    int16_t result = noErr;
    StreamIo io(stream, result, ByteOrder::kLittle);
    ByteSource source(io, 8);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(source.next(), i + 1);
    EXPECT_EQ(result, noErr);
    EXPECT_EQ(source.next(), 0);
    EXPECT_EQ(result, ioErr);
    const int reads = stream.reads;
    source.next();
    io.readU8();
    EXPECT_EQ(stream.reads, reads);
}

TEST(ByteSource, ReadsNothingAfterAnEarlierError) {
    FailingStream stream(Counting(10), 10, ioErr);
    int16_t result = paramErr;
    StreamIo io(stream, result, ByteOrder::kLittle);
    ByteSource source(io);
    EXPECT_EQ(source.next(), 0);
    EXPECT_EQ(stream.reads, 0);
    EXPECT_EQ(result, paramErr);
}

}  // namespace
}  // namespace plugin
