// A host that keeps everything in memory: the in-process driver of the reader for the fuzz
// target. It runs the reading steps in the host's order and checks that every transfer the
// reader describes lies inside the buffer it hands over.
#pragma once

#include <cstdint>
#include <vector>

#include "plugins/png-format/PngFormat.h"

namespace png {

struct DecodeResult {
    int16_t result = 0;
    PngDocumentRecord record{};
    uint16_t mode = 0;
    int32_t rows = 0;
    int32_t columns = 0;
    int16_t planeCount = 0;
    // The bytes of every transferred sample, summed: reading them proves they are in bounds.
    uint64_t sampleSum = 0;
};

// Reads a whole file: begin, rows, end.
DecodeResult DecodePng(const std::vector<uint8_t>& file);

}  // namespace png
