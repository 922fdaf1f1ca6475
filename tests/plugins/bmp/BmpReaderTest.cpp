// Reading: the cases the suites do not pin down, on small files built here.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "plugins/bmp-format/BmpHeader.h"
#include "plugins/bmp-format/BmpReader.h"
#include "plugins/framework/Refusal.h"
#include "tests/plugins/bmp/BmpTestSupport.h"

namespace bmp::test {
namespace {

// A Windows file with a 40-byte header (or an OS/2 one), built field by field.
struct FileFields {
    // The defaults give a 4 x 2, 8-bit, uncompressed Windows file. Tests fill these members by
    // position in brace initializers, so reordering them changes what every such initializer
    // means.
    int32_t width = 4;
    int32_t height = 2;
    uint16_t bitCount = 8;
    uint32_t compression = 0;
    uint32_t colorsUsed = 0;
    bool os2 = false;
    std::vector<std::array<uint8_t, 3>> palette;  // blue, green, red
    std::vector<uint8_t> masks;                   // bytes after the header
    // These bytes are written as given after the palette, so row padding and run-length codes are
    // the caller's to supply.
    std::vector<uint8_t> pixels;
    uint32_t headerSize = 40;  // above 40: the masks open the header's rest, padded with zeros
};

// Both helpers write the value low byte first, as BMP fields are stored: Put32(b, 62) appends 62,
// 0, 0, 0.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

// Lays out the 14-byte file header, then the info header, the masks and the palette, then the
// pixels. For the 4 x 2, 8-bit file with two palette entries and 8 pixel bytes used by
// DamagedHeadersAreRefused, that is 40 + 8 = 48 info bytes, a data offset of 62 and a size field
// of 70.
std::vector<uint8_t> Build(const FileFields& s) {
    std::vector<uint8_t> info;
    // The 12-byte OS/2 header stores width and height in 16 bits. It has no compression,
    // resolution or palette-count fields.
    if (s.os2) {
        Put32(info, 12);
        Put16(info, uint16_t(s.width));
        Put16(info, uint16_t(s.height));
        Put16(info, 1);
        Put16(info, s.bitCount);
    } else {
        Put32(info, s.headerSize);
        Put32(info, uint32_t(s.width));
        Put32(info, uint32_t(s.height));
        Put16(info, 1);
        Put16(info, s.bitCount);
        // These are compression, image size 0, 2835 pixels per metre each way, the palette count
        // and important colours 0. With the 16 bytes above, the header comes to 40 bytes.
        for (uint32_t v : {s.compression, 0u, 2835u, 2835u, s.colorsUsed, 0u}) Put32(info, v);
    }
    // With headerSize 40 the masks follow the header as separate bytes. A larger headerSize counts
    // them inside the header, so only zeros are added to reach it; the max keeps any mask bytes
    // from being cut off.
    info.insert(info.end(), s.masks.begin(), s.masks.end());
    if (!s.os2 && s.headerSize > 40) info.resize(std::max<size_t>(info.size(), s.headerSize));
    for (const auto& entry : s.palette) {
        info.insert(info.end(), entry.begin(), entry.end());
        // Windows palette entries take four bytes and OS/2 entries three.
        if (!s.os2) info.push_back(0);
    }
    std::vector<uint8_t> file{'B', 'M'};
    Put32(file, uint32_t(14 + info.size() + s.pixels.size()));
    Put32(file, 0);
    // The data offset points just past the palette, so the pixels start right after it.
    Put32(file, uint32_t(14 + info.size()));
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), s.pixels.begin(), s.pixels.end());
    return file;
}

// Entry i is grey 10 × i, truncated to 8 bits, so from entry 26 on the values wrap (260 becomes
// 4).
std::vector<std::array<uint8_t, 3>> Greys(int count) {
    std::vector<std::array<uint8_t, 3>> palette;
    for (int i = 0; i < count; ++i) palette.push_back({uint8_t(i * 10), uint8_t(i * 10), uint8_t(i * 10)});
    return palette;
}

TEST(BmpRead, RleMoveLeavesSkippedRowsClearAndResumesAtItsColumn) {
    // By position: width 8, height 4, 8 bits, RLE8, 16 colours used, Windows header, 16 greys, no
    // masks. The codes are set below.
    FileFields s{8, 4, 8, kCompressRle8, 16, false, Greys(16), {}, {}};
    // From the bottom row: move 5 right and 2 rows on, there 2 x 9, end of bitmap.
    s.pixels = {0, 2, 5, 2, 2, 9, 0, 1};
    const DecodeResult d = DecodeBmp(Build(s));
    ASSERT_EQ(d.result, 0);
    // The file is bottom-up, so the codes start on the last line listed here. Pixels the codes
    // never reach must read as index 0.
    const std::vector<uint8_t> expected = {
        0, 0, 0, 0, 0, 0, 0, 0,  // file row 3: after the end of bitmap
        0, 0, 0, 0, 0, 9, 9, 0,  // file row 2: resumed at column 5
        0, 0, 0, 0, 0, 0, 0, 0,  // file row 1: skipped
        0, 0, 0, 0, 0, 0, 0, 0,  // file row 0: ended by the move
    };
    EXPECT_EQ(d.image.pixels, expected);
}

// Codes past the row or the image are dropped and their bytes consumed; only a file that ends
// inside the codes is refused. Rows are listed top first; the codes start at the bottom row.
TEST(BmpRead, RunLengthCodesPastTheRowOrImageAreDroppedAndConsumed) {
    struct Case {
        const char* name;
        uint16_t bitCount;
        uint32_t compression;
        std::vector<uint8_t> codes;
        int16_t result;
        std::vector<uint8_t> pixels;  // 4 x 2; none when refused
    };
    // In "literal past the row", the 0 after 1..5 pads the odd-length literal to a word and is
    // consumed; then 0, 0 ends the line, so 2, 7 fills the top row. In "move past the row", the
    // run 1, 4 after the move is dropped as well, since the bottom row reads 3, 3, 0, 0. "literal
    // nibbles past the row" pads its three data bytes with one 0 in the same way.
    const Case cases[] = {
        {"run past the row", 8, kCompressRle8, {9, 1, 0, 1}, 0, {0, 0, 0, 0, 1, 1, 1, 1}},
        {"literal past the row, then the next row",
         8,
         kCompressRle8,
         {0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 2, 7, 0, 1},
         0,
         {7, 7, 0, 0, 1, 2, 3, 4}},
        {"move past the row",
         8,
         kCompressRle8,
         {2, 3, 0, 2, 9, 0, 1, 4, 0, 0, 1, 6, 0, 1},
         0,
         {6, 0, 0, 0, 3, 3, 0, 0}},
        {"move past the image", 8, kCompressRle8, {1, 5, 0, 2, 0, 3, 0, 1}, 0, {0, 0, 0, 0, 5, 0, 0, 0}},
        {"codes end with the file", 8, kCompressRle8, {4, 1, 0}, eofErr, {}},
        {"literal cut by the file", 8, kCompressRle8, {0, 6, 1, 2}, eofErr, {}},
        {"pad nibble of an odd row is dropped",
         4,
         kCompressRle4,
         {5, 0x12, 0, 0, 2, 0x30, 0, 1},
         0,
         {3, 0, 0, 0, 1, 2, 1, 2}},
        {"literal nibbles past the row",
         4,
         kCompressRle4,
         {0, 6, 0x12, 0x34, 0x56, 0, 0, 0, 1, 0x70, 0, 1},
         0,
         {7, 0, 0, 0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        // Every case is 4 x 2 with 16 greys, and its codes go in as the pixel data.
        FileFields s{4, 2, c.bitCount, c.compression, 16, false, Greys(16), {}, c.codes};
        const DecodeResult d = DecodeBmp(Build(s));
        EXPECT_EQ(d.result, c.result) << c.name;
        // Pixels are compared only for files that are accepted.
        if (c.result == 0) {
            EXPECT_EQ(d.image.pixels, c.pixels) << c.name;
        }
    }
}

// Each damaged header is refused by its own check, which names itself.
TEST(BmpRead, DamagedHeadersAreRefused) {
    // The base file is 4 x 2 at 8 bits, with two palette entries and 8 bytes of index 1; its
    // 4-byte rows need no padding. It must decode, so each refusal below comes from its own spoil
    // alone.
    const FileFields good{4, 2, 8, 0, 2, false, Greys(2), {}, std::vector<uint8_t>(8, 1)};
    ASSERT_EQ(DecodeBmp(Build(good)).result, 0);
    struct Case {
        const char* name;
        // The spoil gets both the fields and the built file. Byte edits change the file, while the
        // OS/2 cases change the fields and rebuild.
        void (*spoil)(FileFields&, std::vector<uint8_t>&);
        int16_t result;
        const char* reason = "";  // the check that refuses a damaged header
    };
    // Offsets in the built file are 12, the third byte of the data offset; 14, the header size;
    // 18, the width; 22, the height; 28, the depth; 30, the compression; and 46, the palette
    // count, all little-endian. Setting f[12] = 0x7F lifts the offset from 62 to far past the
    // 70-byte file.
    const Case cases[] = {
        {"17 bytes", [](FileFields&, std::vector<uint8_t>& f) { f.resize(17); }, errFormatDamaged,
         "file of 17 bytes or less"},
        {"no BM", [](FileFields&, std::vector<uint8_t>& f) { f[1] = 'A'; }, errFormatDamaged, "no \"BM\""},
        {"data offset past the end", [](FileFields&, std::vector<uint8_t>& f) { f[12] = 0x7F; }, errFormatDamaged,
         "pixel data past the end of the file"},
        {"header past the end", [](FileFields&, std::vector<uint8_t>& f) { f.resize(40); }, errFormatDamaged,
         "pixel data past the end of the file"},
        {"header of 13 bytes", [](FileFields&, std::vector<uint8_t>& f) { f[14] = 13; }, errFormatDamaged,
         "header shorter than 16 bytes"},
        {"width 30001", [](FileFields&, std::vector<uint8_t>& f) { plugin::StoreLE32(f.data() + 18, 30001); },
         errFormatDamaged, "width outside 1 to 30000"},
        {"width -1", [](FileFields&, std::vector<uint8_t>& f) { plugin::StoreLE32(f.data() + 18, uint32_t(-1)); },
         errFormatDamaged, "width outside 1 to 30000"},
        {"height -30001",
         [](FileFields&, std::vector<uint8_t>& f) { plugin::StoreLE32(f.data() + 22, uint32_t(-30001)); },
         errFormatDamaged, "height outside 1 to 30000"},
        {"width 0", [](FileFields&, std::vector<uint8_t>& f) { plugin::StoreLE32(f.data() + 18, 0); }, errFormatDamaged,
         "width outside 1 to 30000"},
        {"height 0", [](FileFields&, std::vector<uint8_t>& f) { plugin::StoreLE32(f.data() + 22, 0); },
         errFormatDamaged, "height outside 1 to 30000"},
        {"depth 0", [](FileFields&, std::vector<uint8_t>& f) { f[28] = 0; }, errFormatDamaged, "depth 0 or above 32"},
        {"OS/2 width 0",
         [](FileFields& s, std::vector<uint8_t>& f) {
             // With the comma operator, both fields change before the rebuild.
             s.os2 = true, s.width = 0;
             f = Build(s);
         },
         errFormatDamaged, "width outside 1 to 30000"},
        {"depth 2", [](FileFields&, std::vector<uint8_t>& f) { f[28] = 2; }, errFormatUnsupported},
        {"depth 3 without palette count", [](FileFields&, std::vector<uint8_t>& f) { f[28] = 3, f[46] = 0; },
         errFormatDamaged, "unknown depth without a palette count"},
        {"depth 64", [](FileFields&, std::vector<uint8_t>& f) { f[28] = 64; }, errFormatDamaged, "depth 0 or above 32"},
        {"RLE4 at 8 bits", [](FileFields&, std::vector<uint8_t>& f) { f[30] = 2; }, errFormatDamaged,
         "compression that does not suit the depth"},
        {"compression 7", [](FileFields&, std::vector<uint8_t>& f) { f[30] = 7; }, errFormatDamaged,
         "compression that does not suit the depth"},
        {"huge palette count",
         [](FileFields&, std::vector<uint8_t>& f) { plugin::StoreLE32(f.data() + 46, 0x40000000); }, errFormatDamaged,
         "palette past the pixel data"},
        {"rows cut short", [](FileFields&, std::vector<uint8_t>& f) { f.resize(f.size() - 1); }, eofErr},
        {"OS/2 depth 16",
         [](FileFields& s, std::vector<uint8_t>& f) {
             s.os2 = true, s.bitCount = 16, s.palette.clear();
             f = Build(s);
         },
         errFormatDamaged, "OS/2 depth other than 1, 4, 8 or 24"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, since the OS/2 spoils rewrite the fields.
        FileFields s = good;
        std::vector<uint8_t> file = Build(s);
        c.spoil(s, file);
        // The refusal is cleared before each decode, so a reason left by an earlier case cannot
        // satisfy the check. Cases that name no reason, such as depth 2 and the cut rows, expect
        // LastRefusal to match the default.
        plugin::ForgetRefusal();
        EXPECT_EQ(DecodeBmp(file).result, c.result) << c.name;
        EXPECT_STREQ(plugin::LastRefusal(), c.reason) << c.name;
    }
}

TEST(BmpRead, PaletteIsFilledByItsLastEntry) {
    for (uint8_t last : {uint8_t(0), uint8_t(255)}) {
        // Entry 0 is blue 9, green 8, red 7, and pixels 2 and 3 use indices past the two entries.
        // Running with 0 and with 255 as the last entry shows that entries 1 to 255 copy that
        // entry rather than holding a fixed value.
        FileFields s{4, 1, 8, 0, 2, false, {{9, 8, 7}, {last, last, last}}, {}, {0, 1, 2, 3}};
        const DecodeResult d = DecodeBmp(Build(s));
        ASSERT_EQ(d.result, 0);
        EXPECT_EQ(d.image.lutRed[0], 7);
        for (int i = 1; i < 256; ++i) ASSERT_EQ(d.image.lutBlue[i], last) << i;
    }
}

TEST(BmpRead, BitmapWithBlackFirstIsInvertedAndItsEntriesExchanged) {
    // The file is 8 x 1 at 1 bit, so one byte of pixels is padded to a 4-byte row. The palette
    // runs black, then white.
    FileFields s{8, 1, 1, 0, 2, false, {{0, 0, 0}, {255, 255, 255}}, {}, {0xA5, 0, 0, 0}};
    const DecodeResult d = DecodeBmp(Build(s));
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.image.mode, kModeBitmap);
    // 0xA5 with every bit inverted is 0x5A. Together with entries 0 and 1 being swapped, the
    // colours shown stay the same.
    EXPECT_EQ(d.image.pixels[0], 0x5A);
    EXPECT_EQ(d.image.lutRed[0], 255);
    EXPECT_EQ(d.image.lutRed[1], 0);
}

// Alpha only where the file has it: a declared alpha mask, or a 32-bit file without bit fields
// whose fourth bytes are not all 0 (most writers leave them 0). Others open opaque, with three
// planes, as every other reader shows them. Two pixels a row.
TEST(BmpRead, BitFieldsAndTheFourthByte) {
    // The masks are little-endian 32-bit words: red 0xF800, green 0x07E0, blue 0x001F.
    const std::vector<uint8_t> x565 = {0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
    // The masks are red 0xFF000000, green 0x00FF0000 and blue 0x0000FF00.
    const std::vector<uint8_t> top888 = {0, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0};
    // The masks are red 0x00FF0000, green 0x0000FF00, blue 0x000000FF and alpha 0xFF000000.
    const std::vector<uint8_t> argb = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF};
    // The masks are red 0x7C00, green 0x03E0, blue 0x001F and alpha 0x8000.
    const std::vector<uint8_t> argb1555 = {0, 0x7C, 0, 0, 0xE0, 0x03, 0, 0, 0x1F, 0, 0, 0, 0, 0x80, 0, 0};
    struct Case {
        const char* name;
        uint16_t bitCount;
        uint32_t compression;
        uint32_t headerSize;
        std::vector<uint8_t> masks;
        std::vector<uint8_t> row;
        int planes;
        std::vector<uint8_t> pixels;  // red, green, blue (, alpha) per pixel, as the host keeps them
    };
    // In the first case, 0x7FFF has all three 5-bit fields full, giving white, and 0x001F is blue
    // 31, scaled to 255. In "32-bit masks at the top", the word 0x0A141E00 gives red 10, green 20
    // and blue 30 from its top three bytes. With a 40-byte header the masks follow the header;
    // with 108 bytes they sit inside it.
    const Case cases[] = {
        {"16 bits without masks are 5-5-5", 16, 0, 40, {}, {0xFF, 0x7F, 0x1F, 0}, 3, {255, 255, 255, 0, 0, 255}},
        {"5-6-5", 16, kCompressBitFields, 40, x565, {0x00, 0xF8, 0xE0, 0x07}, 3, {255, 0, 0, 0, 255, 0}},
        {"5-6-5 in a v4 header", 16, kCompressBitFields, 108, x565, {0x1F, 0, 0, 0}, 3, {0, 0, 255, 0, 0, 0}},
        {"1-5-5-5 with its alpha bit",
         16,
         kCompressBitFields,
         108,
         argb1555,
         {0xFF, 0xFF, 0xFF, 0x7F},
         4,
         {255, 255, 255, 255, 255, 255, 255, 0}},
        {"32 bits with fourth bytes 0 are opaque", 32, 0, 40, {}, {1, 2, 3, 0, 4, 5, 6, 0}, 3, {3, 2, 1, 6, 5, 4}},
        {"32 bits hand a used fourth byte on", 32, 0, 40, {}, {1, 2, 3, 77, 4, 5, 6, 0}, 4, {3, 2, 1, 77, 6, 5, 4, 0}},
        {"32-bit masks at the top",
         32,
         kCompressBitFields,
         40,
         top888,
         {0, 30, 20, 10, 0, 1, 2, 3},
         3,
         {10, 20, 30, 3, 2, 1}},
        {"declared alpha stays, even 0",
         32,
         kCompressBitFields,
         108,
         argb,
         {1, 2, 3, 0, 4, 5, 6, 200},
         4,
         {3, 2, 1, 0, 6, 5, 4, 200}},
    };
    for (const Case& c : cases) {
        // The file is 2 x 1 with no palette and colours used 0. The last initializer sets
        // headerSize.
        FileFields s{2, 1, c.bitCount, c.compression, 0, false, {}, c.masks, c.row, c.headerSize};
        const DecodeResult d = DecodeBmp(Build(s));
        ASSERT_EQ(d.result, 0) << c.name;
        ASSERT_EQ(d.image.planeCount, c.planes) << c.name;
        // Only the row's two pixels are compared, at planeCount bytes each.
        EXPECT_EQ(std::vector<uint8_t>(d.image.pixels.begin(), d.image.pixels.begin() + 2 * c.planes), c.pixels)
            << c.name;
    }
}

// A 1-bit palette of black and white is the host's bitmap mode; any other pair stays indexed
// with its colours.
TEST(BmpRead, OneBitPalettesOtherThanBlackAndWhiteStayIndexed) {
    const std::vector<uint8_t> row = {0xA0, 0, 0, 0};  // pixels 1, 0, 1, 0
    // Entries are stored blue, green, red, so entry 0 is pure red and entry 1 pure blue. The LUT
    // checks show those colours were kept.
    FileFields coloured{4, 1, 1, 0, 2, false, {{0, 0, 255}, {255, 0, 0}}, {}, row};
    const DecodeResult d = DecodeBmp(Build(coloured));
    ASSERT_EQ(d.result, 0);
    ASSERT_EQ(d.image.mode, kModeIndexed);
    EXPECT_EQ(std::vector<uint8_t>(d.image.pixels.begin(), d.image.pixels.begin() + 4),
              (std::vector<uint8_t>{1, 0, 1, 0}));
    EXPECT_EQ(d.image.lutRed[0], 255);
    EXPECT_EQ(d.image.lutBlue[1], 255);
    FileFields greys{4, 1, 1, 0, 2, false, {{40, 40, 40}, {200, 200, 200}}, {}, row};
    EXPECT_EQ(DecodeBmp(Build(greys)).image.mode, kModeIndexed);
    // White then black is the other black-and-white order, and it too gives bitmap mode.
    FileFields blackWhite{4, 1, 1, 0, 2, false, {{255, 255, 255}, {0, 0, 0}}, {}, row};
    EXPECT_EQ(DecodeBmp(Build(blackWhite)).image.mode, kModeBitmap);
}

TEST(BmpRead, TopDownAndOs2FilesReadLikeTheirWindowsBottomUpForm) {
    // Each 3-byte pixel row is padded to 4 bytes.
    const std::vector<uint8_t> rows = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};  // 1 x 3, 24 bits
    FileFields bottomUp{1, 3, 24, 0, 0, false, {}, {}, rows};
    FileFields topDown = bottomUp;
    // A negative height marks the rows as top-down, so the same rows are given in reverse order.
    // The record must still report height 3, positive.
    topDown.height = -3;
    topDown.pixels = {7, 8, 9, 0, 4, 5, 6, 0, 1, 2, 3, 0};
    const DecodeResult a = DecodeBmp(Build(bottomUp));
    const DecodeResult b = DecodeBmp(Build(topDown));
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(b.record.height, 3);
    EXPECT_EQ(a.image.pixels, b.image.pixels);

    // A full 256-entry palette is used because the OS/2 header Build writes has no palette count.
    // The two files are compared through Colours, so only the colours shown must agree.
    FileFields win{3, 1, 8, 0, 0, false, Greys(256), {}, {1, 2, 3, 0}};
    FileFields os2 = win;
    os2.os2 = true;
    const DecodeResult w = DecodeBmp(Build(win));
    const DecodeResult o = DecodeBmp(Build(os2));
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(Colours(w.image).pixels, Colours(o.image).pixels);
}

TEST(BmpRead, ResolutionBecomesDotsPerInchOnAMultipleOf8192) {
    FileFields s{1, 1, 24, 0, 0, false, {}, {}, {1, 2, 3, 0}};
    const DecodeResult d = DecodeBmp(Build(s));
    // 2835 × 1665 = 4720275. Adding 4096 and then clearing the low 13 bits rounds to the nearest
    // multiple of 8192, which is 4718592, or 72 << 16. Since 1665 is about 65536 × 0.0254, this
    // turns pixels per metre into 16.16 dots per inch.
    EXPECT_EQ(d.image.hResolution, ((2835u * 1665u) + 4096u) & ~0x1FFFu);
    EXPECT_EQ(d.image.hResolution >> 16, 72u);
}

// Records each chunk the reader hands over.
class ChunkRecorder : public plugin::HostCalls {
public:
    bool abortRequested() override { return false; }
    void reportProgress(int32_t, int32_t) override {}
    // Keeps each chunk's row span in the order it is delivered, and accepts every chunk.
    int16_t exchangeRows(plugin::ImageDescription& image) override {
        chunks.push_back({image.transferTop, image.transferBottom});
        return 0;
    }
    std::vector<std::pair<int16_t, int16_t>> chunks;
};

TEST(BmpRead, RowsComeInChunksOfAtMostOneMebibyte) {
    // 1000 rows of 3000 bytes: 24 bits with no row padding, 3000000 zero bytes in all.
    FileFields s{1000, 1000, 24, 0, 0, false, {}, {}, std::vector<uint8_t>(3000000)};
    const std::vector<uint8_t> file = Build(s);
    BmpGlobals g{};
    BmpDocumentRecord record{};
    plugin::MemoryStream stream(file);
    plugin::StreamIo io(stream, g.result, kByteOrder);
    plugin::ImageDescription image{};
    image.acceptedModes = 0x0F;
    // The calls must run in this order: the header, the description, a chunk buffer of
    // rowsPerChunk × bufferRowBytes owned by the caller and set on g, then StartReadingRows and
    // ReadRows.
    ASSERT_EQ(ReadBmpHeader(io, record), 0);
    ASSERT_EQ(DescribeImage(g, record, io, image), 0);
    // With 3000-byte rows, 349 × 3000 = 1047000 fits in 1048576 bytes, while 350 rows (1050000
    // bytes) would not.
    EXPECT_EQ(g.rowsPerChunk, 349);
    std::vector<uint8_t> chunk(size_t(g.rowsPerChunk) * size_t(g.bufferRowBytes));
    g.chunkBuffer = chunk.data();
    StartReadingRows(g, record, io);
    ChunkRecorder host;
    ReadRows(g, record, io, image, host);
    EXPECT_EQ(g.result, 0);
    // The file is bottom-up, so chunks come from the bottom: 1000 − 349 = 651, then 651 − 349 =
    // 302, and the last chunk holds the 302 rows left.
    const std::vector<std::pair<int16_t, int16_t>> expected = {{651, 1000}, {302, 651}, {0, 302}};
    EXPECT_EQ(host.chunks, expected);
}

}  // namespace
}  // namespace bmp::test
