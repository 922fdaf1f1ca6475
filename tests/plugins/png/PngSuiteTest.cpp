// Every file of the PNG suite through the plug-in: the valid ones decode to the samples libpng
// decodes, the damaged ones are refused with the reader's code.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "plugins/png-format/PngFormat.h"
#include "tests/plugins/png/PngTestSupport.h"
#include "tests/support/Testdata.h"

namespace png::test {
namespace {

// How each colour type and depth arrives in the host. Small grey samples are scaled to 8 bits;
// 1-bit grey becomes a bitmap (1 = black, so inverted); small indices arrive one a byte;
// 16-bit samples keep the file's range in the host's byte order.
struct HostMapping {
    int colourType, bitDepth;
    UInt16 mode;
    SInt16 depth, planes;
    SInt32 alphaPlane;
};

constexpr HostMapping kMappings[] = {
    {0, 1, kModeBitmap, 1, 1, 0},    {0, 2, kModeGrayscale, 8, 1, 0}, {0, 4, kModeGrayscale, 8, 1, 0},
    {0, 8, kModeGrayscale, 8, 1, 0}, {0, 16, kModeGray16, 16, 1, 0},  {2, 8, kModeRGB, 8, 3, 0},
    {2, 16, kModeRGB48, 16, 3, 0},   {3, 1, kModeIndexed, 8, 1, 0},   {3, 2, kModeIndexed, 8, 1, 0},
    {3, 4, kModeIndexed, 8, 1, 0},   {3, 8, kModeIndexed, 8, 1, 0},   {4, 8, kModeGrayscale, 8, 2, 1},
    {4, 16, kModeGray16, 16, 2, 1},  {6, 8, kModeRGB, 8, 4, 3},       {6, 16, kModeRGB48, 16, 4, 3},
};

const HostMapping* MappingFor(const Reference& ref) {
    for (const HostMapping& m : kMappings)
        if (m.colourType == ref.colourType && m.bitDepth == ref.bitDepth) return &m;
    return nullptr;
}

UInt32 ExpectedSample(const Reference& ref, uint32_t y, uint32_t x, int c) {
    const uint16_t v = ref.sample(y, x, c);
    if (ref.colourType == 0 && ref.bitDepth == 1) return v ? 0 : 1;
    if (ref.colourType == 0 && ref.bitDepth < 8) return v * (255 / ((1 << ref.bitDepth) - 1));
    return v;
}

// Palette alphas other than one fully transparent entry, and colour keys, arrive as an alpha
// plane: RGB for a palette, grey or RGB for a key.
bool GainsAlpha(const Reference& ref) {
    if (!ref.colourKey.empty()) return true;
    int clear = 0;
    for (uint8_t a : ref.alphas) {
        if (a != 0 && a != 255) return true;
        clear += a == 0;
    }
    return clear > 1;
}

HostMapping AlphaMappingFor(const Reference& ref) {
    const bool wide = ref.bitDepth == 16;
    if (ref.colourType == 0) return {0, ref.bitDepth, wide ? kModeGray16 : kModeGrayscale, SInt16(wide ? 16 : 8), 2, 1};
    return {ref.colourType, ref.bitDepth, wide ? kModeRGB48 : kModeRGB, SInt16(wide ? 16 : 8), 4, 3};
}

// Plane c of a pixel that gained alpha.
UInt32 ExpectedWithAlpha(const Reference& ref, uint32_t y, uint32_t x, int c) {
    if (ref.colourType == 3) {
        const uint16_t i = ref.sample(y, x, 0);
        if (c == 3) return i < ref.alphas.size() ? ref.alphas[i] : 255;
        return size_t(i) * 3 + size_t(c) < ref.palette.size() ? ref.palette[i * 3 + c] : 0;
    }
    const int colours = int(ref.colourKey.size());
    if (c < colours)
        return ref.bitDepth < 8 ? ref.sample(y, x, c) * (255 / ((1 << ref.bitDepth) - 1)) : ref.sample(y, x, c);
    bool keyed = true;
    for (int k = 0; k < colours; ++k) keyed = keyed && ref.sample(y, x, k) == ref.colourKey[size_t(k)];
    return keyed ? 0 : ref.bitDepth == 16 ? 65535 : 255;
}

// The first difference between the host's image and libpng's decoding, or "".
std::string Difference(const host::Image& image, const Reference& ref) {
    const bool alpha = GainsAlpha(ref);
    const HostMapping* found = MappingFor(ref);
    if (!found) return "no mapping";
    const HostMapping m = alpha ? AlphaMappingFor(ref) : *found;
    if (image.mode != m.mode || image.depth != m.depth || image.planeCount != m.planes ||
        image.alphaPlane != m.alphaPlane)
        return "mode " + std::to_string(image.mode) + " depth " + std::to_string(image.depth);
    if (uint32_t(image.columns) != ref.width || uint32_t(image.rows) != ref.height) return "size";
    const int planes = alpha ? m.planes : ref.channels;
    for (uint32_t y = 0; y < ref.height; ++y)
        for (uint32_t x = 0; x < ref.width; ++x)
            for (int c = 0; c < planes; ++c)
                if (image.sample(c, SInt32(y), SInt32(x)) !=
                    (alpha ? ExpectedWithAlpha(ref, y, x, c) : ExpectedSample(ref, y, x, c)))
                    return "sample at " + std::to_string(x) + "," + std::to_string(y) + " plane " + std::to_string(c);
    if (alpha) return "";
    for (size_t i = 0; i < ref.palette.size() / 3; ++i)
        if (image.lutRed[i] != ref.palette[3 * i] || image.lutGreen[i] != ref.palette[3 * i + 1] ||
            image.lutBlue[i] != ref.palette[3 * i + 2])
            return "palette entry " + std::to_string(i);
    UInt32 transparent = 256;
    for (size_t i = 0; i < ref.alphas.size(); ++i)
        if (ref.alphas[i] == 0) transparent = UInt32(i);
    if (ref.colourType == 3 && image.transparentIndex != transparent) return "transparent index";
    return "";
}

std::vector<std::string> SuiteFiles(bool damaged) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(SuitePath("")))
        if (entry.path().extension() == ".png" && (entry.path().filename().string()[0] == 'x') == damaged)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PngSuite, ValidFilesDecodeAsLibpngDecodesThem) {
    ZELVAN_REQUIRE_TESTDATA();
    const auto names = SuiteFiles(false);
    ASSERT_GT(names.size(), 150u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto ref = DecodeWithLibpng(SuitePath(name));
        ASSERT_TRUE(ref);
        host::HostEngine engine;
        host::Document document;
        ASSERT_EQ(engine.read(PngPlugin(), SuitePath(name), document), noErr);
        EXPECT_EQ(Difference(document.image, *ref), "");
    }
}

// Chunk CRCs are never checked, so the two files whose only fault is a CRC open.
TEST(PngSuite, DamagedFilesAreRefused) {
    ZELVAN_REQUIRE_TESTDATA();
    const std::map<std::string, OSErr> expected = {
        {"xc1n0g08.png", errFormatDamaged},  // colour type 1
        {"xc9n2c08.png", errFormatDamaged},  // colour type 9
        {"xcrn0g04.png", errFormatDamaged},  // signature with an added CR
        {"xcsn0g01.png", noErr},             // IDAT CRC wrong
        {"xd0n2c08.png", errFormatDamaged},  // bit depth 0
        {"xd3n2c08.png", errFormatDamaged},  // bit depth 3
        {"xd9n2c08.png", errFormatDamaged},  // bit depth 99
        {"xdtn0g01.png", errFormatDamaged},  // no image data
        {"xhdn0g08.png", noErr},             // IHDR CRC wrong
        {"xlfn0g04.png", errFormatDamaged},  // signature with an added LF
        {"xs1n0g01.png", errFormatDamaged},  // signature byte 1
        {"xs2n0g01.png", errFormatDamaged},  // signature byte 2
        {"xs4n0g01.png", errFormatDamaged},  // signature byte 4
        {"xs7n0g01.png", errFormatDamaged},  // signature byte 7
    };
    ASSERT_EQ(SuiteFiles(true).size(), expected.size());
    for (const auto& [name, code] : expected) {
        SCOPED_TRACE(name);
        host::HostEngine engine;
        host::Document document;
        EXPECT_EQ(engine.read(PngPlugin(), SuitePath(name), document), code);
    }
}

}  // namespace
}  // namespace png::test
