// Saving through the plug-in: every colour type, depth, interlace and filter the writer offers
// read back by libpng and by the plug-in itself, and the chunks the writer lays down.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "plugins/png-format/PngFormat.h"
#include "tests/plugins/png/PngTestSupport.h"
#include "tests/support/TempDir.h"

namespace png::test {
namespace {

// Fields are name, mode, depth, planes, alpha plane and transparent index; 256 names no entry, as
// CompareHost treats it.
constexpr ImageKind kKinds[] = {
    {"bitmap", kModeBitmap, 1, 1, 0, 256},
    {"grey", kModeGrayscale, 8, 1, 0, 256},
    {"grey alpha", kModeGrayscale, 8, 2, 1, 256},
    {"grey 16", kModeGrayscale, 16, 1, 0, 256},
    {"grey alpha 16", kModeGray16, 16, 2, 1, 256},
    {"indexed", kModeIndexed, 8, 1, 0, 3},
    {"rgb", kModeRGB, 8, 3, 0, 256},
    {"rgba", kModeRGB, 8, 4, 3, 256},
    {"rgb 16", kModeRGB, 16, 3, 0, 256},
    {"rgba 16", kModeRGB48, 16, 4, 3, 256},
};

// Filter values in the order of PNG filter types 0 to 4, then adaptive; the filter test compares
// the index to each row's filter byte, so the order matters.
constexpr char kFilters[6][5] = {"PGNo", "PGSb", "PGUp", "PGAv", "PGPt", "PGAd"};
// The second value asks for interlaced writing, as the single-pixel test shows.
constexpr char kInterlaces[2][5] = {"PGIN", "PGIA"};

// The sample libpng decodes for a host sample: bitmaps store 1 for black, PNG 0.
uint16_t FileSample(const host::Image& image, int plane, SInt32 y, SInt32 x) {
    const UInt32 v = image.sample(plane, y, x);
    // Depth 1 is inverted; every other depth must come back unscaled.
    return uint16_t(image.depth == 1 ? !v : v);
}

// Only the channels libpng reports are compared, channel c against host plane c; the result names
// the first difference or is empty.
std::string Compare(const host::Image& original, const Reference& ref) {
    if (ref.width != uint32_t(original.columns) || ref.height != uint32_t(original.rows)) return "size";
    for (SInt32 y = 0; y < original.rows; ++y)
        for (SInt32 x = 0; x < original.columns; ++x)
            for (int c = 0; c < ref.channels; ++c)
                if (ref.sample(uint32_t(y), uint32_t(x), c) != FileSample(original, c, y, x))
                    return "libpng sample " + std::to_string(x) + "," + std::to_string(y);
    return "";
}

// Mode is not compared; geometry, samples and, for indexed images, the transparent entry and the
// palette are.
std::string CompareHost(const host::Image& original, const host::Image& read) {
    if (read.rows != original.rows || read.columns != original.columns || read.planeCount != original.planeCount ||
        read.depth != original.depth)
        return "geometry";
    for (int p = 0; p < original.planeCount; ++p)
        for (SInt32 y = 0; y < original.rows; ++y)
            for (SInt32 x = 0; x < original.columns; ++x)
                if (read.sample(p, y, x) != original.sample(p, y, x)) return "sample read back";
    if (original.mode != kModeIndexed) return "";
    if (read.transparentIndex != original.transparentIndex) return "transparent entry";
    // The file's palette ends at the last entry a pixel (or the transparent entry) names.
    UInt32 used = original.transparentIndex < 256 ? original.transparentIndex : 0;
    for (SInt32 y = 0; y < original.rows; ++y)
        for (SInt32 x = 0; x < original.columns; ++x) used = std::max(used, original.sample(0, y, x));
    for (UInt32 i = 0; i <= used; ++i)
        if (read.lutRed[i] != original.lutRed[i] || read.lutGreen[i] != original.lutGreen[i] ||
            read.lutBlue[i] != original.lutBlue[i])
            return "palette entry " + std::to_string(i);
    return "";
}

// Every case writes out.png in this directory, replacing the previous file.
class PngWriter : public testing::Test {
protected:
    testsupport::TempDir dir;
};

// 10 kinds × 2 interlaces × 6 filters give 120 saves; 13 by 11 pixels leave partial blocks in
// every Adam7 pass.
TEST_F(PngWriter, EveryKindInterlaceAndFilterReadsBackTheSame) {
    for (const ImageKind& kind : kKinds)
        for (const auto& interlace : kInterlaces)
            for (int filter = 0; filter < 6; ++filter) {
                SCOPED_TRACE(std::string(kind.name) + " " + interlace + " " + kFilters[filter]);
                host::HostEngine engine;
                // A small buffer makes the host hand the writer its rows in several groups.
                engine.knobs().bufferSpace = 2400;  // a few rows per group
                host::Document document;
                document.image = MakeImage(kind, 13, 11);
                const std::string path = dir / "out.png";
                ASSERT_EQ(SavePng(engine, document, {Enum("PGIT", interlace), Enum("PNGf", kFilters[filter])}, path),
                          noErr);
                const auto ref = DecodeWithLibpng(path);
                ASSERT_TRUE(ref);
                EXPECT_EQ(Compare(document.image, *ref), "");
                // Index 5 is adaptive, which may pick a different filter per row, so only fixed
                // filters check every row's byte, pass rows included.
                if (filter < 5) {
                    for (uint8_t type : FilterBytes(ReadFileBytes(path))) ASSERT_EQ(type, filter);
                }
                host::Document back;
                ASSERT_EQ(engine.read(PngPlugin(), path, back), noErr);
                EXPECT_EQ(CompareHost(document.image, back.image), "");
            }
}

TEST_F(PngWriter, ChunksFollowTheImage) {
    struct Case {
        ImageKind kind;
        SInt32 columns;
        std::vector<std::string> chunks;
        uint8_t colourType;
        Bytes transparency;
    };
    // The colour type follows the plane count: two grey planes give 4 and five RGB planes 6 even
    // without an alpha plane; transparent index 3 gives a tRNS up to that entry, and 256 gives
    // none.
    const Case cases[] = {
        {{"rgb 1x1", kModeRGB, 8, 3, 0, 256}, 1, {"IHDR", "pHYs", "IDAT", "IEND"}, 2, {}},
        {{"indexed", kModeIndexed, 8, 1, 0, 3},
         4,
         {"IHDR", "pHYs", "PLTE", "tRNS", "IDAT", "IEND"},
         3,
         {255, 255, 255, 0}},
        {{"indexed opaque", kModeIndexed, 8, 1, 0, 256}, 4, {"IHDR", "pHYs", "PLTE", "IDAT", "IEND"}, 3, {}},
        {{"grey two planes", kModeGrayscale, 8, 2, 0, 256}, 4, {"IHDR", "pHYs", "IDAT", "IEND"}, 4, {}},
        {{"rgb five planes", kModeRGB, 8, 5, 0, 256}, 4, {"IHDR", "pHYs", "IDAT", "IEND"}, 6, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind.name);
        host::HostEngine engine;
        host::Document document;
        document.image = MakeImage(c.kind, c.columns, 1);
        const std::string path = dir / "out.png";
        ASSERT_EQ(SavePng(engine, document, {Enum("PNGf", "PGAd")}, path), noErr);
        const auto chunks = ReadChunks(ReadFileBytes(path));
        std::vector<std::string> types;
        for (const Chunk& chunk : chunks) types.push_back(chunk.type);
        EXPECT_EQ(types, c.chunks);
        // The first chunk is IHDR, whose byte 9 is the colour type; the second is pHYs.
        EXPECT_EQ(chunks[0].data[9], c.colourType);
        EXPECT_EQ(chunks[1].data, (Bytes{0, 0, 11, 19, 0, 0, 11, 19, 1}));  // 2835 pixels per metre at 72 dpi
        for (const Chunk& chunk : chunks)
            if (chunk.type == "tRNS") {
                EXPECT_EQ(chunk.data, c.transparency);
            }
        EXPECT_TRUE(DecodeWithLibpng(path));
    }
}

TEST_F(PngWriter, IndexedRowsTakeTheFewestBitsAndThePaletteEndsAtTheLastEntryNamed) {
    struct Case {
        UInt32 entries;  // the rows name 0 … entries - 1
        UInt32 transparentIndex;
        int interlace;  // index into kInterlaces
        uint8_t bitDepth;
        uint32_t paletteEntries;
    };
    // Bit depth is the fewest of 1, 2, 4 or 8 bits that hold the highest pixel index and the
    // transparent index; e.g. entries 2 with transparent 9 need 4 bits and a ten-entry palette,
    // while the interlaced case keeps 8 bits for 3 entries.
    const Case cases[] = {
        {1, 256, 0, 1, 1}, {2, 256, 0, 1, 2},   {3, 256, 0, 2, 3},   {4, 256, 0, 2, 4},
        {5, 256, 0, 4, 5}, {16, 256, 0, 4, 16}, {17, 256, 0, 8, 17}, {256, 256, 0, 8, 256},
        {2, 9, 0, 4, 10},  {3, 1, 0, 2, 3},     {3, 256, 1, 8, 3},
    };
    for (const Case& c : cases) {
        // 1, 7 and 9 columns put the row end at different bit positions within a packed byte.
        for (SInt32 columns : {1, 7, 9}) {
            SCOPED_TRACE(std::to_string(c.entries) + " entries, transparent " + std::to_string(c.transparentIndex) +
                         " " + kInterlaces[c.interlace] + ", " + std::to_string(columns) + " columns");
            host::HostEngine engine;
            engine.knobs().bufferSpace = 600;  // a few rows per group
            host::Document document;
            document.image = MakeImage({"indexed", kModeIndexed, 8, 1, 0, c.transparentIndex}, columns, 6);
            for (SInt32 y = 0; y < 6; ++y)
                for (SInt32 x = 0; x < columns; ++x)
                    document.image.setSample(0, y, x, UInt32(x * 5 + y * 3) % c.entries);
            document.image.setSample(0, 5, 0, c.entries - 1);  // the last entry is named
            const std::string path = dir / "out.png";
            ASSERT_EQ(SavePng(engine, document, {Enum("PGIT", kInterlaces[c.interlace]), Enum("PNGf", "PGAd")}, path),
                      noErr);
            const auto chunks = ReadChunks(ReadFileBytes(path));
            EXPECT_EQ(chunks[0].data[8], c.bitDepth);
            for (const Chunk& chunk : chunks)
                if (chunk.type == "PLTE") {
                    EXPECT_EQ(chunk.data.size(), 3 * c.paletteEntries);
                }
            const auto ref = DecodeWithLibpng(path);
            ASSERT_TRUE(ref);
            EXPECT_EQ(Compare(document.image, *ref), "");
            host::Document back;
            ASSERT_EQ(engine.read(PngPlugin(), path, back), noErr);
            EXPECT_EQ(CompareHost(document.image, back.image), "");
        }
    }
}

TEST_F(PngWriter, ProfileAndResolutionSurviveARoundTrip) {
    host::HostEngine engine;
    host::Document document;
    document.image = MakeImage({"rgb", kModeRGB, 8, 3, 0, 256}, 5, 5);
    document.image.iccProfile = std::string(3000, 'p') + "profile end";
    // Resolution is 16.16 fixed point.
    document.image.hResolution = 300 << 16;
    document.image.vResolution = 150 << 16;
    const std::string path = dir / "out.png";
    ASSERT_EQ(SavePng(engine, document, {}, path), noErr);
    host::Document back;
    ASSERT_EQ(engine.read(PngPlugin(), path, back), noErr);
    EXPECT_EQ(back.image.iccProfile, document.image.iccProfile);
    // The file holds whole pixels per metre, a step of 0.0254 dpi.
    EXPECT_NEAR(back.image.hResolution / 65536.0, 300.0, 0.0254);
    EXPECT_NEAR(back.image.vResolution / 65536.0, 150.0, 0.0254);
}

TEST_F(PngWriter, WideImagesUseTheWideGeometry) {
    for (const auto& interlace : kInterlaces) {
        SCOPED_TRACE(interlace);
        host::HostEngine engine;
        engine.knobs().wideGeometry = true;
        host::Document document;
        // 33000 columns are more than a signed 16-bit count holds.
        document.image = MakeImage({"rgb", kModeRGB, 8, 3, 0, 256}, 33000, 1);
        const std::string path = dir / "out.png";
        ASSERT_EQ(SavePng(engine, document, {Enum("PGIT", interlace)}, path), noErr);
        const auto ref = DecodeWithLibpng(path);
        ASSERT_TRUE(ref);
        EXPECT_EQ(Compare(document.image, *ref), "");
    }
}

// With every sample 10, Sub gives 10, 10, 10 then zeros, a sum of 30; Paeth without a row above
// predicts from the left and also gives 30, Average gives 75 and None and Up 120, so Sub and Paeth
// tie and Sub must be chosen.
TEST_F(PngWriter, AdaptiveFilteringPrefersSubOnTies) {
    host::HostEngine engine;
    host::Document document;
    document.image = MakeImage({"rgb", kModeRGB, 8, 3, 0, 256}, 4, 1);
    for (int p = 0; p < 3; ++p)
        for (SInt32 x = 0; x < 4; ++x) document.image.setSample(p, 0, x, 10);
    const std::string path = dir / "out.png";
    ASSERT_EQ(SavePng(engine, document, {Enum("PNGf", "PGAd")}, path), noErr);
    EXPECT_EQ(FilterBytes(ReadFileBytes(path)), (std::vector<uint8_t>{1}));
}

// In a 1 by 1 interlaced image only the first pass has a pixel, so the data is one filter byte and
// one sample.
TEST_F(PngWriter, InterlacedSinglePixelHasOnlyTheFirstPass) {
    host::HostEngine engine;
    host::Document document;
    document.image = MakeImage({"grey", kModeGrayscale, 8, 1, 0, 256}, 1, 1);
    const std::string path = dir / "out.png";
    ASSERT_EQ(SavePng(engine, document, {Enum("PGIT", "PGIA"), Enum("PNGf", "PGNo")}, path), noErr);
    const Bytes data = InflateImageData(ReadChunks(ReadFileBytes(path)));
    EXPECT_EQ(data, (Bytes{0, uint8_t(document.image.sample(0, 0, 0))}));
}

// 4 planes × 30 × 20 = 2400 bytes, one per sample though the depth is 16, plus 6144.
TEST_F(PngWriter, EstimateCountsOneByteASample) {
    host::HostEngine engine;
    host::Document document;
    document.image = MakeImage({"rgba 16", kModeRGB, 16, 4, 3, 256}, 30, 20);
    SInt32 minimum = 0, maximum = 0;
    ASSERT_EQ(engine.estimate(PngPlugin(), document, &minimum, &maximum), noErr);
    EXPECT_EQ(minimum, 4 * 30 * 20 + 6144);
    EXPECT_EQ(maximum, minimum);
}

TEST_F(PngWriter, FailuresReachTheHost) {
    struct Case {
        const char* name;
        ImageKind kind;
        std::optional<int> abortAfterRows;
        std::optional<SInt32> failFileIOAt;
        OSErr expected;
        int failBufferAllocation = 0;
    };
    // Unsupported layouts fail in options or write with errFormatUnsupported; a cancel after five
    // rows, a failing file write at 100 and a failed buffer allocation each give their own code.
    const Case cases[] = {
        {"mode without a colour type", {"cmyk", 4, 8, 4, 0, 256}, {}, {}, errFormatUnsupported},
        {"rgb with two planes", {"rgb", kModeRGB, 8, 2, 0, 256}, {}, {}, errFormatUnsupported},
        {"grey of 4 bits", {"grey", kModeGrayscale, 4, 1, 0, 256}, {}, {}, errFormatUnsupported},
        {"stopped by the user", {"rgb", kModeRGB, 8, 3, 0, 256}, 5, {}, userCanceledErr},
        {"disk full", {"rgb", kModeRGB, 8, 3, 0, 256}, {}, 100, ioErr},
        {"no row buffer", {"rgb", kModeRGB, 8, 3, 0, 256}, {}, {}, errFormatDamaged, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::HostEngine engine;
        engine.knobs().abortAfterRows = c.abortAfterRows;
        engine.knobs().failFileIOAt = c.failFileIOAt;
        engine.knobs().bufferSpace = 4000;
        engine.knobs().failBufferAllocation = c.failBufferAllocation;
        host::Document document;
        document.image = MakeImage(c.kind, 64, 64);
        const std::string path = dir / "out.png";
        // An empty descriptor leaves every option at its default; write only runs when options
        // succeed, as in SavePng.
        engine.setScriptParams(host::Descriptor{}, kPlayModeSilent);
        OSErr err = engine.options(PngPlugin(), document);
        if (err == noErr) err = engine.write(PngPlugin(), document, path);
        EXPECT_EQ(err, c.expected);
    }
}

}  // namespace
}  // namespace png::test
