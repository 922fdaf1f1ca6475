// Run-length files between us and other programs: what ImageMagick writes decodes to its
// pixels, and what we write reads back with the same pixels in ImageMagick and Pillow.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "plugins/framework/StreamIo.h"
#include "tests/plugins/bmp/BmpTestSupport.h"
#include "tests/support/TempDir.h"

namespace bmp::test {
namespace {

struct Colour {
    uint8_t red, green, blue;
};

constexpr Colour kColours[] = {{0, 0, 0},    {255, 0, 0},     {0, 255, 0},   {0, 0, 255},
                               {10, 20, 30}, {255, 255, 255}, {200, 100, 0}, {0, 90, 180}};

Rgba Picture(int width, int height, const std::vector<int>& colourIndices) {
    Rgba out{width, height, {}};
    for (int i : colourIndices)
        out.pixels.insert(out.pixels.end(), {kColours[i].red, kColours[i].green, kColours[i].blue, 255});
    return out;
}

std::string DataPath(const std::string& name) {
    return std::string(ZELVAN_SOURCE_DIR) + "/tests/plugins/bmp/data/" + name;
}

uint32_t CompressionOf(const std::vector<uint8_t>& file) {
    return file.size() >= 34 ? plugin::LoadLE32(file.data() + 30) : 0;
}

// imagemagick-rle8.bmp is ImageMagick's: every row is coded to its padded width, three pixels
// past its end, then ended. padded-rle4.bmp is coded the same way with rows padded to an even
// width; its last runs and its literal pass the row's end.
TEST(BmpInterop, RunLengthFilesWhoseCodesPassTheRowsEndDecodeToTheirPixels) {
    const Rgba picture = Picture(5, 3, {1, 1, 2, 3, 3, 0, 0, 0, 4, 4, 5, 0, 1, 1, 1});
    for (const char* name : {"imagemagick-rle8.bmp", "padded-rle4.bmp"}) {
        const DecodeResult d = DecodeBmp(ReadFileBytes(DataPath(name)));
        ASSERT_EQ(d.result, 0) << name;
        EXPECT_EQ(FirstColourDifference(Colours(d.image), picture), -1) << name;
    }
}

// Pictures of a few colours in runs, literals and zero spans; widths odd and even, rows longer
// than the longest run.
Rgba PatternPicture(int width, int height) {
    std::vector<int> indices;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            indices.push_back(y % 3 == 1 && x < width / 2 ? 0 : (x / 3 + y * 2 + (x % 5 == 4)) % 8);
    }
    return Picture(width, height, indices);
}

TEST(BmpInterop, ImageMagickRunLengthFilesDecodeToTheirPixels) {
    if (!ImageMagickPresent()) GTEST_SKIP() << "ImageMagick (imagemagick) is not installed";
    const testsupport::TempDir dir;
    for (auto [width, height] : {std::pair{5, 3}, std::pair{7, 2}, std::pair{34, 4}, std::pair{301, 3}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const Rgba picture = PatternPicture(width, height);
        std::ofstream ppm(dir / "in.ppm", std::ios::binary);
        ppm << "P6\n" << width << ' ' << height << "\n255\n";
        for (size_t i = 0; i < picture.pixels.size(); i += 4)
            ppm.write(reinterpret_cast<const char*>(&picture.pixels[i]), 3);
        ppm.close();
        const std::string command =
            "/usr/bin/convert " + (dir / "in.ppm") + " -type Palette -compress RLE BMP3:" + (dir / "out.bmp");
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::vector<uint8_t> file = ReadFileBytes(dir / "out.bmp");
        ASSERT_EQ(CompressionOf(file), uint32_t(kCompressRle8));
        const DecodeResult d = DecodeBmp(file);
        ASSERT_EQ(d.result, 0);
        EXPECT_EQ(FirstColourDifference(Colours(d.image), picture), -1);
    }
}

HostImage IndexedImage(int width, int height, std::vector<uint8_t> pixels) {
    HostImage image;
    image.mode = kModeIndexed;
    image.planeCount = 1;
    image.columns = width;
    image.rows = height;
    image.pixels = std::move(pixels);
    for (int i = 0; i < 8; ++i) {
        // Index 0 gets a colour of its own, so that a reader that leaves pixels out shows it.
        const Colour c = kColours[(i + 4) % 8];
        image.lutRed[i] = c.red, image.lutGreen[i] = c.green, image.lutBlue[i] = c.blue;
    }
    return image;
}

// Rows of zeros, empty rows and far starts are all plain runs: both readers take every file.
TEST(BmpInterop, OurRunLengthFilesReadBackInImageMagickAndPillow) {
    struct Case {
        const char* name;
        HostImage image;
    };
    std::vector<uint8_t> distinct(7 * 3);
    for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = uint8_t(1 + (i * 3) % 7);
    std::vector<uint8_t> gaps(9 * 4, 0);
    for (int x = 0; x < 4; ++x) gaps[x] = 1;       // top row, then an empty row
    for (int x = 6; x < 9; ++x) gaps[18 + x] = 2;  // far right, after zeros
    for (int x = 0; x < 9; ++x) gaps[27 + x] = 3;
    const Case cases[] = {
        {"one pixel of index 0", IndexedImage(1, 1, {0})},
        {"last row ends in zeros", IndexedImage(5, 2, {3, 3, 0, 0, 0, 1, 2, 3, 4, 5})},
        {"odd rows of distinct pixels", IndexedImage(7, 3, distinct)},
        {"all zeros", IndexedImage(4, 3, std::vector<uint8_t>(12, 0))},
        {"empty rows and far starts", IndexedImage(9, 4, gaps)},
        {"rows of zeros after the last codes", IndexedImage(3, 3, {0, 0, 0, 0, 0, 0, 1, 2, 3})},
    };
    const bool magick = ImageMagickPresent();
    const bool pillow = PillowPresent();
    if (!magick && !pillow) GTEST_SKIP() << "neither ImageMagick (imagemagick) nor Pillow (python3-pil) is installed";
    for (const Case& c : cases) {
        for (uint32_t layout : {uint32_t(kLayout8), uint32_t(kLayout4)}) {
            SCOPED_TRACE(std::string(c.name) + (layout == kLayout8 ? ", RLE8" : ", RLE4"));
            const EncodeResult written = EncodeBmp(c.image, WriteOptions{layout, true, false, false});
            ASSERT_EQ(written.result, 0);
            ASSERT_EQ(CompressionOf(written.file),
                      layout == kLayout8 ? uint32_t(kCompressRle8) : uint32_t(kCompressRle4));
            const Rgba expected = Colours(c.image);
            if (magick) {
                const std::optional<Rgba> theirs = ReadWithImageMagick(written.file, c.image.columns, c.image.rows);
                ASSERT_TRUE(theirs.has_value()) << "ImageMagick refused the file";
                EXPECT_EQ(FirstColourDifference(*theirs, expected), -1) << "ImageMagick";
            }
            if (pillow) {
                const std::optional<Rgba> theirs = ReadWithPillow(written.file, c.image.columns, c.image.rows);
                ASSERT_TRUE(theirs.has_value()) << "Pillow refused the file";
                EXPECT_EQ(FirstColourDifference(*theirs, expected), -1) << "Pillow";
            }
        }
    }
}

// Files of every layout whose reading other programs once got wrong, read back by each peer
// with our pixels: alpha beside 8-bit colours (netpbm keeps no alpha, but every colour), the
// x888 masks the name announces, and 4-bit files of what 4 bits hold.
TEST(BmpInterop, OurFilesReadBackWithTheirPixelsInEveryPeer) {
    HostImage rgba;
    rgba.mode = kModeRGB;
    rgba.planeCount = 4;
    rgba.alphaPlane = 3;
    rgba.columns = 3;
    rgba.rows = 2;
    rgba.pixels = {255, 0, 0, 0, 0, 255, 0, 128, 10, 20, 30, 255, 1, 2, 3, 4, 200, 100, 0, 77, 0, 90, 180, 255};
    HostImage rgb = rgba;
    rgb.planeCount = 3;
    rgb.alphaPlane = 0;
    rgb.pixels = {255, 0, 0, 0, 255, 0, 10, 20, 30, 1, 2, 3, 200, 100, 0, 0, 90, 180};
    HostImage sixteen = IndexedImage(3, 2, {15, 15, 15, 15, 15, 15});  // one colour of a 16-entry palette
    for (int i = 0; i < 16; ++i)
        sixteen.lutRed[i] = uint8_t(16 * i + 8), sixteen.lutGreen[i] = 1, sixteen.lutBlue[i] = 2;
    HostImage grey = IndexedImage(3, 2, {0, 17, 34, 136, 238, 255});
    grey.mode = kModeGrayscale;
    struct Case {
        const char* name;
        HostImage image;
        uint32_t layout;
    };
    const Case cases[] = {
        {"RGB and alpha at 32 bits", rgba, kLayout32},
        {"RGB at x888", rgb, kLayoutX888},
        {"RGB at 32 bits", rgb, kLayout32},
        {"16-entry palette at 4 bits", sixteen, kLayout4},
        {"16 grey levels at 4 bits", grey, kLayout4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EncodeResult written = EncodeBmp(c.image, WriteOptions{c.layout, false, false, false});
        ASSERT_EQ(written.result, 0);
        const Rgba expected = Colours(c.image);
        const DecodeResult ours = DecodeBmp(written.file);
        ASSERT_EQ(ours.result, 0);
        EXPECT_EQ(FirstColourDifference(Colours(ours.image), expected), -1) << "our reader";
        if (ImageMagickPresent()) {
            const std::optional<Rgba> theirs = ReadWithImageMagick(written.file, c.image.columns, c.image.rows);
            ASSERT_TRUE(theirs.has_value()) << "ImageMagick refused the file";
            EXPECT_EQ(FirstColourDifference(*theirs, expected), -1) << "ImageMagick";
        }
        if (PillowPresent()) {
            const std::optional<Rgba> theirs = ReadWithPillow(written.file, c.image.columns, c.image.rows);
            ASSERT_TRUE(theirs.has_value()) << "Pillow refused the file";
            EXPECT_EQ(FirstColourDifference(*theirs, expected), -1) << "Pillow";
        }
        if (NetpbmPresent()) {
            std::optional<Rgba> theirs = ReadWithNetpbm(written.file, c.image.columns, c.image.rows);
            ASSERT_TRUE(theirs.has_value()) << "netpbm refused the file";
            Rgba opaque = expected;
            for (size_t i = 3; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = 255;
            EXPECT_EQ(FirstColourDifference(*theirs, opaque), -1) << "netpbm";
        }
    }
    if (!ImageMagickPresent() || !PillowPresent() || !NetpbmPresent())
        GTEST_SKIP() << "read back only in the peers installed (imagemagick, python3-pil, netpbm)";
}

// 4 bits refuse what they cannot hold, whatever the pixels' first rows show.
TEST(BmpInterop, FourBitsRefuseMoreThanSixteenLevelsOrEntries) {
    HostImage grey = IndexedImage(2, 2, {0, 17, 34, 35});
    grey.mode = kModeGrayscale;
    HostImage indexed = IndexedImage(2, 2, {0, 1, 2, 16});
    for (int i = 0; i < 20; ++i) indexed.lutRed[i] = uint8_t(100 + i);
    for (const HostImage& image : {grey, indexed})
        EXPECT_EQ(EncodeBmp(image, WriteOptions{kLayout4, false, false, false}).result, errFormatUnsupported)
            << image.mode;
}

}  // namespace
}  // namespace bmp::test
