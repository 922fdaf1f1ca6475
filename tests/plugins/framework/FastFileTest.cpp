/*
 * Tests the buffered file layer (FastOpen, FastRead, FastWrite, FastSetPosition, FastFlush,
 * FastClose) against real files that the File Manager emulation opens in a fresh temporary folder
 * for each test. The fixture sets the emulated allocation block to 512 bytes, so buffers are 15872
 * bytes unless a test changes the block. Tests count the requests that reach the File Manager with
 * carbon_testing::IssuedRequestCount and make I/O fail at a byte offset with FailFileIOAt. The
 * last test runs a plugin::ByteSource over a FastFileStream to check that its read-ahead stops at
 * the end of the file.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/carbon/Files.h"
#include "platform/carbon/MacMemory.h"
#include "plugins/framework/ByteSource.h"
#include "plugins/framework/FastFile.h"
#include "plugins/framework/FastFileStream.h"

namespace {

// Byte i is (i*7 + i/251) & 0xFF. The i/251 term breaks the 256-byte period of i*7, so a block
// landing 256 bytes off still shows up as a mismatch; for example, i = 251 gives (1757 + 1) & 0xFF
// = 222.
std::string Pattern(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// A file in a fresh temporary folder, opened through the File Manager like the host does.
class FastFileTest : public ::testing::Test {
protected:
    // The folder name carries the process id and the test name, so concurrent runs and different
    // tests never share a file. A 512-byte block makes FastBufferSize return 31 × 512 = 15872,
    // which the chunk and position tests are built around.
    void SetUp() override {
        folder_ =
            std::filesystem::temp_directory_path() / ("fastfile-" + std::to_string(getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        carbon_testing::SetAllocationBlockSize(512);
    }
    // Sets the emulated block size back to 0 so that a later test does not inherit this test's
    // value.
    void TearDown() override {
        if (refNum_) FSClose(refNum_);
        carbon_testing::SetAllocationBlockSize(0);
        std::filesystem::remove_all(folder_);
    }
    // Each call overwrites refNum_, so a test that opens twice must FSClose the earlier reference
    // first, as the chunk-size loop does.
    SInt16 Open(const std::string& content, SInt8 permission = fsRdWrPerm) {
        path_ = (folder_ / "data").string();
        std::ofstream(path_, std::ios::binary) << content;
        EXPECT_EQ(FSOpenDataFork(path_.c_str(), permission, &refNum_), noErr);
        return refNum_;
    }
    // Reads the file straight from disk, outside the File Manager, so it shows only what FastClose
    // or FastFlush actually wrote.
    std::string Content() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path folder_;
    std::string path_;
    SInt16 refNum_ = 0;
};

// Worked cases: a 4096 block gives 3 × 4096 = 12288 because 16384 is not taken; 512 gives 31 × 512
// = 15872; 16384 gives one block; 131072 is held to 65536; 0 gives 16384.
TEST(FastBufferSizeTest, LargestMultipleOfTheBlockBelow16KButAtLeastOneBlock) {
    const std::pair<SInt32, SInt32> cases[] = {{4096, 12288},  {512, 15872},    {16384, 16384},
                                               {65536, 65536}, {131072, 65536}, {0, 16384}};
    for (auto [block, expected] : cases) EXPECT_EQ(FastBufferSize(block), expected) << "block " << block;
}

// FastClose leaves the File Manager reference open, so the second FastOpen below reuses refNum_
// without opening the file again.
TEST_F(FastFileTest, OpenSizesBuffersFromTheVolumeBlock) {
    carbon_testing::SetAllocationBlockSize(4096);
    FastFile* file = FastOpen(Open("abc"), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->bufferSize, 12288);
    FastClose(file);

    carbon_testing::SetAllocationBlockSize(-1);  // the volume query fails
    file = FastOpen(refNum_, 0);
    EXPECT_EQ(file->bufferSize, 16384);
    FastClose(file);
}

// Repeating the read shows that end of file is returned every time, with count set to 0 and the
// destination byte left as 'x'.
TEST_F(FastFileTest, EmptyFileReportsEndOfFileOnEveryRead) {
    FastFile* file = FastOpen(Open(""), 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        char byte = 'x';
        SInt32 count = 1;
        EXPECT_EQ(FastRead(file, &count, &byte), eofErr);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(byte, 'x');
    }
    FastClose(file);
}

// The chunk sizes bracket the 15872-byte buffer (one below, equal, one above) as well as the whole
// file. The loop appends count bytes even on the final eofErr call, because that call still
// delivers the bytes that remained.
TEST_F(FastFileTest, ReadsInAnyChunkSizeReturnTheFileInOrder) {
    const std::string content = Pattern(40000);  // two and a half buffers of 15872
    for (SInt32 chunk : {1, 7, 8, 9, 15871, 15872, 15873, 40000}) {
        FastFile* file = FastOpen(Open(content), 0);
        std::string got;
        std::vector<char> buffer(static_cast<std::size_t>(chunk));
        OSErr err = noErr;
        while (err == noErr) {
            SInt32 count = chunk;
            err = FastRead(file, &count, buffer.data());
            got.append(buffer.data(), std::size_t(count));
        }
        EXPECT_EQ(err, eofErr) << "chunk " << chunk;
        EXPECT_EQ(got, content) << "chunk " << chunk;
        EXPECT_EQ(FastGetPosition(file), 40000);
        FastClose(file);
        FSClose(refNum_);
        refNum_ = 0;
    }
}

// From offset 90 a 32-byte request gets the 10 remaining bytes together with eofErr; the next
// 1-byte read gets eofErr again.
TEST_F(FastFileTest, ReadPastTheEndReturnsWhatRemainsWithEndOfFile) {
    const std::string content = Pattern(100);
    FastFile* file = FastOpen(Open(content), 0);
    ASSERT_EQ(FastSetPosition(file, fsFromStart, 90), noErr);
    char buffer[32] = {};
    SInt32 count = 32;
    EXPECT_EQ(FastRead(file, &count, buffer), eofErr);
    EXPECT_EQ(std::string(buffer, std::size_t(count)), content.substr(90));
    count = 1;
    EXPECT_EQ(FastRead(file, &count, buffer), eofErr);  // sticky
    FastClose(file);
}

// fsFromMark counts from the position after the previous 10-byte read: 15870 + 10 - 5000 = 10880,
// and 50000 + 10 - 49990 = 20.
TEST_F(FastFileTest, PositioningReadsTheRightBytes) {
    const std::string content = Pattern(60000);
    FastFile* file = FastOpen(Open(content), 0);
    struct Move {
        SInt16 mode;
        SInt32 offset;
        SInt32 expected;
    };
    const Move moves[] = {
        {fsFromStart, 15870, 15870},  // straddles the first two buffers
        {fsFromMark, -5000, 10880},   // back into the current buffer
        {fsFromStart, 20000, 20000},  // in the buffer read ahead
        {fsFromStart, 50000, 50000},  // outside the window
        {fsFromMark, -49990, 20},     // far back
        {fsFromLEOF, 123, 123},       // any mode but relative counts from the start
    };
    for (const Move& move : moves) {
        ASSERT_EQ(FastSetPosition(file, move.mode, move.offset), noErr) << move.expected;
        EXPECT_EQ(FastGetPosition(file), move.expected);
        char buffer[10];
        SInt32 count = 10;
        ASSERT_EQ(FastRead(file, &count, buffer), noErr);
        EXPECT_EQ(std::string(buffer, 10), content.substr(std::size_t(move.expected), 10));
    }
    FastClose(file);
}

// After a 100-byte read the position is 100. Seeking to 100, then back 60 to 40, stays inside the
// loaded buffer, so the request count must not change.
TEST_F(FastFileTest, MovesWithinTheCurrentBufferIssueNoRequest) {
    FastFile* file = FastOpen(Open(Pattern(50000)), 0);
    char buffer[100];
    SInt32 count = 100;
    ASSERT_EQ(FastRead(file, &count, buffer), noErr);
    int before = carbon_testing::IssuedRequestCount(refNum_);
    EXPECT_EQ(FastSetPosition(file, fsFromStart, 100), noErr);  // where it is
    EXPECT_EQ(FastSetPosition(file, fsFromMark, -60), noErr);   // backwards in the buffer
    EXPECT_EQ(carbon_testing::IssuedRequestCount(refNum_), before);
    FastClose(file);
}

// Rewriting bytes 2 to 5 after seeking back must keep the other 96 bytes of the first write.
TEST_F(FastFileTest, WriteMoveWriteKeepsTheEarlierBytes) {
    const std::string first = Pattern(100);
    FastFile* file = FastOpen(Open(""), 1);
    ASSERT_EQ(FastWrite(file, 100, first.data()), noErr);
    ASSERT_EQ(FastSetPosition(file, fsFromStart, 2), noErr);
    ASSERT_EQ(FastWrite(file, 4, "WXYZ"), noErr);
    ASSERT_EQ(FastSetPosition(file, fsFromStart, 100), noErr);
    FastClose(file);
    std::string expected = first;
    expected.replace(2, 4, "WXYZ");
    EXPECT_EQ(Content(), expected);
}

// 70001 = 70 × 999 + 71, so the last write is a short 71 bytes. FastFlush runs before FastGetEOF
// so the end of file includes every buffered byte.
TEST_F(FastFileTest, LargeWritesReachTheFileInOrder) {
    const std::string content = Pattern(70001);
    FastFile* file = FastOpen(Open(""), 1);
    for (std::size_t at = 0; at < content.size(); at += 999)
        ASSERT_EQ(FastWrite(file, SInt32(std::min<std::size_t>(999, content.size() - at)), content.data() + at), noErr);
    FastFlush(file);
    EXPECT_EQ(FastGetEOF(file), SInt32(content.size()));
    FastClose(file);
    EXPECT_EQ(Content(), content);
}

// The failure at offset 20000 ends the write loop. After that, both the write and the seek return
// the stored ioErr without issuing a request, and exactly the first 20000 bytes reach the file.
TEST_F(FastFileTest, FirstIOErrorIsStickyAndStopsFurtherRequests) {
    const std::string content = Pattern(100000);
    FastFile* file = FastOpen(Open(""), 1);
    carbon_testing::FailFileIOAt(refNum_, 20000);
    OSErr err = noErr;
    std::size_t at = 0;
    for (; at < content.size() && err == noErr; at += 1000) err = FastWrite(file, 1000, content.data() + at);
    EXPECT_EQ(err, ioErr);
    EXPECT_LT(at, content.size());
    int requests = carbon_testing::IssuedRequestCount(refNum_);
    EXPECT_EQ(FastWrite(file, 1000, content.data()), ioErr);
    EXPECT_EQ(FastSetPosition(file, fsFromStart, 0), ioErr);
    EXPECT_EQ(carbon_testing::IssuedRequestCount(refNum_), requests);
    FastClose(file);
    EXPECT_EQ(Content(), content.substr(0, 20000));
}

// The failure is set before FastOpen, so a single 40000-byte read delivers the 30000 good bytes
// and reports ioErr in the same call.
TEST_F(FastFileTest, ReadErrorIsReturnedAfterTheGoodBytes) {
    const std::string content = Pattern(40000);
    FastFile* file = nullptr;
    SInt16 ref = Open(content);
    carbon_testing::FailFileIOAt(ref, 30000);
    file = FastOpen(ref, 0);
    std::vector<char> buffer(40000);
    SInt32 count = 40000;
    EXPECT_EQ(FastRead(file, &count, buffer.data()), ioErr);
    EXPECT_EQ(count, 30000);
    EXPECT_EQ(std::string(buffer.data(), 30000), content.substr(0, 30000));
    FastClose(file);
}

// HSafeLock returns the state from before locking, so passing it to HSetState leaves the handle
// locked only if it was locked before.
TEST(HSafeLockTest, AnswersTheStateThatRestoresTheHandle) {
    for (bool lockedBefore : {false, true}) {
        Handle h = NewHandle(8);
        if (lockedBefore) HLock(h);
        SInt8 saved = HSafeLock(h);
        EXPECT_TRUE(HGetState(h) & kHandleLockedMask);
        HSetState(h, saved);
        EXPECT_EQ(bool(HGetState(h) & kHandleLockedMask), lockedBefore);
        DisposeHandle(h);
    }
}

// The read-ahead stops at the end of the file: reading past it would leave the end as the
// file's sticky error, and the stream could not be put back where the decoder stopped.
TEST_F(FastFileTest, ByteSourceReadsUpToTheEndWithoutRecordingIt) {
    // The read-ahead size of 65536 is larger than the 40000-byte file, so the first refill already
    // asks for more bytes than remain.
    const std::string content = Pattern(40000);
    FastFile* file = FastOpen(Open(content), 0);
    plugin::FastFileStream stream(file);
    int16_t result = noErr;
    plugin::StreamIo io(stream, result, plugin::ByteOrder::kLittle);
    {
        plugin::ByteSource source(io, 65536);
        for (std::size_t i = 0; i < content.size() - 10; ++i) ASSERT_EQ(source.next(), uint8_t(content[i])) << i;
    }
    // Destroying the source put the stream back at 40000 - 10 = 39990. Neither the step result nor
    // the file's own error recorded end of file.
    EXPECT_EQ(result, noErr);
    EXPECT_EQ(file->error, noErr);
    EXPECT_EQ(io.position(), 39990);
    EXPECT_EQ(io.readU8(), uint8_t(content[39990]));
    FastClose(file);
}

}  // namespace
