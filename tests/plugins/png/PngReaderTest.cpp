// Reading files made chunk by chunk: malformed ones get the reader's code and never a crash,
// and the chunks around the image reach the host as documented.
#include <gtest/gtest.h>

#include "platform/carbon/MacMemory.h"
#include "plugins/framework/Refusal.h"
#include "plugins/png-format/PngFormat.h"
#include "plugins/png-format/PngMemoryHost.h"
#include "tests/plugins/SelectorOrderChecks.h"
#include "tests/plugins/png/PngTestSupport.h"
#include "tests/support/TempDir.h"

namespace png::test {
namespace {

// Four grey pixels a row, three rows, unfiltered.
const Bytes kRows = {0, 10, 20, 30, 40, 0, 50, 60, 70, 80, 0, 90, 100, 110, 120};

// IHDR for width 4, height 3, depth 8 and colour type 0, the greyscale type in the PNG standard.
// Callers add the chunks that follow.
PngBuilder Grey4x3() {
    PngBuilder b;
    b.ihdr(4, 3, 8, 0);
    return b;
}

// Cuts the file down to its first keep bytes.
Bytes Cut(Bytes bytes, size_t keep) {
    bytes.resize(keep);
    return bytes;
}

class PngReader : public testing::Test {
protected:
    // Writes the bytes to the temporary path and reads them through the given engine, so callers
    // can inspect the document afterwards.
    OSErr Read(const Bytes& file, host::HostEngine& engine, host::Document& document) {
        WriteFileBytes(path, file);
        return engine.read(PngPlugin(), path, document);
    }
    // Uses a fresh engine and document for cases where only the returned code matters.
    OSErr Read(const Bytes& file) {
        host::HostEngine engine;
        host::Document document;
        return Read(file, engine, document);
    }
    testsupport::TempDir dir;
    const std::string path = dir / "in.png";
};

// Every file here must be answered with errFormatDamaged. None may read or crash.
TEST_F(PngReader, MalformedFilesAreRefused) {
    const Bytes valid = Grey4x3().idat(kRows).iend().bytes();
    Bytes longChunk = valid;
    // The 8-byte signature plus the IHDR chunk (4 length, 4 type, 13 data, 4 CRC) ends at byte 33.
    // Bytes 33 to 36 are therefore the IDAT length, and 33 + 3 is its low byte.
    longChunk[33 + 3] = 0xFF;  // IDAT length far past the end of the file
    Bytes topBit = valid;
    // The top bit of the IDAT length makes it at least 2^31.
    topBit[33] = 0x80;
    Bytes ended = kRows;
    ended.resize(10);  // the stream ends after two rows and a half
    Bytes corrupt = Deflate(kRows);
    corrupt[3] ^= 0xFF;
    const Bytes stream = Deflate(kRows);
    struct Case {
        const char* name;
        Bytes file;
    };
    // The default engine leaves wide geometry off. ImagesWiderThan16BitsNeedTheWideGeometry turns
    // it on and reads a file with the same 40000 width.
    const Case cases[] = {
        {"seven bytes", Cut(valid, 7)},
        {"wrong signature",
         [&] {
             Bytes b = valid;
             b[1] = 'Q';
             return b;
         }()},
        {"first chunk not IHDR",
         PngBuilder().chunk("gAMA", BigEndian(45455)).ihdr(4, 3, 8, 0).idat(kRows).iend().bytes()},
        {"IHDR of 12 bytes", PngBuilder().chunk("IHDR", Bytes(12, 1)).idat(kRows).iend().bytes()},
        {"width 0", PngBuilder().ihdr(0, 3, 8, 0).idat(kRows).iend().bytes()},
        {"width beyond 16 bits", PngBuilder().ihdr(40000, 1, 8, 0).idat(kRows).iend().bytes()},
        {"huge width and height", PngBuilder().ihdr(0x7FFFFFFF, 0x7FFFFFFF, 8, 0).idat(kRows).iend().bytes()},
        {"bit depth 3", PngBuilder().ihdr(4, 3, 3, 0).idat(kRows).iend().bytes()},
        {"RGB of 4 bits", PngBuilder().ihdr(4, 3, 4, 2).idat(kRows).iend().bytes()},
        {"palette of 16 bits", PngBuilder().ihdr(4, 3, 16, 3).idat(kRows).iend().bytes()},
        {"palette with alpha", PngBuilder().ihdr(4, 3, 8, 7).idat(kRows).iend().bytes()},
        {"interlace method 2", PngBuilder().ihdr(4, 3, 8, 0, 2).idat(kRows).iend().bytes()},
        {"chunk length with the top bit", topBit},
        {"chunk length past the file", longChunk},
        {"truncated in IHDR", Cut(valid, 20)},
        {"truncated in the image data", Cut(valid, valid.size() - 20)},
        {"no image data", Grey4x3().iend().bytes()},
        {"no IEND and nothing after IHDR", Grey4x3().bytes()},
        {"stream ends early", Grey4x3().chunk("IDAT", Deflate(ended)).iend().bytes()},
        {"corrupt stream", Grey4x3().chunk("IDAT", corrupt).iend().bytes()},
        {"text between image data", Grey4x3()
                                        .chunk("IDAT", Cut(stream, 5))
                                        .chunk("tEXt", {'a', 0, 'b'})
                                        .chunk("IDAT", Bytes(stream.begin() + 5, stream.end()))
                                        .iend()
                                        .bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs with a fresh engine and document, so no state carries from one file to
        // the next.
        EXPECT_EQ(Read(c.file), errFormatDamaged);
    }
}

// Damaged files that answer the same code are told apart by the check that names itself.
TEST(PngRefusal, EachDamagedFileNamesTheCheckThatRefusedIt) {
    const Bytes valid = Grey4x3().idat(kRows).iend().bytes();
    Bytes topBit = valid;
    topBit[33] = 0x80;
    Bytes badSignature = valid;
    badSignature[1] = 'Q';
    const Bytes stream = Deflate(kRows);
    // These cases decode without a host, and several end right after the header because the
    // refusal comes before any image data is read.
    const struct {
        const char* name;
        Bytes file;
        const char* reason;
    } cases[] = {
        {"seven bytes", Cut(valid, 7), "file shorter than the signature"},
        {"wrong signature", badSignature, "no PNG signature"},
        {"first chunk not IHDR", PngBuilder().chunk("gAMA", BigEndian(45455)).ihdr(4, 3, 8, 0).bytes(),
         "first chunk not a 13-byte IHDR"},
        {"IHDR of 12 bytes", PngBuilder().chunk("IHDR", Bytes(12, 1)).bytes(), "first chunk not a 13-byte IHDR"},
        {"IHDR past the end", Cut(valid, 20), "chunk past the end of the file"},
        {"width 0", PngBuilder().ihdr(0, 3, 8, 0).idat(kRows).iend().bytes(), "width outside 1 to 2147483647"},
        {"height 2^31", PngBuilder().ihdr(4, 0x80000000u, 8, 0).idat(kRows).iend().bytes(),
         "height outside 1 to 2147483647"},
        {"bit depth 3", PngBuilder().ihdr(4, 3, 3, 0).idat(kRows).iend().bytes(),
         "bit depth the colour type does not allow"},
        {"palette of 16 bits", PngBuilder().ihdr(4, 3, 16, 3).idat(kRows).iend().bytes(),
         "bit depth the colour type does not allow"},
        {"palette with alpha", PngBuilder().ihdr(4, 3, 8, 7).idat(kRows).iend().bytes(), "unknown colour type"},
        {"interlace method 2", PngBuilder().ihdr(4, 3, 8, 0, 2).idat(kRows).iend().bytes(), "unknown interlace method"},
        {"chunk length with the top bit", topBit, "chunk past the end of the file"},
        {"rows of 2^31 bytes", PngBuilder().ihdr(0x7FFFFFFF, 1, 16, 6).idat(kRows).iend().bytes(),
         "row of more than 1 GiB"},
        {"no image data", Grey4x3().iend().bytes(), "image end before any image data"},
        {"text between image data",
         Grey4x3()
             .chunk("IDAT", Cut(stream, 5))
             .chunk("tEXt", {'a', 0, 'b'})
             .chunk("IDAT", Bytes(stream.begin() + 5, stream.end()))
             .iend()
             .bytes(),
         "another chunk between image data chunks"},
    };
    for (const auto& c : cases) {
        // Clearing the last reason stops a case that refuses without naming a check from passing
        // on the text left by the case before it.
        plugin::ForgetRefusal();
        // "rows of 2^31 bytes" has width 0x7FFFFFFF at 8 bytes a pixel (16-bit RGBA), about 16 GiB
        // a row, far past the 1 GiB limit it names.
        EXPECT_EQ(DecodePng(c.file).result, errFormatDamaged) << c.name;
        EXPECT_STREQ(plugin::LastRefusal(), c.reason) << c.name;
    }
}

// Each of these files must read to the same 4 x 3 pixels. That covers an IHDR with a bad CRC,
// image data split over empty chunks, a stream with an extra row, and unknown chunks before and
// after the data.
TEST_F(PngReader, OddButSoundFilesRead) {
    Bytes extra = kRows;
    extra.insert(extra.end(), {0, 1, 2, 3, 4});  // a fourth row the header does not count
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"plain", Grey4x3().idat(kRows).iend().bytes()},
        {"wrong CRC",
         PngBuilder().badCrcChunk("IHDR", Bytes{0, 0, 0, 4, 0, 0, 0, 3, 8, 0, 0, 0, 0}).idat(kRows).iend().bytes()},
        {"image data split with empty chunks", Grey4x3().idat(kRows, 3).iend().bytes()},
        {"stream runs long", Grey4x3().chunk("IDAT", Deflate(extra)).iend().bytes()},
        {"unknown chunks", Grey4x3().chunk("zzZz", Bytes(100, 7)).idat(kRows).chunk("aaAa", {}).iend().bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::HostEngine engine;
        host::Document document;
        ASSERT_EQ(Read(c.file, engine, document), noErr);
        ASSERT_EQ(document.image.rows, 3);
        // Each row in kRows is 5 bytes with the filter byte first. Pixel (y=1, x=2) is therefore
        // index 1 x 5 + 1 + 2 = 8, which holds 70.
        for (SInt32 y = 0; y < 3; ++y)
            for (SInt32 x = 0; x < 4; ++x)
                EXPECT_EQ(document.image.sample(0, y, x), kRows[size_t(y) * 5 + 1 + size_t(x)]);
    }
}

// 16 palette entries of (i, 2i, 3i), then a second PLTE and a tRNS whose third entry is 0. The
// 4-bit rows hold indices 0, 1, 2, 3 and 4, 5, 6, 15.
TEST_F(PngReader, PaletteAndTransparency) {
    Bytes palette;
    for (int i = 0; i < 16; ++i) palette.insert(palette.end(), {uint8_t(i), uint8_t(i * 2), uint8_t(i * 3)});
    const Bytes rows = {0, 0x01, 0x23, 0, 0x45, 0x6F};  // 4-bit indices, 4 x 2
    const Bytes file = PngBuilder()
                           .ihdr(4, 2, 4, 3)
                           .chunk("PLTE", palette)
                           .chunk("PLTE", Bytes(48, 0xEE))
                           .chunk("tRNS", {255, 255, 0})
                           .idat(rows)
                           .iend()
                           .bytes();
    host::HostEngine engine;
    host::Document document;
    ASSERT_EQ(Read(file, engine, document), noErr);
    EXPECT_EQ(document.image.mode, kModeIndexed);
    // Palette entries 0 and 1 have alpha 255 and entry 2 has 0, so index 2 is the transparent one.
    EXPECT_EQ(document.image.transparentIndex, 2u);
    EXPECT_EQ(document.image.lutGreen[15], 30);  // the second palette is passed over
    // The palette has only 16 entries, so entry 16 of the table is left at 0.
    EXPECT_EQ(document.image.lutBlue[16], 0);
    EXPECT_EQ(document.image.sample(0, 1, 3), 15u);
    EXPECT_EQ(document.image.sample(0, 0, 2), 2u);
}

// tRNS beyond one fully transparent palette entry: soft palette alphas, several clear entries
// and colour keys give an alpha plane with the exact values, as libpng's and Pillow's readings
// show them. One row of two pixels (interlaced: the same pixels through Adam7).
TEST_F(PngReader, TransparencyBecomesAnAlphaPlane) {
    struct Case {
        const char* name;
        uint8_t depth, colourType, interlace;
        Bytes trns, row;  // row: the filter byte, then the samples
        UInt16 mode;
        std::vector<UInt32> samples;  // both pixels, plane by plane
    };
    // Entry 0 is red, entry 1 blue and entry 2 grey 9. Each case expects the colour samples
    // followed by alpha, one pixel after the other.
    const Bytes palette = {255, 0, 0, 0, 0, 255, 9, 9, 9};
    // Example, 4-bit grey key: tRNS holds the 16-bit key 3, and the row byte 0x35 holds pixels 3
    // and 5. Scaled by 17 they become 51 and 85, and only the pixel equal to the key gets alpha 0.
    const Case cases[] = {
        {"soft palette alpha", 8, 3, 0, {128, 255}, {0, 0, 1}, kModeRGB, {255, 0, 0, 128, 0, 0, 255, 255}},
        {"two clear entries", 8, 3, 0, {0, 0}, {0, 0, 2}, kModeRGB, {255, 0, 0, 0, 9, 9, 9, 255}},
        {"2-bit indices", 2, 3, 0, {255, 60}, {0, 0x40}, kModeRGB, {0, 0, 255, 60, 255, 0, 0, 255}},
        {"1-bit grey key", 1, 0, 0, {0, 1}, {0, 0x80}, kModeGrayscale, {255, 0, 0, 255}},
        {"4-bit grey key", 4, 0, 0, {0, 3}, {0, 0x35}, kModeGrayscale, {51, 0, 85, 255}},
        {"8-bit grey key", 8, 0, 0, {0, 7}, {0, 7, 8}, kModeGrayscale, {7, 0, 8, 255}},
        {"16-bit grey key", 16, 0, 0, {1, 2}, {0, 1, 2, 1, 3}, kModeGray16, {0x0102, 0, 0x0103, 65535}},
        {"RGB key", 8, 2, 0, {0, 1, 0, 2, 0, 3}, {0, 1, 2, 3, 1, 2, 4}, kModeRGB, {1, 2, 3, 0, 1, 2, 4, 255}},
        {"16-bit RGB key",
         16,
         2,
         0,
         {0, 1, 0, 2, 0, 3},
         {0, 0, 1, 0, 2, 0, 3, 0, 1, 0, 2, 0, 4},
         kModeRGB48,
         {1, 2, 3, 0, 1, 2, 4, 65535}},
        {"interlaced grey key", 8, 0, 1, {0, 7}, {0, 7, 0, 8}, kModeGrayscale, {7, 0, 8, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PngBuilder builder;
        builder.ihdr(2, 1, c.depth, c.colourType, c.interlace);
        // Only palette images get the three-entry PLTE.
        if (c.colourType == 3) builder.chunk("PLTE", palette);
        const Bytes file = builder.chunk("tRNS", c.trns).idat(c.row).iend().bytes();
        host::HostEngine engine;
        host::Document document;
        ASSERT_EQ(Read(file, engine, document), noErr);
        EXPECT_EQ(document.image.mode, c.mode);
        const int planes = document.image.planeCount;
        // Two pixels, so the expectation lists every plane twice.
        ASSERT_EQ(size_t(planes) * 2, c.samples.size());
        // The alpha plane is expected to be the last plane.
        EXPECT_EQ(document.image.alphaPlane, planes - 1);
        for (int x = 0; x < 2; ++x)
            for (int p = 0; p < planes; ++p)
                EXPECT_EQ(document.image.sample(p, 0, x), c.samples[size_t(x * planes + p)]) << x << " " << p;
    }
}

// A row of one pixel under 8 bits is one byte in the file and in the host, but its sample is the
// byte's high bits, as in any wider row; the bits past the pixel are set to show they are ignored.
TEST_F(PngReader, OnePixelWideRowsOfPackedSamples) {
    Bytes palette;
    for (int i = 0; i < 16; ++i) palette.insert(palette.end(), {uint8_t(i * 16), 0, 0});
    for (uint8_t colourType : {uint8_t(0), uint8_t(3)}) {
        for (uint8_t depth : {uint8_t(1), uint8_t(2), uint8_t(4)}) {
            for (uint8_t interlace : {uint8_t(0), uint8_t(1)}) {
                SCOPED_TRACE(testing::Message() << "colour type " << int(colourType) << ", depth " << int(depth)
                                                << (interlace ? ", Adam7" : ""));
                // The largest sample at this depth: 1, 3 or 15.
                const int top = (1 << depth) - 1;
                // The third row takes 2 when the depth allows it, so rows hold the maximum, zero
                // and a middle value.
                const int values[3] = {top, 0, top > 1 ? 2 : 1};
                // Puts the value in the byte's high bits and sets every bit below it. Depth 2 and
                // value 2 give (2 << 6) | 63 = 191.
                const auto packed = [&](int v) { return uint8_t((v << (8 - depth)) | ((1 << (8 - depth)) - 1)); };
                // Adam7 keeps rows 0, 2 and 1 of a one-column image in passes 1, 5 and 7.
                const int order[3] = {0, interlace ? 2 : 1, interlace ? 1 : 2};
                Bytes rows;
                // Each stored row is filter byte 0 followed by one packed byte, written in the
                // order the passes or plain rows expect.
                for (int y : order) rows.insert(rows.end(), {0, packed(values[y])});
                PngBuilder builder;
                builder.ihdr(1, 3, depth, colourType, interlace);
                if (colourType == 3) builder.chunk("PLTE", palette);
                host::HostEngine engine;
                host::Document document;
                ASSERT_EQ(Read(builder.idat(rows).iend().bytes(), engine, document), noErr);
                for (SInt32 y = 0; y < 3; ++y) {
                    const int v = values[y];
                    // Palette images keep the index. 1-bit grey expects 1 for value 0 and 0 for
                    // value 1. Other grey depths scale to 0 to 255, so depth 2 with value 2 gives
                    // 170.
                    const UInt32 expected = colourType == 3 ? UInt32(v)
                                            : depth == 1    ? UInt32(v == 0)
                                                            : UInt32(v * 255 / top);
                    EXPECT_EQ(document.image.sample(0, y, 0), expected) << "row " << y;
                }
            }
        }
    }
}

TEST_F(PngReader, PhysicalSize) {
    struct Case {
        Bytes data;
        UInt32 resolution;
    };
    // The first two fields are 4-byte big-endian pixels per unit, here 2835, and the ninth byte is
    // the unit. Resolution is in 16.16 fixed point, so 72 << 16 is 72 dpi.
    const Case cases[] = {
        {{0, 0, 11, 19, 0, 0, 11, 19, 1}, 4719182},   // 2835 pixels per metre: 72.009 dpi
        {{0, 0, 11, 19, 0, 0, 11, 19, 0}, 72 << 16},  // no unit: the default stays
        {{0, 0, 11, 19}, 72 << 16},                   // too short to hold one
    };
    for (const Case& c : cases) {
        host::HostEngine engine;
        host::Document document;
        ASSERT_EQ(Read(Grey4x3().chunk("pHYs", c.data).idat(kRows).iend().bytes(), engine, document), noErr);
        EXPECT_EQ(document.image.hResolution, c.resolution);
        EXPECT_EQ(document.image.vResolution, c.resolution);
    }
}

TEST_F(PngReader, CopyrightTextBecomesTheCaption) {
    // Builds keyword, NUL, then length letters cycling from a to z.
    const auto text = [](const std::string& keyword, size_t length) {
        Bytes data(keyword.begin(), keyword.end());
        data.push_back(0);
        for (size_t i = 0; i < length; ++i) data.push_back(uint8_t('a' + i % 26));
        return data;
    };
    const OSType creator = FourCC("QRZ7");
    struct Case {
        const char* keyword;
        size_t captionLength;  // 0: no caption
    };
    const Case cases[] = {{"Copyright", 140}, {"Copyrights", 0}, {"Author", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword);
        host::HostEngine engine;
        host::Document document;
        ASSERT_EQ(Read(Grey4x3().chunk("tEXt", text(c.keyword, 200)).idat(kRows).iend().bytes(), engine, document),
                  noErr);
        const auto caption = document.properties.find({creator, FourCC("capt"), 0});
        if (c.captionLength == 0) {
            EXPECT_EQ(caption, document.properties.end());
            continue;
        }
        ASSERT_NE(caption, document.properties.end());
        const std::string& block = caption->second.complexValue;
        // 200 letters of text give a 140-byte block: 12 fixed bytes, then 128 bytes of the text.
        ASSERT_EQ(block.size(), c.captionLength);
        EXPECT_EQ(block.substr(0, 12), std::string("\x1c\x02\x00\x00\x02\x00\x02\x1c\x02\x74\x00\x80", 12));
        EXPECT_EQ(block.substr(12, 3), "abc");
        EXPECT_EQ((document.properties[{creator, FourCC("cpyr"), 0}].simpleValue), 1);
    }
}

// The unknown mkTS chunk makes the reader show a notice. The notice's first item reads the file,
// the second declines with errFormatDeclined, and with notices suppressed no click is needed.
TEST_F(PngReader, NoticeChunkAsksTheUser) {
    const Bytes file = Grey4x3().chunk("mkTS", {1, 2, 3}).idat(kRows).iend().bytes();
    struct Case {
        const char* name;
        bool suppress;
        const char* script;
        OSErr expected;
    };
    const Case cases[] = {
        {"accepted", false, "click-item 1\n", noErr},
        {"declined", false, "click-item 2\n", errFormatDeclined},
        {"notices suppressed", true, "", noErr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::HostEngine engine;
        engine.knobs().suppressNotices = c.suppress;
        std::string error;
        // The scripts here are expected to parse, so the result is dereferenced without a check.
        engine.setDialogScript(*host::ParseDialogScript(c.script, &error));
        host::Document document;
        EXPECT_EQ(Read(file, engine, document), c.expected);
    }
}

TEST_F(PngReader, ImagesWiderThan16BitsNeedTheWideGeometry) {
    // The row is filter byte 0 plus 40000 samples, so index 40000 is column 39999.
    Bytes row(40001, 0);
    row[40000] = 99;
    const Bytes file = PngBuilder().ihdr(40000, 1, 8, 0).idat(row).iend().bytes();
    host::HostEngine engine;
    engine.knobs().wideGeometry = true;
    host::Document document;
    ASSERT_EQ(Read(file, engine, document), noErr);
    EXPECT_EQ(document.image.columns, 40000);
    EXPECT_EQ(document.image.sample(0, 0, 39999), 99u);
    // Records that the read used the wide geometry.
    EXPECT_EQ(engine.block().wideGeometryUsed, 1u);
}

// Writes a 300 x 200 RGB image, then reads it back under different buffer space, stop, width and
// allocation settings.
TEST_F(PngReader, LargeImagesReadInGroupsAndStopOnRequest) {
    host::HostEngine engine;
    host::Document document;
    document.image = MakeImage({"rgb", kModeRGB, 8, 3, 0, 256}, 300, 200);
    const std::string written = dir / "big.png";
    ASSERT_EQ(SavePng(engine, document, {Enum("PNGf", "PGAd")}, written), noErr);
    const Bytes file = ReadFileBytes(written);
    struct Case {
        const char* name;
        SInt32 bufferSpace;
        std::optional<int> abortAfterRows;
        bool wide;
        OSErr expected;
        int failBufferAllocation = 0;
    };
    const Case cases[] = {
        {"one row a group", 4000, {}, false, noErr},
        {"many rows a group", 200000, {}, true, noErr},
        {"stopped", 200000, 50, false, userCanceledErr},
        {"no compressed-data buffer", 200000, {}, false, errFormatDamaged, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::HostEngine reader;
        reader.knobs().bufferSpace = c.bufferSpace;
        reader.knobs().abortAfterRows = c.abortAfterRows;
        reader.knobs().wideGeometry = c.wide;
        reader.knobs().failBufferAllocation = c.failBufferAllocation;
        host::Document back;
        ASSERT_EQ(Read(file, reader, back), c.expected);
        if (c.expected != noErr) continue;
        // A row is 300 x 3 = 900 bytes. Only the 4000-byte space is expected to need 200 or more
        // exchanges, and the 200000-byte space fewer.
        EXPECT_EQ(reader.log().exchanges >= 200, c.bufferSpace == 4000);
        // Plane 1 is checked on every 7th row and 11th column against the image that was saved.
        for (SInt32 y = 0; y < 200; y += 7)
            for (SInt32 x = 0; x < 300; x += 11) ASSERT_EQ(back.image.sample(1, y, x), document.image.sample(1, y, x));
    }
}

TEST_F(PngReader, SelectorsOutOfOrderAreRefused) {
    plugintest::ExpectOutOfOrderSelectorsRefused(PngPlugin(), errFormatDamaged);
}

// Inputs once read wrong: each reads, to the pixels libpng gives.
TEST_F(PngReader, RegressionFilesReadAsLibpngReadsThem) {
    // Each regression file must be refused exactly when MustBeRefused says so. A file that reads
    // must match the reference RGBA decode, and -1 means no colour differs.
    for (const std::string& path : plugintest::RegressionFiles(ZELVAN_SOURCE_DIR "/tests/plugins/png/regressions")) {
        host::HostEngine engine;
        host::Document document;
        const OSErr err = engine.read(PngPlugin(), path, document);
        EXPECT_EQ(err != noErr, plugintest::MustBeRefused(path)) << path << ": " << err;
        if (err != noErr) continue;
        const std::optional<plugintest::Rgba> reference = plugintest::DecodePngToRgba(path);
        ASSERT_TRUE(reference) << path;
        EXPECT_EQ(plugintest::FirstColourDifference(plugintest::Colours(document.image), *reference), -1) << path;
    }
}

}  // namespace
}  // namespace png::test
