// Writing: every layout and form read back by our reader and by ImageMagick, the palette kept,
// the run-length codes, the bit-field packing, the headers and the size estimate.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "plugins/bmp-format/BmpHeader.h"
#include "plugins/bmp-format/BmpOptions.h"
#include "plugins/bmp-format/BmpWriter.h"
#include "tests/plugins/bmp/BmpTestSupport.h"

namespace bmp::test {
namespace {

// Odd sizes exercise row padding and the odd run-length-4 ends; the picture mixes long runs,
// short literals, zero spans and empty rows so that every encoder path runs.
uint8_t Sample(int x, int y, int channel) {
    if (y % 7 == 3) return 0;                                 // empty rows
    if (x < 5 + y % 4) return 0;                              // zero spans at the start
    if (x > 20 && x < 29) return uint8_t(40 + 60 * channel);  // runs
    // Elsewhere the value mixes x, y and the channel, and the x*y xor breaks up repeats: at x 30,
    // y 0, channel 0 it is 1110, which the uint8_t cast keeps as 86.
    return uint8_t((x * 37 + y * 11 + channel * 71) ^ (x * y));
}

// Builds a test image of the given mode. Bitmap pixels are packed one bit each, indexed pixels
// take one byte in 0..11, and other modes interleave `planes` bytes per pixel. The default size is
// 37 by 23.
HostImage MakeImage(uint16_t mode, int planes, int width = 37, int height = 23) {
    HostImage image;
    image.mode = mode;
    image.columns = width;
    image.rows = height;
    image.planeCount = planes;
    // Mode, columns and planes are set first because the buffer is sized by rowBytes(). It starts
    // zeroed so the bitmap branch can OR its bits in.
    image.pixels.assign(size_t(image.rowBytes()) * size_t(height), 0);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = image.pixels.data() + y * image.rowBytes();
        for (int x = 0; x < width; ++x) {
            if (mode == kModeBitmap) {
                // Bits run from the high end of each byte: x 9 lands in byte 1 at bit 6.
                row[x / 8] |= uint8_t((Sample(x, y, 0) & 1) << (7 - x % 8));
            } else if (mode == kModeIndexed) {
                // Indices stay in 0..11, the entries the palette below fills.
                row[x] = Sample(x, y, 0) % 12;
            } else {
                for (int c = 0; c < planes; ++c) row[x * planes + c] = Sample(x, y, c);
            }
        }
    }
    // A bitmap only needs entry 0 set, and it returns before the 12-entry palette is written.
    if (mode == kModeBitmap) {
        image.lutRed[0] = image.lutGreen[0] = image.lutBlue[0] = 255;  // a clear bit is white
        return image;
    }
    // Twelve entries cover every index MakeImage writes; for example, entry 5 is (100, 190, 25).
    for (int i = 0; i < 12; ++i) {
        image.lutRed[i] = uint8_t(i * 20);
        image.lutGreen[i] = uint8_t(255 - i * 13);
        image.lutBlue[i] = uint8_t(i * i);
    }
    return image;
}

// A channel stored in `bits` bits and scaled back to 8.
uint8_t Quantize(uint8_t v, int bits) {
    // Rounds v to the nearest of 2^bits−1 steps and back. With 5 bits, 200 stores 24 and comes
    // back as 197. With 8 bits every value comes back unchanged. With 1 bit, values below 128 give
    // 0 and the rest give 255.
    const int max = (1 << bits) - 1;
    const int stored = (v * max + 127) / 255;
    return uint8_t((stored * 255 + max / 2) / max);
}

// One writer configuration under test: the image mode and planes it is fed, the options passed to
// EncodeBmp, and the bits each channel keeps in the file. Those bits set the precision at which
// the read-back is judged.
struct Layout {
    const char* name;
    uint16_t mode;
    int planes;
    WriteOptions options;
    int red, green, blue, alpha;  // bits kept per channel; alpha 0: not compared
};

// gtest uses this overload to print the parameter in failure messages, so only the case name
// appears.
void PrintTo(const Layout& l, std::ostream* os) {
    *os << l.name;
}

// The colours the file should give back: each channel of the image's own colours rounded through
// Quantize to the layout's bit count, with alpha set to 255 when the layout keeps none.
Rgba Expected(const HostImage& image, const Layout& l) {
    Rgba out = Colours(image);
    for (size_t i = 0; i < out.pixels.size(); i += 4) {
        if (image.mode == kModeGrayscale && l.options.layout == kLayout4) {
            for (int c = 0; c < 3; ++c) out.pixels[i + c] = uint8_t(17 * (out.pixels[i + c] >> 4));
        }
        out.pixels[i] = Quantize(out.pixels[i], l.red);
        out.pixels[i + 1] = Quantize(out.pixels[i + 1], l.green);
        out.pixels[i + 2] = Quantize(out.pixels[i + 2], l.blue);
        out.pixels[i + 3] = l.alpha ? Quantize(out.pixels[i + 3], l.alpha) : 255;
    }
    return out;
}

// Returns the index of the first pixel whose red, green or blue differ in their top bits[c] bits,
// or −1 if none do. Alpha is skipped, and b must hold at least as many bytes as a. A 5-bit value
// of 24 widened by shifting (192) or by scaling (197) gives 24 either way after the shift by 3.
int64_t FirstStoredDifference(const Rgba& a, const Rgba& b, std::array<int, 3> bits) {
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const size_t c = i % 4;
        if (c < 3 && (a.pixels[i] >> (8 - bits[c])) != (b.pixels[i] >> (8 - bits[c]))) return int64_t(i / 4);
    }
    return -1;
}

class WriteLayout : public testing::TestWithParam<Layout> {};

// Each layout is written and checked for a length that is a multiple of 4 and for the total size
// at offset 2. It is then read back by our decoder and compared fully, and after that by whichever
// outside readers are installed, compared at stored precision.
TEST_P(WriteLayout, ReadsBackTheImageAtItsPrecision) {
    const Layout& l = GetParam();
    const HostImage image = MakeImage(l.mode, l.planes);
    const EncodeResult written = EncodeBmp(image, l.options);
    ASSERT_EQ(written.result, 0);
    EXPECT_EQ(written.file.size() % 4, 0u);
    EXPECT_EQ(plugin::LoadLE32(written.file.data() + 2), written.file.size());
    const DecodeResult read = DecodeBmp(written.file);
    ASSERT_EQ(read.result, 0);
    const Rgba expected = Expected(image, l);
    Rgba ours = Colours(read.image);
    EXPECT_EQ(FirstColourDifference(ours, expected), -1);
    // Alpha is compared only for layouts that keep it, and the first mismatch reports its pixel
    // index.
    if (l.alpha) {
        for (size_t i = 3; i < ours.pixels.size(); i += 4) ASSERT_EQ(ours.pixels[i], expected.pixels[i]) << i / 4;
    }
    // Pillow takes 16-bit bit fields only as 5-5-5 or 5-6-5.
    const bool pillowReads = l.options.layout != kLayoutX444 && l.options.layout != kLayout4444;
    const bool magick = ImageMagickPresent();
    const bool pillow = pillowReads && PillowPresent();
    if (!magick && !pillow) GTEST_SKIP() << "neither ImageMagick (imagemagick) nor Pillow (python3-pil) is installed";
    // Each installed reader runs in turn, and SCOPED_TRACE names it in any failure.
    for (const bool useMagick : {true, false}) {
        if (useMagick ? !magick : !pillow) continue;
        SCOPED_TRACE(useMagick ? "ImageMagick" : "Pillow");
        std::optional<Rgba> theirs = useMagick ? ReadWithImageMagick(written.file, image.columns, image.rows)
                                               : ReadWithPillow(written.file, image.columns, image.rows);
        ASSERT_TRUE(theirs.has_value());
        for (size_t i = 3; i < theirs->pixels.size(); i += 4) theirs->pixels[i] = 255;
        // Readers widen narrow channels differently (shifting or scaling): compare what is stored.
        EXPECT_EQ(FirstStoredDifference(*theirs, expected, {l.red, l.green, l.blue}), -1);
    }
}

// Windows-header options: the third field stays false here, and it is the one Os2 sets.
constexpr WriteOptions Win(uint32_t layout, bool compress = false, bool topDown = false) {
    return {layout, compress, false, topDown};
}
// OS/2-header options, never compressed and always bottom-up.
constexpr WriteOptions Os2(uint32_t layout) {
    return {layout, false, true, false};
}

// Options that would lose colours are not taken: grey of more than 16 levels keeps them only
// at 8 bits, an indexed image needs a depth that holds the entries its pixels use. Two entries
// fit in 1 bit.
TEST(BmpWrite, DepthsThatCannotHoldTheImageAreRefused) {
    // Grey from MakeImage has more than 16 levels, so 4 bits is refused with or without
    // compression. By contrast, 12 used indices at 1 bit ask for other options instead.
    EXPECT_EQ(EncodeBmp(MakeImage(kModeGrayscale, 1), Win(kLayout4)).result, errFormatUnsupported);
    EXPECT_EQ(EncodeBmp(MakeImage(kModeGrayscale, 1), Win(kLayout4, true)).result, errFormatUnsupported);
    EXPECT_EQ(EncodeBmp(MakeImage(kModeIndexed, 1), Win(kLayout1)).result, kOptionsNeeded);
    HostImage many = MakeImage(kModeIndexed, 1);  // 20 entries, 12 used
    // Entries 0..19 get distinct reds, so dropping any of the first 16 would show in the
    // read-back.
    for (int i = 0; i < 20; ++i) many.lutRed[i] = uint8_t(100 + i), many.lutGreen[i] = many.lutBlue[i] = 1;
    const EncodeResult sixteen = EncodeBmp(many, Win(kLayout4));
    ASSERT_EQ(sixteen.result, 0);
    // A 14-byte file header, a 40-byte info header and 16 four-byte entries put the pixels at 118.
    EXPECT_EQ(sixteen.record.dataOffset, 14u + 40u + 16u * 4u);  // the first 16 entries
    EXPECT_EQ(FirstColourDifference(Colours(DecodeBmp(sixteen.file).image), Colours(many)), -1);
    // Shifted by 8, the indices reach 19, beyond what 4 bits can address, so the same layout is
    // now refused.
    for (uint8_t& p : many.pixels) p = uint8_t(p + 8);
    EXPECT_EQ(EncodeBmp(many, Win(kLayout4)).result, errFormatUnsupported);
    HostImage two = MakeImage(kModeIndexed, 1, 9, 3);
    // Only indices 0 and 1 remain; entry 0 becomes (200, 0, 0) and entry 1 (0, 255, 90), against
    // an all-black rest.
    for (uint8_t& p : two.pixels) p &= 1;
    for (int i = 0; i < 256; ++i) two.lutRed[i] = two.lutGreen[i] = two.lutBlue[i] = 0;
    two.lutRed[0] = 200, two.lutBlue[1] = 90, two.lutGreen[1] = 255;
    // Both header kinds must read back as indexed, not as a bitmap, with the same two colours.
    for (const WriteOptions options : {Win(kLayout1), Os2(kLayout1)}) {
        const EncodeResult written = EncodeBmp(two, options);
        ASSERT_EQ(written.result, 0);
        const DecodeResult read = DecodeBmp(written.file);
        ASSERT_EQ(read.result, 0);
        EXPECT_EQ(read.image.mode, kModeIndexed);
        EXPECT_EQ(FirstColourDifference(Colours(read.image), Colours(two)), -1);
    }
}

// Each Layout's bit counts follow its layout: the 16-bit forms keep 5, 5-6-5 or 4 bits per
// channel, and only the rgba forms compare alpha, at 8, 1 or 4 bits.
INSTANTIATE_TEST_SUITE_P(
    All, WriteLayout,
    testing::Values(Layout{"bitmap_1", kModeBitmap, 1, Win(kLayout1), 8, 8, 8, 0},
                    Layout{"bitmap_1_os2", kModeBitmap, 1, Os2(kLayout1), 8, 8, 8, 0},
                    Layout{"grey_8", kModeGrayscale, 1, Win(kLayout8), 8, 8, 8, 0},
                    Layout{"grey_8_rle", kModeGrayscale, 1, Win(kLayout8, true), 8, 8, 8, 0},
                    Layout{"grey_8_os2", kModeGrayscale, 1, Os2(kLayout8), 8, 8, 8, 0},
                    Layout{"indexed_4", kModeIndexed, 1, Win(kLayout4), 8, 8, 8, 0},
                    Layout{"indexed_4_rle", kModeIndexed, 1, Win(kLayout4, true), 8, 8, 8, 0},
                    Layout{"indexed_8", kModeIndexed, 1, Win(kLayout8), 8, 8, 8, 0},
                    Layout{"indexed_8_rle", kModeIndexed, 1, Win(kLayout8, true), 8, 8, 8, 0},
                    Layout{"indexed_8_top_down", kModeIndexed, 1, Win(kLayout8, false, true), 8, 8, 8, 0},
                    Layout{"indexed_4_os2", kModeIndexed, 1, Os2(kLayout4), 8, 8, 8, 0},
                    Layout{"indexed_8_os2", kModeIndexed, 1, Os2(kLayout8), 8, 8, 8, 0},
                    Layout{"rgb_24", kModeRGB, 3, Win(kLayout24), 8, 8, 8, 0},
                    Layout{"rgb_24_top_down", kModeRGB, 3, Win(kLayout24, false, true), 8, 8, 8, 0},
                    Layout{"rgb_24_os2", kModeRGB, 3, Os2(kLayout24), 8, 8, 8, 0},
                    Layout{"rgb_16_555", kModeRGB, 3, Win(kLayout16), 5, 5, 5, 0},
                    Layout{"rgb_16_565", kModeRGB, 3, Win(kLayoutX565), 5, 6, 5, 0},
                    Layout{"rgb_16_444", kModeRGB, 3, Win(kLayoutX444), 4, 4, 4, 0},
                    Layout{"rgb_32_x888", kModeRGB, 3, Win(kLayoutX888), 8, 8, 8, 0},
                    Layout{"rgb_32", kModeRGB, 3, Win(kLayout32), 8, 8, 8, 0},
                    Layout{"rgba_32", kModeRGB, 4, Win(kLayout32), 8, 8, 8, 8},
                    Layout{"rgba_16_1555", kModeRGB, 4, Win(kLayout1555), 5, 5, 5, 1},
                    Layout{"rgba_16_4444", kModeRGB, 4, Win(kLayout4444, false, true), 4, 4, 4, 4}),
    [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// Builds an indexed palette. Entries below `colours` are (10+i, 100, 50), and entries from
// `firstTail` on are grey `tail`. Any entry between the two gets red `tail` with green 100 and
// blue 50.
plugin::ImageDescription PaletteOf(int colours, uint8_t tail, int firstTail) {
    plugin::ImageDescription image{};
    image.imageMode = kModeIndexed;
    for (int i = 0; i < 256; ++i) {
        const bool inTail = i >= firstTail;
        image.lutRed[i] = inTail ? tail : uint8_t(i < colours ? 10 + i : tail);
        image.lutGreen[i] = inTail ? tail : uint8_t(100);
        image.lutBlue[i] = inTail ? tail : uint8_t(50);
    }
    return image;
}

TEST(BmpWrite, PaletteDropsItsTrailingBlackOrWhiteRunButKeepsTheFirstOfEach) {
    struct Case {
        const char* name;
        plugin::ImageDescription image;
        PaletteStats stats;
    };
    plugin::ImageDescription blackAmongColours = PaletteOf(56, 0, 56);
    blackAmongColours.lutRed[7] = blackAmongColours.lutGreen[7] = blackAmongColours.lutBlue[7] = 0;
    plugin::ImageDescription whiteThenBlack = PaletteOf(56, 0, 56);
    whiteThenBlack.lutRed[3] = whiteThenBlack.lutGreen[3] = whiteThenBlack.lutBlue[3] = 255;
    plugin::ImageDescription noRun = PaletteOf(256, 0, 256);
    noRun.lutRed[255] = 77;
    plugin::ImageDescription grey = PaletteOf(56, 0, 56);
    grey.imageMode = kModeGrayscale;
    // Each expectation is {count, firstBlack, firstWhite}. With a black already at 7, all 200
    // trailing blacks go and 56 entries stay. With no earlier black, the run keeps its first
    // entry, 56, giving a count of 57.
    const Case cases[] = {
        {"black at 7, then 200 black", blackAmongColours, {56, 7, 0}},
        {"first black is the run's start", PaletteOf(56, 0, 56), {57, 56, 0}},
        {"white run, no black", PaletteOf(56, 255, 56), {57, 0, 56}},
        {"white at 3, black run", whiteThenBlack, {57, 56, 3}},
        {"last entry neither black nor white", noRun, {256, 0, 0}},
        {"all black keeps one entry", PaletteOf(0, 0, 0), {1, 0, 0}},
        {"not indexed", grey, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const PaletteStats got = ComputePaletteStats(c.image);
        EXPECT_EQ(got.count, c.stats.count) << c.name;
        EXPECT_EQ(got.firstBlack, c.stats.firstBlack) << c.name;
        EXPECT_EQ(got.firstWhite, c.stats.firstWhite) << c.name;
    }
}

// A one-row indexed image whose first `colours` entries get reds of 100+i.
HostImage IndexedRow(std::vector<uint8_t> pixels, int colours) {
    HostImage image;
    image.mode = kModeIndexed;
    image.planeCount = 1;
    image.columns = int32_t(pixels.size());
    image.rows = 1;
    image.pixels = std::move(pixels);
    for (int i = 0; i < colours; ++i) image.lutRed[i] = uint8_t(100 + i);
    return image;  // entries from `colours` on are black
}

// The pixel data and the zero bytes that pad the file to a multiple of 4 (2 here, after the
// 54-byte headers and a palette of whole entries).
std::vector<uint8_t> PixelData(const EncodeResult& written) {
    // Everything from the record's data offset to the end of the file, so the final padding is
    // included.
    return {written.file.begin() + written.record.dataOffset, written.file.end()};
}

TEST(BmpWrite, IndicesOutsideTheKeptPaletteBecomeItsLastOrFirstBlackEntry) {
    // Index 5 is the first black and is kept; 9 and 200 lie outside the six kept entries and are
    // written as 5. The four bytes already fill a row, so only the two file-padding zeros follow.
    const EncodeResult eight = EncodeBmp(IndexedRow({1, 5, 9, 200}, 5), Win(kLayout8));
    ASSERT_EQ(eight.result, 0);
    EXPECT_EQ(eight.record.colorsUsed, 6u);  // five colours and the first black
    EXPECT_EQ(PixelData(eight), (std::vector<uint8_t>{1, 5, 5, 5, 0, 0}));
    // At 4 bits, 20 also becomes 5, packed high nibble first: 1,5 gives 0x15 and 3,4 gives 0x34.
    // The two-byte row pads to four, and then the file's two zeros follow.
    const EncodeResult four = EncodeBmp(IndexedRow({1, 20, 3, 4}, 5), Win(kLayout4));
    ASSERT_EQ(four.result, 0);
    EXPECT_EQ(PixelData(four), (std::vector<uint8_t>{0x15, 0x34, 0, 0, 0, 0}));
}

// Every row is coded whole, zeros as plain runs (readers disagree on moves and on rows that
// end early), and each row after the first begins with the end of the one before.
TEST(BmpWrite, RunLengthRowsAreCodedWholeWithZerosAsRuns) {
    struct Case {
        const char* name;
        bool rle4;
        std::vector<std::vector<uint8_t>> rows;  // file order, bottom row first
        std::vector<uint8_t> codes;
    };
    std::vector<uint8_t> far(120, 0);
    far[100] = far[101] = far[102] = far[103] = 6;
    std::vector<uint8_t> start(120, 0);
    start[0] = 6;
    // In the zeros case the second row opens with 0,0 to end the first, then codes 100 zeros, four
    // 6s and 16 zeros. A 300-zero row splits into 255 and 45 because a count byte holds 255 at
    // most. A three-pixel literal is followed by a zero pad byte. In RLE4, four zeros and two 5s
    // go out as a six-pixel literal of three packed bytes plus a pad, and three zeros go out as
    // runs of 2 and 1.
    const Case cases[] = {
        {"one run", false, {std::vector<uint8_t>(10, 5)}, {10, 5}},
        {"zeros before and after", false, {start, far}, {1, 6, 119, 0, 0, 0, 100, 0, 4, 6, 16, 0}},
        {"a row of zeros", false, {start, std::vector<uint8_t>(300, 0)}, {1, 6, 119, 0, 0, 0, 255, 0, 45, 0}},
        {"literal and run", false, {{1, 2, 3, 4, 4, 4, 4, 4}}, {0, 3, 1, 2, 3, 0, 5, 4}},
        {"RLE4 pairs and an odd last pixel", true, {{0, 0, 0, 0, 5, 5, 0}}, {0, 6, 0x00, 0x00, 0x55, 0, 1, 0x00}},
        {"RLE4 rows of zeros", true, {{0, 0}, {0, 0, 0}}, {2, 0x00, 0, 0, 2, 0x00, 1, 0x00}},
    };
    for (const Case& c : cases) {
        // Fresh globals for each case make the row counter start at zero. It advances after each
        // row, and only later rows begin with the 0,0 that ends the row before.
        BmpGlobals g{};
        std::vector<uint8_t> codes;
        for (const std::vector<uint8_t>& row : c.rows) {
            (c.rle4 ? EncodeRle4Row : EncodeRle8Row)(g, row.data(), int32_t(row.size()), codes);
            ++g.rleRow;
        }
        EXPECT_EQ(codes, c.codes) << c.name;
    }
}

TEST(BmpWrite, RunLengthFileEndsItsLastRowThenTheBitmapAndPads) {
    // Ten 3s make one run, 10,3. The last row closes with 0,1, the end of the bitmap, rather than
    // 0,0, and the last two bytes are file padding.
    const EncodeResult written = EncodeBmp(IndexedRow(std::vector<uint8_t>(10, 3), 5), Win(kLayout8, true));
    ASSERT_EQ(written.result, 0);
    EXPECT_EQ(PixelData(written), (std::vector<uint8_t>{10, 3, 0, 1, 0, 0}));
    EXPECT_EQ(written.file.size() % 4, 0u);
    // Offset 34 holds the image size, which here counts the padding as part of the pixel data.
    EXPECT_EQ(plugin::LoadLE32(written.file.data() + 34), written.file.size() - written.record.dataOffset);
}

TEST(BmpWrite, BitFieldPixelsScaleEachChannelIntoItsMask) {
    struct Case {
        uint32_t layout;
        uint8_t r, g, b, a;
        uint32_t pixel;
    };
    // 0xF81F is red 31<<11 plus blue 31. White in 5-5-5 fills 0x7FFF, and its alpha has no field.
    // In 1-5-5-5, alpha takes bit 15. A value of 17·n in a 4-bit field stores n, which puts alpha
    // 68 in the top nibble of 0x4123. X888 drops alpha 4.
    const Case cases[] = {
        {kLayoutX565, 255, 0, 255, 0, 0xF81F}, {kLayout16, 255, 255, 255, 255, 0x7FFF},
        {kLayout1555, 0, 0, 0, 255, 0x8000},   {kLayout4444, 17, 34, 51, 68, 0x4123},
        {kLayoutX888, 1, 2, 3, 4, 0x00010203},
    };
    for (const Case& c : cases) {
        BmpGlobals g{};
        BmpDocumentRecord r{};
        // ChooseLayout runs before StoreChoices. The masks are then read from the record, and the
        // shifts and maxima from the globals.
        ChooseLayout(g, c.layout);
        StoreChoices(g, r);
        const uint32_t p = PackChannel(c.r, r.redMask, g.redShift, g.redMax) |
                           PackChannel(c.g, r.greenMask, g.greenShift, g.greenMax) |
                           PackChannel(c.b, r.blueMask, g.blueShift, g.blueMax) |
                           PackChannel(c.a, r.alphaMask, g.alphaShift, g.alphaMax);
        EXPECT_EQ(p, c.pixel) << c.layout;
    }
}

TEST(BmpWrite, HeadersCarryRowOrderAndOs2CarriesNoneOfTheWindowsFields) {
    const HostImage image = MakeImage(kModeRGB, 3, 5, 3);
    const EncodeResult topDown = EncodeBmp(image, Win(kLayout24, false, true));
    ASSERT_EQ(topDown.result, 0);
    // Offset 22 is the height, so a top-down file of 3 rows stores −3.
    EXPECT_EQ(int32_t(plugin::LoadLE32(topDown.file.data() + 22)), -3);
    const EncodeResult os2 = EncodeBmp(image, Os2(kLayout24));
    ASSERT_EQ(os2.result, 0);
    // The OS/2 header is 12 bytes long, so 24-bit pixels with no palette start at 14 + 12 = 26.
    EXPECT_EQ(plugin::LoadLE32(os2.file.data() + 14), 12u);
    EXPECT_EQ(plugin::LoadLE32(os2.file.data() + 10), 26u);
    // An OS/2 header asked to store rows top-down, or to compress, is answered with
    // kOptionsNeeded.
    for (WriteOptions unsuitable :
         {WriteOptions{kLayout24, false, true, true}, WriteOptions{kLayout8, true, true, false}}) {
        EXPECT_EQ(EncodeBmp(MakeImage(kModeIndexed, 1), unsuitable).result, kOptionsNeeded);
    }
    // A layout that does not match the image's mode, RGB at 8 bits or indexed at 24, is also sent
    // back for other options.
    EXPECT_EQ(EncodeBmp(image, Win(kLayout8)).result, kOptionsNeeded);
    EXPECT_EQ(EncodeBmp(MakeImage(kModeIndexed, 1), Win(kLayout24)).result, kOptionsNeeded);
}

// Readers refuse a header with no rows or columns as damaged: such images are not written.
TEST(BmpWrite, ImagesWithoutRowsOrColumns) {
    // A height of 0 and a width of 0 both stop the write with kErrNoRowBytes.
    EXPECT_EQ(EncodeBmp(MakeImage(kModeRGB, 3, 5, 0), Win(kLayout24)).result, kErrNoRowBytes);
    EXPECT_EQ(EncodeBmp(MakeImage(kModeRGB, 3, 0, 5), Win(kLayout24)).result, kErrNoRowBytes);
}

TEST(BmpWrite, SizeEstimate) {
    BmpGlobals g{};
    BmpDocumentRecord r{};
    ChooseLayout(g, kLayout24);
    // For 100 by 100 RGB at 24 bits, each row is 300 bytes, already a multiple of 4, so headers
    // and pixels come to 30054. Both estimates expect 56 more than that, 30110.
    StoreChoices(g, r);
    plugin::ImageDescription image{};
    image.imageMode = kModeRGB;
    image.rows = image.columns = 100;
    image.planeCount = 3;
    EXPECT_EQ(EstimateSize(g, r, image), 30110);
    EXPECT_EQ(FinalSizeEstimate(r), 30110);
    ChooseLayout(g, kLayout8);  // unsuitable for RGB: a guess on top of what was there
    StoreChoices(g, r);
    // After switching to 8 bits, the estimate grows by 4 bytes per pixel plus another 56.
    EXPECT_EQ(EstimateSize(g, r, image), 30110 + 100 * 100 * 4 + 56);
    image.rows = image.columns = 30000;  // past 2 GiB: the estimate stops at the largest it holds
    // 30000 squared pixels overflow a 32-bit size, so the estimate is clamped to INT32_MAX.
    EXPECT_EQ(EstimateSize(g, r, image), INT32_MAX);
}

}  // namespace
}  // namespace bmp::test
