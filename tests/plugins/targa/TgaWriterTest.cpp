// The writer on small images: packets of the run-length encoder, pixel conversions, the colour
// map of indexed images, header fields, the footer and the size estimate.
#include <gtest/gtest.h>

#include <vector>

#include "plugins/framework/StreamIo.h"
#include "plugins/targa-format/TgaMemoryHost.h"
#include "plugins/targa-format/TgaWriter.h"
#include "tests/plugins/targa/TgaTestSupport.h"

namespace tga::test {
namespace {

std::vector<uint8_t> Repeat(size_t count, uint8_t value) {
    return std::vector<uint8_t>(count, value);
}

std::vector<uint8_t> Ramp(size_t count) {
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = uint8_t(i);
    return out;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

struct Packets {
    const char* name;
    std::vector<uint8_t> row;  // grey pixels
    std::vector<uint8_t> encoded;
};

// A packet header with the high bit set is a run, and its low seven bits hold the count minus one.
// So 0xFF is a run of 128 and 0xAB a run of 44, while 0x7F starts 128 raw pixels. Two equal pixels
// already make a run (0x81), as the run-then-raw case shows.
TEST(TgaWriter, RunLengthPacketsStayInsideTheRow) {
    const Packets cases[] = {
        {"300 equal pixels: runs of 128, 128, 44", Repeat(300, 7), {0xFF, 7, 0xFF, 7, 0xAB, 7}},
        {"129 equal pixels: the last one a run of 1", Repeat(129, 7), {0xFF, 7, 0x80, 7}},
        {"three different pixels: one raw packet", {1, 2, 3}, {0x02, 1, 2, 3}},
        {"one pixel", {5}, {0x00, 5}},
        {"raw then run", {1, 2, 3, 3, 3}, {0x01, 1, 2, 0x82, 3}},
        {"run then raw", {4, 4, 1, 2}, {0x81, 4, 0x01, 1, 2}},
        {"130 different pixels: raw 128 and raw 2", Ramp(130), Join({{0x7F}, Ramp(128), {0x01, 128, 129}})},
    };
    for (const Packets& c : cases) {
        // Twice the row plus two bytes is more than a row of one-byte pixels can need, since even
        // all raw packets add only one header byte per 128 pixels. The buffer is then cut to the
        // length the encoder returns.
        std::vector<uint8_t> out(c.row.size() * 2 + 2);
        out.resize(size_t(EncodeRleRow(c.row.data(), int32_t(c.row.size()), 1, out.data())));
        EXPECT_EQ(out, c.encoded) << c.name;
    }
}

// The descriptor declares one attribute (alpha) bit: it is set, or readers show the pixel clear.
TEST(TgaWriter, SixteenBitWhiteIsStoredWithItsAttributeBitSet) {
    HostImage image;
    image.rows = image.columns = 1;
    image.pixels = {255, 255, 255};
    const EncodeResult result = EncodeTga(image, {16, false});
    ASSERT_EQ(result.result, noErr);
    // A descriptor of 1 declares one attribute bit per pixel.
    EXPECT_EQ(result.file[header::kDescriptor], 1);
    // White in 16 bits is 0xFFFF: all three five-bit channels and the attribute bit are set.
    EXPECT_EQ(result.file[kHeaderSize], 0xFF);
    EXPECT_EQ(result.file[kHeaderSize + 1], 0xFF);
}

TEST(TgaWriter, IndexedPixelsAndColourMapAreInverted) {
    HostImage image;
    image.mode = kModeIndexed;
    image.planeCount = 1;
    image.rows = image.columns = 1;
    image.pixels = {0};
    image.lutRed[0] = 10;
    image.lutGreen[0] = 20;
    image.lutBlue[0] = 30;
    // An indexed image is written with a 256-entry map of 24-bit entries, even when only index 0
    // is used.
    const EncodeResult result = EncodeTga(image, {});
    ASSERT_EQ(result.result, noErr);
    const std::vector<uint8_t>& f = result.file;
    EXPECT_EQ(f[header::kColourMapType], 1);
    EXPECT_EQ(plugin::LoadLE16(&f[header::kColourMapLength]), 256);
    EXPECT_EQ(f[header::kColourMapEntrySize], 24);
    const size_t entry255 = kHeaderSize + 255 * 3;
    // Index 0's colour is found at entry 255, stored blue, green, red.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + entry255, f.begin() + entry255 + 3), (std::vector<uint8_t>{30, 20, 10}));
    // 768 bytes is the 256 three-byte map entries, so this is the first pixel: index 0 stored as
    // 255.
    EXPECT_EQ(f[kHeaderSize + 768], 255);
}

// Rows go bottom first; the file ends with the footer, whose offsets are 0 without areas.
TEST(TgaWriter, FileEndsWithFooterAndMatchesItsEstimate) {
    HostImage image;
    image.mode = kModeGrayscale;
    image.planeCount = 1;
    image.rows = 2;
    image.columns = 3;
    image.pixels = {1, 2, 3, 4, 5, 6};
    const EncodeResult result = EncodeTga(image, {});
    ASSERT_EQ(result.result, noErr);
    const std::vector<uint8_t>& f = result.file;
    // Here the size estimate must equal the exact length of the written file.
    ASSERT_EQ(int32_t(f.size()), result.sizeEstimate);
    // Type 3 is uncompressed grey.
    EXPECT_EQ(f[header::kImageType], 3);
    EXPECT_EQ(f[header::kDescriptor], 0);  // grey pixels have no alpha bits
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + kHeaderSize, f.begin() + kHeaderSize + 6),
              (std::vector<uint8_t>{4, 5, 6, 1, 2, 3}));
    const uint8_t* footer = f.data() + f.size() - kFooterSize;
    EXPECT_EQ(plugin::LoadLE32(footer), 0u);
    EXPECT_EQ(plugin::LoadLE32(footer + 4), 0u);
    // Bytes 8 to 25 of the footer are the signature, the dot and a zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(footer + 8), 18), std::string("TRUEVISION-XFILE.\0", 18));
}

TEST(TgaWriter, DocumentDataIsWrittenUnderItsTagAndReadBack) {
    HostImage image;
    image.rows = image.columns = 2;
    image.pixels = Ramp(12);
    const std::vector<uint8_t> data = Ramp(300000);  // more than one piece
    // The extra argument carries the document data into the file, and the decode must hand it back
    // unchanged alongside the pixels.
    const EncodeResult written = EncodeTga(image, {24, true}, data);
    ASSERT_EQ(written.result, noErr);
    const DecodeResult read = DecodeTga(written.file);
    ASSERT_EQ(read.result, noErr);
    EXPECT_EQ(read.developerData, data);
    EXPECT_EQ(read.image.pixels, image.pixels);
}

}  // namespace
}  // namespace tga::test
