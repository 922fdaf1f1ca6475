// The one check of an image's size against the largest its format stores, made on the header's
// width and height before anything is sized from them. Each format supplies its maximum; the
// refusal names it, so that the reason cannot drift from the check.
#pragma once

#include <cstdint>

namespace plugin {

// The largest width or height the parameter block's 16-bit fields hold; larger sizes need the
// 32-bit fields that only some hosts offer.
constexpr int32_t kMaxShortDimension = 32767;

// 0 when width and height are both 1 … maxDimension; otherwise errFormatDamaged, refused as
// "width outside 1 to <maxDimension>" or the same for the height.
int16_t CheckImageSize(int64_t width, int64_t height, int32_t maxDimension);

}  // namespace plugin
