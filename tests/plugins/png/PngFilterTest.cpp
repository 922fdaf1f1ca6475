// The vectorised row filters against the PNG standard's definitions, byte by byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "plugins/png-format/PngFilter.h"
#include "plugins/png-format/PngFormat.h"

namespace {

using png::FilterRow;

// a is the byte one pixel to the left, b the byte above, c the byte above-left. Average truncates,
// since all three are non-negative ints. Paeth takes the neighbour nearest p = a + b - c,
// preferring a, then b on ties. For a=10, b=20, c=15: p=15, pa=5, pb=5, pc=0, so c wins.
int Predictor(uint8_t type, int a, int b, int c) {
    switch (type) {
        case png::kFilterSub: return a;
        case png::kFilterUp: return b;
        case png::kFilterAverage: return (a + b) / 2;
        case png::kFilterPaeth: {
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        }
        default: return 0;
    }
}

std::vector<uint8_t> Reference(uint8_t type, const std::vector<uint8_t>& x, const std::vector<uint8_t>& above,
                               int bpp) {
    std::vector<uint8_t> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        // Bytes in the first pixel have no left neighbour, so a and c count as 0 there. With bpp
        // 3, bytes 0 to 2 predict from the byte above alone.
        const int a = i >= size_t(bpp) ? x[i - bpp] : 0;
        const int c = i >= size_t(bpp) ? above[i - bpp] : 0;
        // The difference wraps modulo 256. x=5 with a prediction of 10 gives 251.
        out[i] = uint8_t(x[i] - Predictor(type, a, above[i], c));
    }
    return out;
}

// The adaptive choice: smallest sum of the filtered bytes as signed magnitudes, lower type on ties.
uint8_t ReferenceChoice(const std::vector<uint8_t>& x, const std::vector<uint8_t>& above, int bpp) {
    uint8_t best = 0;
    // -1 marks that no type has been tried yet. The strict < keeps the lower type when sums tie.
    long bestSum = -1;
    for (uint8_t type = 0; type <= 4; ++type) {
        long sum = 0;
        // Bytes of 128 and above count as negatives, so 250 adds 6 and 3 adds 3.
        for (uint8_t v : Reference(type, x, above, bpp)) sum += v < 128 ? v : 256 - v;
        if (bestSum < 0 || sum < bestSum) bestSum = sum, best = type;
    }
    return best;
}

struct Rows {
    // Index 0 of each vector is the filter byte. row starts as a copy of raw and receives
    // FilterRow's output.
    std::vector<uint8_t> raw, prior, row;  // each with its filter byte in front
};

Rows MakeRows(std::mt19937& random, int bytes, bool smooth) {
    Rows rows{std::vector<uint8_t>(size_t(bytes) + 1), std::vector<uint8_t>(size_t(bytes) + 1), {}};
    for (int i = 1; i <= bytes; ++i) {
        // Smooth rows climb by 3 a byte with a little noise, so neighbouring bytes differ little.
        // Otherwise the bytes are fully random.
        rows.raw[size_t(i)] = uint8_t(smooth ? i * 3 + random() % 5 : random());
        rows.prior[size_t(i)] = uint8_t(smooth ? i * 3 + random() % 7 : random());
    }
    rows.row = rows.raw;
    return rows;
}

TEST(PngFilter, EveryTypeMatchesTheStandardForEveryPixelSizeAndLength) {
    // The fixed seed makes every case the same on each run.
    std::mt19937 random(15);
    for (int bpp : {1, 2, 3, 4, 6, 8})
        for (int bytes : {1, 2, 3, 7, 31, 64, 100, 1001})
            for (bool smooth : {false, true})
                for (uint8_t type = 0; type <= png::kFilterAdaptive; ++type) {
                    SCOPED_TRACE(testing::Message() << "bpp " << bpp << " bytes " << bytes << " type " << int(type));
                    Rows rows = MakeRows(random, bytes, smooth);
                    const std::vector<uint8_t> x(rows.raw.begin() + 1, rows.raw.end());
                    const std::vector<uint8_t> above(rows.prior.begin() + 1, rows.prior.end());
                    // A fixed type is its own expected answer. Only the adaptive type has to match
                    // the reference's choice.
                    const uint8_t expected = type == png::kFilterAdaptive ? ReferenceChoice(x, above, bpp) : type;
                    // FilterRow returns the type it applied, and the bytes after the filter byte
                    // must equal the reference filtering with that type.
                    ASSERT_EQ(FilterRow(rows.row.data(), rows.raw.data(), rows.prior.data(), bytes, bpp, type),
                              expected);
                    EXPECT_EQ(std::vector<uint8_t>(rows.row.begin() + 1, rows.row.end()),
                              Reference(expected, x, above, bpp));
                }
}

}  // namespace
