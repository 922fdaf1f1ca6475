/*
 * Tests the host engine against the test plug-in. Raw files in four sample layouts go into a
 * folder of their own, are read through the plug-in into a document, checked sample by sample,
 * then written back and compared byte for byte. Host knobs make buffer allocation, file I/O or
 * progress fail at chosen points, and each step must answer the matching error code. RawFile
 * builds every input from Expected, so one formula is both the fixture and the answer, and SetUp
 * loads the plug-in and sets silent play before any read or write.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/HostEngine.h"
#include "tests/plugins/framework/testplugin/TestGlobals.h"

namespace {

// Sample of plane p at (x, y) in the fixtures.
UInt32 Expected(int p, int y, int x, bool wide) {
    // The largest sample is plane 2, row 1, column 2: wide gives 2*20000 + 300 + 2 = 40302, which
    // fits in 16 bits, and narrow gives 120 + 10 + 2 = 132, which fits in a byte, so put never
    // truncates a value.
    return wide ? UInt32(p * 20000 + y * 300 + x) : UInt32(p * 60 + y * 10 + x);
}

// The test plug-in's raw file for a 3 × 2 RGB image in the given layout.
std::string RawFile(TestLayout layout) {
    const int width = 3, height = 2;
    bool wide = layout == kInterleaved16;
    // The three header bytes are width, height and layout code; the read test checks that the
    // stored record keeps the layout at byte 2.
    std::string bytes = {char(width), char(height), char(layout)};
    auto put = [&](UInt32 value) {
        if (wide) {
            UInt16 narrow = UInt16(value);
            // The two bytes of narrow are appended in memory order, so wide files carry samples in
            // the machine's own byte order.
            bytes.append(reinterpret_cast<const char*>(&narrow), 2);
        } else {
            bytes.push_back(char(value));
        }
    };
    // Planar layout writes every row of plane 0, then of plane 1, then of plane 2.
    if (layout == kPlanarRGB) {
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) put(Expected(p, y, x, wide));
        return bytes;
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k) put(Expected(layout == kReorderedBGR ? 2 - k : k, y, x, wide));
    return bytes;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        plugin_ = host::Plugin::Load(TEST_PLUGIN_PATH, &error);
        ASSERT_TRUE(plugin_) << error;
        // The process id in the folder name keeps test processes running at the same time from
        // sharing files.
        folder_ = std::filesystem::temp_directory_path() / ("engine-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        // Every test that uses engine_ gets silent play with an empty descriptor; the knob test
        // builds its own engines and gives only its writer these settings.
        engine_.setScriptParams(host::Descriptor{}, kPlayModeSilent);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string Write(const std::string& bytes) {
        std::string path = (folder_ / "in.tst").string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    host::HostEngine engine_;
    std::unique_ptr<host::Plugin> plugin_;
    std::filesystem::path folder_;
};

TEST_F(EngineTest, ReadTransfersEveryLayoutIntoTheImage) {
    for (TestLayout layout : {kInterleavedRGB, kPlanarRGB, kReorderedBGR, kInterleaved16}) {
        host::Document document;
        ASSERT_EQ(engine_.read(*plugin_, Write(RawFile(layout)), document), noErr) << int(layout);
        const host::Image& image = document.image;
        bool wide = layout == kInterleaved16;
        // Only the 16-bit layout gives a 16-bit image; the three 8-bit layouts all give depth 8
        // with three planes.
        ASSERT_EQ(image.depth, wide ? 16 : 8);
        ASSERT_EQ(image.planeCount, 3);
        Handle record = document.records[plugin_->name()];
        ASSERT_NE(record, nullptr);
        EXPECT_EQ((*record)[2], char(layout));
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x)
                    EXPECT_EQ(image.sample(p, y, x), Expected(p, y, x, wide)) << int(layout) << " " << p << y << x;
    }
}

TEST_F(EngineTest, WriteTakesTheRowsFromTheImage) {
    for (TestLayout layout : {kInterleavedRGB, kInterleaved16}) {
        host::Document document;
        // The written file must equal RawFile of the same layout, so the write reproduces the
        // header and the interleaved sample order exactly.
        ASSERT_EQ(engine_.read(*plugin_, Write(RawFile(kPlanarRGB == layout ? kPlanarRGB : layout)), document), noErr);
        std::string out = (folder_ / "out.tst").string();
        ASSERT_EQ(engine_.write(*plugin_, document, out), noErr);
        EXPECT_EQ(Read(out), RawFile(layout));
        // The last progress report is 2 of 2, meaning both rows were reported done.
        EXPECT_EQ(engine_.log().progress.back(), std::make_pair(SInt32(2), SInt32(2)));
    }
}

TEST_F(EngineTest, KnobsMakeTheStepsFail) {
    host::Document document;
    ASSERT_EQ(engine_.read(*plugin_, Write(RawFile(kInterleavedRGB)), document), noErr);
    std::string out = (folder_ / "out.tst").string();
    // Each case sets one knob on both engines and gives the codes expected from read and write;
    // aborting after a row leaves the read at noErr but cancels the write.
    const struct {
        const char* name;
        void (*set)(host::HostKnobs&);
        OSErr read, write;
    } cases[] = {
        {"abort after a row", [](host::HostKnobs& k) { k.abortAfterRows = 1; }, noErr, userCanceledErr},
        {"first buffer refused", [](host::HostKnobs& k) { k.failBufferAllocation = 1; }, memFullErr, memFullErr},
        {"no buffer space", [](host::HostKnobs& k) { k.bufferSpace = 10; }, memFullErr, memFullErr},
        {"file I/O fails at byte 5", [](host::HostKnobs& k) { k.failFileIOAt = 5; }, ioErr, ioErr},
    };
    for (const auto& c : cases) {
        // New engines per case keep one case's knob out of the next.
        host::HostEngine reader, writer;
        writer.setScriptParams(host::Descriptor{}, kPlayModeSilent);
        c.set(reader.knobs());
        c.set(writer.knobs());
        host::Document again;
        EXPECT_EQ(reader.read(*plugin_, Write(RawFile(kInterleavedRGB)), again), c.read) << c.name;
        // The document was read by engine_, which has no knobs set, so any failure here comes from
        // the writer's knob alone.
        EXPECT_EQ(writer.write(*plugin_, document, out), c.write) << c.name;
    }
}

TEST_F(EngineTest, DamagedInputGetsItsErrorCode) {
    // An empty file and the three-byte header ending in 9 both count as damaged; a 3 × 2 header
    // followed by only three sample bytes runs out of data and gives eofErr.
    const std::pair<std::string, OSErr> cases[] = {
        {"", errFormatDamaged},
        {std::string("\x03\x02\x09", 3), errFormatDamaged},
        {std::string("\x03\x02\x00", 3) + "abc", eofErr},
    };
    for (const auto& [bytes, expected] : cases) {
        host::Document document;
        EXPECT_EQ(engine_.read(*plugin_, Write(bytes), document), expected);
        // A failed read leaves no allocated image and no record under the plug-in's name.
        EXPECT_TRUE(!document.image.allocated());
        EXPECT_EQ(document.records[plugin_->name()], nullptr);
    }
}

}  // namespace
