/*
 * Tests Exchange, which copies a rectangle of an image's samples into or out of a caller's buffer
 * as a TransferSpec describes. The spec's fields are top, left, bottom and right (bottom and right
 * excluded), then the first and last plane, the column, row and plane strides in bytes, and
 * planeOrder, whose slot k names the image plane that fills buffer slot k. Each case copies into a
 * buffer, checks the bytes, then copies back into a cleared image and compares the samples. A bad
 * spec must give paramErr before a single byte is written.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/Transfer.h"

namespace {

using host::Direction;
using host::Exchange;
using host::Image;
using host::TransferSpec;

// Samples are p*1000 + y*10 + x + 1, so none is 0, and a zeroed copy shows any sample the transfer
// back missed; depth 1 gets a (x + y) % 2 checkerboard instead.
Image MakeImage(SInt16 depth, SInt16 planes, SInt32 rows, SInt32 columns) {
    Image image;
    image.depth = depth;
    image.planeCount = planes;
    image.rows = rows;
    image.columns = columns;
    image.mode = depth == 1 ? kModeBitmap : kModeRGB;
    image.allocate();
    for (int p = 0; p < planes; ++p)
        for (SInt32 y = 0; y < rows; ++y)
            for (SInt32 x = 0; x < columns; ++x)
                image.setSample(p, y, x, depth == 1 ? UInt32((x + y) % 2) : UInt32(p * 1000 + y * 10 + x + 1));
    return image;
}

// In the interleaved case, three 16-bit planes over columns 1 and 2 give a column stride of 6
// bytes, a row stride of 12 and a plane stride of 2. The last case shows that planeOrder picks the
// plane: its first and last plane are both 2, but slot 0 names plane 1, so row 1 gives 1011, 1012,
// 1013.
struct TransferCase {
    const char* name;
    SInt16 depth;
    TransferSpec transfer;
    std::vector<UInt16> expected;  // buffer contents, one entry per sample (bytes for depth 1)
};

// A 3-plane image of 2 rows × 3 columns, samples p*1000 + y*10 + x + 1; rows 0–1, columns 1–2.
const TransferCase kCases[] = {
    {"interleaved",
     16,
     {0, 1, 2, 3, 0, 2, 6, 12, 2, {0, 1, 2, 3}},
     {2, 1002, 2002, 3, 1003, 2003, 12, 1012, 2012, 13, 1013, 2013}},
    {"planar",
     16,
     {0, 1, 2, 3, 0, 2, 2, 4, 8, {0, 1, 2, 3}},
     {2, 3, 12, 13, 1002, 1003, 1012, 1013, 2002, 2003, 2012, 2013}},
    {"reordered",
     16,
     {0, 1, 2, 3, 0, 2, 6, 12, 2, {2, 1, 0, 3}},
     {2002, 1002, 2, 2003, 1003, 3, 2012, 1012, 12, 2013, 1013, 13}},
    {"plane order picks the plane", 16, {1, 0, 2, 3, 2, 2, 2, 6, 2, {1, 1, 2, 3}}, {1011, 1012, 1013}},
};

// The buffer's bytes are read as 16-bit samples in machine order; an odd last byte is ignored.
std::vector<UInt16> Samples(const std::vector<char>& buffer) {
    std::vector<UInt16> samples(buffer.size() / 2);
    std::memcpy(samples.data(), buffer.data(), samples.size() * 2);
    return samples;
}

TEST(TransferTest, IntoAndOutOfTheBufferByStridesAndPlaneOrder) {
    for (const TransferCase& c : kCases) {
        Image image = MakeImage(c.depth, 3, 2, 3);
        // The buffer is exactly as large as the expected contents, so a transfer that needs more
        // fails.
        std::vector<char> buffer(c.expected.size() * 2, 0);
        ASSERT_EQ(Exchange(image, c.transfer, buffer.data(), buffer.size(), Direction::IntoBuffer), noErr) << c.name;
        EXPECT_EQ(Samples(buffer), c.expected) << c.name;

        Image copy = MakeImage(c.depth, 3, 2, 3);
        // Only samples inside the rectangle, and only in the planes planeOrder names, are compared
        // after the copy back.
        std::fill(copy.pixels.data(), copy.pixels.data() + copy.pixels.size(), 0);
        ASSERT_EQ(Exchange(copy, c.transfer, buffer.data(), buffer.size(), Direction::FromBuffer), noErr) << c.name;
        for (SInt32 y = c.transfer.top; y < c.transfer.bottom; ++y)
            for (SInt32 x = c.transfer.left; x < c.transfer.right; ++x)
                for (int k = 0; k <= c.transfer.lastPlane - c.transfer.firstPlane; ++k) {
                    int plane = c.transfer.planeOrder[k];
                    EXPECT_EQ(copy.sample(plane, y, x), image.sample(plane, y, x)) << c.name;
                }
    }
}

TEST(TransferTest, EightBitInterleavedRgba) {
    Image image = MakeImage(8, 4, 1, 2);
    // With planeOrder 2, 1, 0, 3 the buffer holds blue, green, red, alpha per pixel. Samples at
    // depth 8 keep only the low byte of MakeImage's value, so 2001 (0x7d1) appears as 0xd1.
    TransferSpec transfer{0, 0, 1, 2, 0, 3, 4, 8, 1, {2, 1, 0, 3}};
    std::vector<char> buffer(8);
    ASSERT_EQ(Exchange(image, transfer, buffer.data(), buffer.size(), Direction::IntoBuffer), noErr);
    const std::vector<UInt8> expected = {UInt8(2001 & 0xFF), UInt8(1001 & 0xFF), 1, UInt8(3001 & 0xFF),
                                         UInt8(2002 & 0xFF), UInt8(1002 & 0xFF), 2, UInt8(3002 & 0xFF)};
    EXPECT_EQ(std::vector<UInt8>(buffer.begin(), buffer.end()), expected);
}

// Rows of an interleaved buffer land in the image's own interleaved rows: whole rows when the
// buffer holds every plane in the image's order, else pixel by pixel by the plane order; the
// planes a transfer leaves out are untouched.
TEST(TransferTest, InterleavedRowsFromTheBufferKeepTheOtherPlanes) {
    const struct {
        const char* name;
        TransferSpec transfer;
    } cases[] = {
        {"all planes in order", {0, 0, 2, 3, 0, 3, 4, 12, 1, {0, 1, 2, 3}}},
        {"three planes reversed", {0, 0, 2, 3, 0, 2, 3, 9, 1, {2, 1, 0, 3}}},
        {"right columns only", {0, 1, 2, 3, 0, 3, 4, 8, 1, {3, 2, 1, 0}}},
    };
    for (const auto& c : cases) {
        Image source = MakeImage(8, 4, 2, 3);
        std::vector<char> buffer(24, 0);
        ASSERT_EQ(Exchange(source, c.transfer, buffer.data(), buffer.size(), Direction::IntoBuffer), noErr) << c.name;
        Image image = MakeImage(8, 4, 2, 3);
        // 0xEE marks every sample the copy back must leave alone.
        std::fill(image.pixels.data(), image.pixels.data() + image.pixels.size(), UInt8(0xEE));
        ASSERT_EQ(Exchange(image, c.transfer, buffer.data(), buffer.size(), Direction::FromBuffer), noErr) << c.name;
        const int planes = c.transfer.lastPlane - c.transfer.firstPlane + 1;
        for (SInt32 y = 0; y < 2; ++y)
            for (SInt32 x = 0; x < 3; ++x)
                for (int p = 0; p < 4; ++p) {
                    // Every case spans both rows, so a sample should change exactly when its
                    // column is at or past left and its plane is among the first planes entries of
                    // planeOrder.
                    bool moved =
                        x >= c.transfer.left && std::find(c.transfer.planeOrder, c.transfer.planeOrder + planes, p) !=
                                                    c.transfer.planeOrder + planes;
                    EXPECT_EQ(image.sample(p, y, x), moved ? source.sample(p, y, x) : 0xEE)
                        << c.name << " plane " << p << " row " << y << " column " << x;
                }
    }
}

// Blue-green-red rows, as BMP and Targa store them, against the image's red-green-blue.
TEST(TransferTest, ReversedColourRowsRoundTrip) {
    for (SInt16 planes : {3, 4}) {
        Image image = MakeImage(8, planes, 2, 37);
        // With a row stride of 37*planes bytes, row 1 starts at byte 37*planes; pixel x of that
        // row starts planes bytes further per column, and its byte k holds plane planeOrder[k].
        TransferSpec transfer{0, 0, 2, 37, 0, SInt16(planes - 1), planes, 37 * planes, 1, {2, 1, 0, 3}};
        std::vector<char> buffer(std::size_t(2 * 37 * planes));
        ASSERT_EQ(Exchange(image, transfer, buffer.data(), buffer.size(), Direction::IntoBuffer), noErr);
        for (SInt32 x = 0; x < 37; ++x)
            for (int k = 0; k < planes; ++k)
                ASSERT_EQ(UInt8(buffer[std::size_t(37 * planes + x * planes + k)]),
                          image.sample(transfer.planeOrder[k], 1, x));
        Image copy = MakeImage(8, planes, 2, 37);
        std::fill(copy.pixels.data(), copy.pixels.data() + copy.pixels.size(), 0);
        ASSERT_EQ(Exchange(copy, transfer, buffer.data(), buffer.size(), Direction::FromBuffer), noErr);
        // Every plane of every pixel was moved, so the whole image must match byte for byte.
        EXPECT_EQ(std::memcmp(copy.pixels.data(), image.pixels.data(), image.byteCount()), 0) << planes;
    }
}

TEST(TransferTest, BitmapRowsArePackedMostSignificantBitFirst) {
    Image image = MakeImage(1, 1, 2, 10);  // checkerboard, set = black
    // At depth 1, ten columns fill byte 0 and the top two bits of byte 1, and the row stride of 4
    // bytes puts row 1 at byte 4. The buffer starts as all ones.
    TransferSpec transfer{0, 0, 2, 10, 0, 0, 1, 4, 1, {0, 1, 2, 3}};
    std::vector<char> buffer(8, char(0xFF));
    ASSERT_EQ(Exchange(image, transfer, buffer.data(), buffer.size(), Direction::IntoBuffer), noErr);
    // Row 0 runs 0,1,0,1,... for x from 0 to 7, which packs to 01010101 = 0x55; x = 8 and 9 give
    // 0,1, the top bits 01 of byte 1 (0x40); row 1 begins with 1, so byte 4 is 0xAA.
    EXPECT_EQ(UInt8(buffer[0]), 0x55);
    EXPECT_EQ(UInt8(buffer[1]) & 0xC0, 0x40);
    EXPECT_EQ(UInt8(buffer[1]) & 0x3F, 0x3F);  // bits past the rectangle untouched
    EXPECT_EQ(UInt8(buffer[4]), 0xAA);
}

TEST(TransferTest, BadDescriptionsCopyNothing) {
    // These are refused: bottom 3 past a 2-row image, a negative left, plane 3 of a 3-plane image,
    // planeOrder naming plane 5, and a row stride of 10 whose second row needs bytes 10 to 18 of
    // an 18-byte buffer. The last case uses a negative row stride, which walks out before the
    // buffer's start.
    const std::pair<const char*, TransferSpec> cases[] = {
        {"rows past the image", {0, 0, 3, 3, 0, 2, 3, 9, 1, {0, 1, 2, 3}}},
        {"negative column", {0, -1, 2, 3, 0, 2, 3, 12, 1, {0, 1, 2, 3}}},
        {"plane past the image", {0, 0, 2, 3, 0, 3, 4, 12, 1, {0, 1, 2, 3}}},
        {"plane order past the image", {0, 0, 2, 3, 0, 0, 1, 3, 1, {5, 1, 2, 3}}},
        {"buffer too small", {0, 0, 2, 3, 0, 2, 3, 10, 1, {0, 1, 2, 3}}},
        {"stride walks backwards out", {0, 0, 2, 3, 0, 2, 3, -9, 1, {0, 1, 2, 3}}},
    };
    for (const auto& [name, transfer] : cases) {
        Image image = MakeImage(8, 3, 2, 3);
        std::vector<char> buffer(18, char(0x5A));
        EXPECT_EQ(Exchange(image, transfer, buffer.data(), buffer.size(), Direction::IntoBuffer), paramErr) << name;
        // All 18 bytes still hold 0x5A, so a refused spec writes nothing at all.
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), char(0x5A)), 18) << name;
    }
}

}  // namespace
