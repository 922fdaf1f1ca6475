// The reader on small files built byte by byte: row order, mirroring, pixel conversions,
// colour maps, run-length packets across rows, developer data, and every kind of damage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/framework/Refusal.h"
#include "plugins/targa-format/TgaMemoryHost.h"
#include "tests/plugins/targa/TgaTestSupport.h"

namespace tga::test {
namespace {

// Turns a brace list into a vector so the expected colours in the case tables compare directly
// with RgbOf.
std::vector<uint8_t> Rgb(std::initializer_list<uint8_t> v) {
    return v;
}

// The host's RGB bytes of an image, rows top first.
std::vector<uint8_t> RgbOf(const HostImage& image) {
    // Colours yields four bytes per pixel, and this loop keeps the first three of each, dropping
    // alpha.
    const Rgba colours = Colours(image);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < colours.pixels.size(); i += 4) {
        out.insert(out.end(), colours.pixels.begin() + std::ptrdiff_t(i),
                   colours.pixels.begin() + std::ptrdiff_t(i + 3));
    }
    return out;
}

// A 2 x 2 true-colour file with rows (1,2,3)(4,5,6) then (7,8,9)(10,11,12), as blue, green, red.
std::vector<uint8_t> TwoByTwo(uint8_t descriptor) {
    // The header is type 2 (true colour), width 2, height 2, 24 bits, with the given descriptor.
    // The pixels are stored blue-green-red, so the host sees each triple reversed.
    return Header(2, 2, 2, 24, descriptor).raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).bytes;
}

struct Decoded {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<uint8_t> rgb;  // the host's colours, rows top first
};

// Descriptor bit 0x20 marks top-down rows and bit 0x10 marks right-to-left columns. With neither
// bit set, the file's first row becomes the host's bottom row. In the 16-bit cases, 0x7C1F gives
// red = 31 and blue = 31, which widen to 255, and green = 0. The high bit of 0x83E0 is ignored,
// leaving green = 31. In the run-length cases, a packet byte of 0x82 repeats one pixel (0x82 &
// 0x7F) + 1 = 3 times, carrying over into the next row. A raw packet 0x02 is followed by three
// literal pixels, and a run longer than the pixels still needed is cut off. A colour map starting
// at entry 2 makes pixel 3 its entry 3 − 2 = 1.
TEST(TgaReader, RowsArriveInTheHostsOrderWithTheFilesColours) {
    const Decoded cases[] = {
        {"bottom-up rows: the file's last row on top", TwoByTwo(0), Rgb({9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4})},
        {"top-down rows", TwoByTwo(0x20), Rgb({3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10})},
        {"right to left", TwoByTwo(0x10), Rgb({12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1})},
        {"right to left, top-down", TwoByTwo(0x30), Rgb({6, 5, 4, 3, 2, 1, 12, 11, 10, 9, 8, 7})},
        {"16-bit red and blue", Header(2, 1, 1, 16).raw({0x1F, 0x7C}).bytes, Rgb({255, 0, 255})},
        {"16-bit green, attribute bit ignored", Header(2, 1, 1, 16).raw({0xE0, 0x83}).bytes, Rgb({0, 255, 0})},
        {"32-bit", Header(2, 1, 1, 32, 8).raw({1, 2, 3, 4}).bytes, Rgb({3, 2, 1})},
        {"grey with an ID field and a footer",
         Header(3, 2, 1, 8, 0x20, 0, 0, 0, 0, 3).raw({'a', 'b', 'c', 10, 20}).footer(0, 0).bytes,
         Rgb({10, 10, 10, 20, 20, 20})},
        {"colour map from entry 0: pixel 3 shows entry 3",
         Header(1, 1, 1, 8, 0, 1, 0, 4, 24).raw({0, 0, 0, 0, 0, 0, 0, 0, 0, 30, 20, 10, 3}).bytes, Rgb({10, 20, 30})},
        {"colour map from entry 2: pixel 3 is its second entry",
         Header(1, 1, 1, 8, 0, 1, 2, 2, 24).raw({0, 0, 0, 30, 20, 10, 3}).bytes, Rgb({10, 20, 30})},
        {"15-bit colour map", Header(1, 1, 1, 8, 0, 1, 0, 1, 15).raw({0x1F, 0x00, 0}).bytes, Rgb({0, 0, 255})},
        {"run packet ending in the next row", Header(11, 2, 2, 8, 0x20).raw({0x82, 9, 0x00, 5}).bytes,
         Rgb({9, 9, 9, 9, 9, 9, 9, 9, 9, 5, 5, 5})},
        {"raw packet crossing rows, run past the image ignored",
         Header(11, 2, 2, 8, 0x20).raw({0x02, 1, 2, 3, 0x85, 4}).bytes, Rgb({1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4})},
        {"run-length 24-bit, right to left", Header(10, 3, 1, 24, 0x10).raw({0x81, 1, 2, 3, 0x00, 4, 5, 6}).bytes,
         Rgb({6, 5, 4, 3, 2, 1, 3, 2, 1})},
        {"run-length 16-bit", Header(10, 2, 1, 16).raw({0x81, 0x1F, 0x7C}).bytes, Rgb({255, 0, 255, 255, 0, 255})},
    };
    for (const Decoded& c : cases) {
        const DecodeResult result = DecodeTga(c.file);
        ASSERT_EQ(result.result, noErr) << c.name;
        EXPECT_EQ(RgbOf(result.image), c.rgb) << c.name;
    }
}

// The host receives each index as 255 minus the file's index, with the palette moved to match.
// File pixel 3 becomes 252, and entry 252 holds the file's entry 3, stored blue-green-red as 30,
// 20, 10.
TEST(TgaReader, IndexedPixelsAndPaletteAreInverted) {
    const DecodeResult result =
        DecodeTga(Header(1, 1, 1, 8, 0, 1, 0, 4, 24).raw({0, 0, 0, 0, 0, 0, 0, 0, 0, 30, 20, 10, 3}).bytes);
    ASSERT_EQ(result.result, noErr);
    EXPECT_EQ(result.image.pixels, std::vector<uint8_t>{252});
    EXPECT_EQ(result.image.lutRed[252], 10);
    EXPECT_EQ(result.image.lutBlue[252], 30);
}

// The forms other writers use for alpha and for 15 bits: the host's colours and alpha, rows top
// first, compared with what ImageMagick shows for the same bytes.
TEST(TgaReader, FifteenBitsGreyAlphaAndColourMapAlpha) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        uint16_t mode;
        std::vector<uint8_t> rgba;
    };
    // Four 32-bit entries blue, green, red, alpha; pixels 0 to 3.
    const auto mapped = [](uint8_t descriptor, std::initializer_list<uint8_t> alphas) {
        std::vector<uint8_t> map;
        const uint8_t bgr[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {9, 9, 9}};
        auto alpha = alphas.begin();
        for (const auto& entry : bgr) map.insert(map.end(), {entry[0], entry[1], entry[2], *alpha++});
        map.insert(map.end(), {0, 1, 2, 3});
        TgaBytes file = Header(1, 4, 1, 8, uint8_t(0x20 | descriptor), 1, 0, 4, 32);
        file.bytes.insert(file.bytes.end(), map.begin(), map.end());
        return file.bytes;
    };
    const std::vector<uint8_t> colours = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    const auto withAlpha = [&](std::initializer_list<uint8_t> alphas) {
        std::vector<uint8_t> out;
        auto alpha = alphas.begin();
        for (size_t i = 0; i < colours.size(); i += 3) {
            out.insert(out.end(), colours.begin() + std::ptrdiff_t(i), colours.begin() + std::ptrdiff_t(i + 3));
            out.push_back(*alpha++);
        }
        return out;
    };
    // Descriptor 0x28 sets top-down rows with 8 alpha bits, so 16-bit grey is read as grey plus
    // alpha. When the map's alpha is not all 255 and alpha bits are declared, the image becomes
    // RGB with those alphas, even all zeros. With no alpha bits declared, or with fully opaque
    // entries, the image stays indexed and opaque. For 15 bits, 0x7C00 decodes to pure red and
    // 0x03E0 to pure green.
    const Case cases[] = {
        {"15-bit red, green and blue",
         Header(2, 3, 1, 15, 0x20).raw({0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00}).bytes,
         kModeRGB,
         {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255}},
        {"grey and alpha",
         Header(3, 2, 1, 16, 0x28).raw({10, 255, 200, 64}).bytes,
         kModeGrayscale,
         {10, 10, 10, 255, 200, 200, 200, 64}},
        {"run-length grey and alpha",
         Header(11, 2, 1, 16, 0x28).raw({0x81, 7, 128}).bytes,
         kModeGrayscale,
         {7, 7, 7, 128, 7, 7, 7, 128}},
        {"colour map with soft alpha", mapped(8, {255, 128, 0, 255}), kModeRGB, withAlpha({255, 128, 0, 255})},
        {"colour map alpha all 0 with alpha bits", mapped(8, {0, 0, 0, 0}), kModeRGB, withAlpha({0, 0, 0, 0})},
        {"colour map alpha all 0 without alpha bits", mapped(0, {0, 0, 0, 0}), kModeIndexed,
         withAlpha({255, 255, 255, 255})},
        {"colour map opaque", mapped(8, {255, 255, 255, 255}), kModeIndexed, withAlpha({255, 255, 255, 255})},
    };
    for (const Case& c : cases) {
        const DecodeResult result = DecodeTga(c.file);
        ASSERT_EQ(result.result, noErr) << c.name;
        EXPECT_EQ(result.image.mode, c.mode) << c.name;
        EXPECT_EQ(Colours(result.image).pixels, c.rgba) << c.name;
    }
}

// A file whose developer directory (at `directory`) lists `tag` for 5 bytes at offset 20.
std::vector<uint8_t> WithDeveloperArea(uint16_t tag, uint32_t dataSize = 5) {
    // The header is 18 bytes, so the one grey pixel sits at offset 18 and "hello" fills offsets 19
    // to 23.
    TgaBytes t = Header(3, 1, 1, 8);
    t.raw({7}).raw({'h', 'e', 'l', 'l', 'o'});  // image data at 18, document data at 19
    const uint32_t directory = uint32_t(t.bytes.size());
    // The directory holds a two-byte entry count of 2, then entries of a tag, an offset and a
    // size. The first entry is tag 99 with offset and size 0. The second is `tag` at offset 19,
    // for `dataSize` bytes.
    t.u16(2).u16(99).u32(0).u32(0).u16(tag).u32(19).u32(dataSize);
    return t.footer(0, directory).bytes;
}

TEST(TgaReader, DocumentDataIsOfferedOnlyUnderItsTag) {
    // Only kDocumentDataTag is offered as document data; the same layout under tag 21 must yield
    // nothing.
    const DecodeResult tagged = DecodeTga(WithDeveloperArea(kDocumentDataTag));
    ASSERT_EQ(tagged.result, noErr);
    EXPECT_EQ(std::string(tagged.developerData.begin(), tagged.developerData.end()), "hello");
    const DecodeResult untagged = DecodeTga(WithDeveloperArea(21));
    ASSERT_EQ(untagged.result, noErr);
    EXPECT_TRUE(untagged.developerData.empty());
}

struct Refused {
    const char* name;
    std::vector<uint8_t> file;
    int16_t code;
    // A mask with bit 1 << mode set for each mode the host accepts; the last case narrows it to
    // grey alone.
    uint16_t acceptedModes = 0x0F;
};

// Drops the last `drop` bytes; `drop` must not exceed the size.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t drop) {
    bytes.resize(bytes.size() - drop);
    return bytes;
}

TEST(TgaReader, DamagedAndUnsupportedFilesAreRefused) {
    // errFormatDamaged is for files that contradict themselves or end too soon.
    // errFormatUnsupported is for well-formed combinations the reader does not take, or modes the
    // host refuses. For example, raw packet 0x03 promises four pixels but only two follow. Run
    // packet 0x83 at 24 bits needs three bytes for its pixel but gets two. A colour map of 256
    // entries of 24 bits needs 768 bytes.
    const Refused cases[] = {
        {"17 bytes", Cut(Header(3, 1, 1, 8).bytes, 1), errFormatDamaged},
        {"width 0", Header(3, 0, 1, 8).bytes, errFormatDamaged},
        {"height 0", Header(3, 1, 0, 8).raw({1}).bytes, errFormatDamaged},
        {"width above 32767", Header(3, 40000, 1, 8).raw({1}).bytes, errFormatDamaged},
        {"colour map type 2", Header(3, 1, 1, 8, 0, 2).raw({1}).bytes, errFormatDamaged},
        {"image type 0", Header(0, 1, 1, 8).raw({1}).bytes, errFormatDamaged},
        {"image type 4", Header(4, 1, 1, 8).raw({1}).bytes, errFormatDamaged},
        {"image type 12", Header(12, 1, 1, 8).raw({1}).bytes, errFormatDamaged},
        {"signature without the dot", Header(3, 1, 1, 8).raw({1}).footer(0, 0, '!').bytes, errFormatDamaged},
        {"ID field past the end", Header(3, 1, 1, 8, 0, 0, 0, 0, 0, 200).raw({1}).bytes, errFormatDamaged},
        {"raw rows end early", Cut(TwoByTwo(0), 1), errFormatDamaged},
        {"right-to-left rows end early", Cut(TwoByTwo(0x10), 1), errFormatDamaged},
        {"16-bit rows end early", Header(2, 2, 1, 16).raw({1, 2, 3}).bytes, errFormatDamaged},
        {"run-length data ends before the last row", Header(11, 2, 2, 8).raw({0x81, 9}).bytes, errFormatDamaged},
        {"raw packet runs past the file", Header(11, 4, 1, 8).raw({0x03, 1, 2}).bytes, errFormatDamaged},
        {"run packet without its pixel", Header(10, 4, 1, 24).raw({0x83, 1, 2}).bytes, errFormatDamaged},
        {"packets end where the footer starts", Header(11, 2, 1, 8).raw({0x00, 1}).footer(0, 0).bytes,
         errFormatDamaged},
        {"colour map entry size 8", Header(1, 1, 1, 8, 0, 1, 0, 1, 8).raw({1, 0}).bytes, errFormatDamaged},
        {"colour map length 0", Header(1, 1, 1, 8, 0, 1, 0, 0, 24).raw({0}).bytes, errFormatDamaged},
        {"colour map first index above 32767", Header(1, 1, 1, 8, 0, 1, 40000, 1, 24).raw({1, 2, 3, 0}).bytes,
         errFormatDamaged},
        {"colour map larger than the file", Header(1, 1, 1, 8, 0, 1, 0, 256, 24).raw({1, 2, 3, 0}).bytes,
         errFormatDamaged},
        {"extension offset past the footer", Header(3, 1, 1, 8).raw({1}).footer(1000, 0).bytes, errFormatDamaged},
        {"extension offset inside the header", Header(3, 1, 1, 8).raw({1}).footer(4, 0).bytes, errFormatDamaged},
        {"developer offset past the footer", Header(3, 1, 1, 8).raw({1}).footer(0, 0xFFFFFFF0u).bytes,
         errFormatDamaged},
        {"developer directory runs past the file", Header(3, 1, 1, 8).raw({1, 9, 0}).footer(0, 19).bytes,
         errFormatDamaged},
        {"document data past the end", WithDeveloperArea(kDocumentDataTag, 5000), errFormatDamaged},
        {"colour-mapped without a colour map", Header(1, 1, 1, 8).raw({1}).bytes, errFormatUnsupported},
        {"colour-mapped 16-bit", Header(1, 1, 1, 16, 0, 1, 0, 1, 24).raw({1, 2, 3, 0, 0}).bytes, errFormatUnsupported},
        {"true colour 8-bit", Header(2, 1, 1, 8).raw({1}).bytes, errFormatUnsupported},
        {"grey 24-bit", Header(3, 1, 1, 24).raw({1, 2, 3}).bytes, errFormatUnsupported},
        {"RGB not accepted by the host", TwoByTwo(0), errFormatUnsupported, 1 << kModeGrayscale},
    };
    for (const Refused& c : cases) {
        EXPECT_EQ(DecodeTga(c.file, c.acceptedModes).result, c.code) << c.name;
    }
}

// Damaged headers that answer the same code are told apart by the check that names itself.
TEST(TgaReader, EachDamagedHeaderNamesTheCheckThatRefusedIt) {
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        const char* reason;
    } cases[] = {
        {"width 0", Header(3, 0, 1, 8).bytes, "width outside 1 to 32767"},
        {"height 0", Header(3, 1, 0, 8).raw({1}).bytes, "height outside 1 to 32767"},
        {"colour map type 2", Header(3, 1, 1, 8, 0, 2).raw({1}).bytes, "colour map type above 1"},
        {"image type 4", Header(4, 1, 1, 8).raw({1}).bytes, "unknown image type"},
        {"signature without the dot", Header(3, 1, 1, 8).raw({1}).footer(0, 0, '!').bytes,
         "footer signature without its dot"},
        {"ID field past the end", Header(3, 1, 1, 8, 0, 0, 0, 0, 0, 200).raw({1}).bytes,
         "a part of the file past its end"},
        {"colour map entry size 8", Header(1, 1, 1, 8, 0, 1, 0, 1, 8).raw({1, 0}).bytes,
         "colour map entry size other than 15, 16, 24 or 32"},
        {"colour map length 0", Header(1, 1, 1, 8, 0, 1, 0, 0, 24).raw({0}).bytes, "empty colour map"},
        {"extension offset inside the header", Header(3, 1, 1, 8).raw({1}).footer(4, 0).bytes,
         "footer area offset outside the file"},
        {"document data past the end", WithDeveloperArea(kDocumentDataTag, 5000),
         "document data past the end of the file"},
    };
    for (const auto& c : cases) {
        // The last refusal is cleared before each decode, so LastRefusal reports only the check
        // that refused this case.
        plugin::ForgetRefusal();
        EXPECT_EQ(DecodeTga(c.file).result, errFormatDamaged) << c.name;
        EXPECT_STREQ(plugin::LastRefusal(), c.reason) << c.name;
    }
}

}  // namespace
}  // namespace tga::test
