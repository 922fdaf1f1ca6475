// Each filter is one pass over the row that writes the filtered bytes and adds up their
// magnitudes at once, in plain byte loops without calls or early exits, so that the compiler
// vectorises them (this file is built with -O3, and for AVX2 besides the baseline where the
// processor has it). Bytes left of the first pixel count as 0; the row above the first row is
// all 0.
#include "plugins/png-format/PngFilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plugins/png-format/PngFormat.h"

namespace png {
namespace {

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define PNG_FILTER_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PNG_FILTER_CLONES
#endif

// The adaptive sum adds at most 128 per byte; a 32-bit sum holds 2^24 of them.
constexpr int32_t kSumBlock = 1 << 24;

// A filtered byte taken as a signed byte, its magnitude: v below 128, else 256 - v.
inline uint32_t Magnitude(uint8_t v) {
    return std::min<uint8_t>(v, uint8_t(-v));
}

inline uint8_t Average(uint8_t left, uint8_t above) {
    return uint8_t((unsigned(left) + unsigned(above)) >> 1);
}

// The Paeth predictor: a (left), b (above) or c (above left), whichever is nearest to
// a + b - c, preferring a, then b.
inline uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int16_t pa = int16_t(std::abs(int16_t(b) - int16_t(c)));
    const int16_t pb = int16_t(std::abs(int16_t(a) - int16_t(c)));
    const int16_t pc = int16_t(std::abs(int16_t(a) + int16_t(b) - 2 * int16_t(c)));
    const uint8_t bc = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : bc;
}

// out[i] = x[i] - predictor(i) for i in [from, to); answers the sum of the magnitudes.
PNG_FILTER_CLONES uint32_t SubBlock(const uint8_t* x, int32_t bpp, int32_t from, int32_t to, uint8_t* out) {
    uint32_t sum = 0;
    for (int32_t i = from; i < to; ++i) {
        const uint8_t v = uint8_t(x[i] - x[i - bpp]);
        out[i] = v;
        sum += Magnitude(v);
    }
    return sum;
}

PNG_FILTER_CLONES uint32_t UpBlock(const uint8_t* x, const uint8_t* b, int32_t from, int32_t to, uint8_t* out) {
    uint32_t sum = 0;
    for (int32_t i = from; i < to; ++i) {
        const uint8_t v = uint8_t(x[i] - b[i]);
        out[i] = v;
        sum += Magnitude(v);
    }
    return sum;
}

PNG_FILTER_CLONES uint32_t AverageBlock(const uint8_t* x, const uint8_t* b, int32_t bpp, int32_t from, int32_t to,
                                        uint8_t* out) {
    uint32_t sum = 0;
    for (int32_t i = from; i < to; ++i) {
        const uint8_t v = uint8_t(x[i] - Average(x[i - bpp], b[i]));
        out[i] = v;
        sum += Magnitude(v);
    }
    return sum;
}

PNG_FILTER_CLONES uint32_t PaethBlock(const uint8_t* x, const uint8_t* b, int32_t bpp, int32_t from, int32_t to,
                                      uint8_t* out) {
    uint32_t sum = 0;
    for (int32_t i = from; i < to; ++i) {
        const uint8_t v = uint8_t(x[i] - Paeth(x[i - bpp], b[i], b[i - bpp]));
        out[i] = v;
        sum += Magnitude(v);
    }
    return sum;
}

PNG_FILTER_CLONES uint32_t NoneBlock(const uint8_t* x, int32_t from, int32_t to) {
    uint32_t sum = 0;
    for (int32_t i = from; i < to; ++i) sum += Magnitude(x[i]);
    return sum;
}

// The first pixel's bytes, whose left neighbours are 0: Sub and Paeth leave them (Paeth's
// predictor is then the byte above), Average takes half the byte above.
uint64_t LeadingBytes(uint8_t type, const uint8_t* x, const uint8_t* b, int32_t lead, uint8_t* out) {
    uint64_t sum = 0;
    for (int32_t i = 0; i < lead; ++i) {
        const uint8_t above = type == kFilterSub ? 0 : type == kFilterAverage ? uint8_t(b[i] / 2) : b[i];
        out[i] = uint8_t(x[i] - above);
        sum += Magnitude(out[i]);
    }
    return sum;
}

// Filters row x (above it: b) by `type` into out; answers the adaptive sum.
uint64_t FilterInto(uint8_t type, const uint8_t* x, const uint8_t* b, int32_t bytes, int32_t bpp, uint8_t* out) {
    if (type == kFilterNone) {
        if (out != x) std::memcpy(out, x, size_t(bytes));
        uint64_t sum = 0;
        for (int32_t from = 0; from < bytes; from += kSumBlock)
            sum += NoneBlock(x, from, std::min(bytes, from + kSumBlock));
        return sum;
    }
    const int32_t lead = type == kFilterUp ? 0 : std::min(bpp, bytes);
    uint64_t sum = LeadingBytes(type, x, b, lead, out);
    for (int32_t from = lead; from < bytes; from += kSumBlock) {
        const int32_t to = int32_t(std::min<int64_t>(bytes, int64_t(from) + kSumBlock));
        switch (type) {
            case kFilterSub: sum += SubBlock(x, bpp, from, to, out); break;
            case kFilterUp: sum += UpBlock(x, b, from, to, out); break;
            case kFilterAverage: sum += AverageBlock(x, b, bpp, from, to, out); break;
            default: sum += PaethBlock(x, b, bpp, from, to, out); break;
        }
    }
    return sum;
}

}  // namespace

uint8_t FilterRow(uint8_t* row, const uint8_t* raw, const uint8_t* prior, int32_t bytes, int32_t bpp, uint8_t choice) {
    const uint8_t* x = raw + 1;
    const uint8_t* b = prior + 1;
    if (choice != kFilterAdaptive) {
        FilterInto(choice, x, b, bytes, bpp, row + 1);
        return choice;
    }
    // Each candidate is filtered once; the best so far stays in its buffer, the next candidate
    // goes to the other, and they trade places when it wins.
    static thread_local std::vector<uint8_t> scratch;
    scratch.resize(size_t(bytes));
    uint8_t* best = row + 1;
    uint8_t* candidate = scratch.data();
    uint64_t bestSum = FilterInto(kFilterNone, x, b, bytes, bpp, best);
    uint8_t type = kFilterNone;
    for (uint8_t t = kFilterSub; t <= kFilterPaeth; ++t) {
        const uint64_t sum = FilterInto(t, x, b, bytes, bpp, candidate);
        if (sum < bestSum) {
            bestSum = sum;
            type = t;
            std::swap(best, candidate);
        }
    }
    if (best != row + 1) std::memcpy(row + 1, best, size_t(bytes));
    return type;
}

}  // namespace png
