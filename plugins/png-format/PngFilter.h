// The row filters of the PNG standard and the adaptive choice among them when writing.
#pragma once

#include <cstdint>

namespace png {

// Filters a row (filter byte, then `bytes` bytes) in place from its unfiltered copy `raw`
// against the unfiltered row above (`prior`; both with their filter byte in front). `choice`
// 0 to 4 is used as it is; 5 picks the type whose filtered bytes, taken as signed bytes, have
// the smallest sum of magnitudes, the lower type on ties. Answers the type used.
uint8_t FilterRow(uint8_t* row, const uint8_t* raw, const uint8_t* prior, int32_t bytes, int32_t bytesPerPixel,
                  uint8_t choice);

}  // namespace png
