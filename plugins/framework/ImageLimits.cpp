#include "plugins/framework/ImageLimits.h"

#include <cstdio>

#include "plugins/framework/HostParamBlock.h"
#include "plugins/framework/Refusal.h"

namespace plugin {
namespace {

// The reason is built from the limit; it stays valid until the next size refusal on this thread,
// and only the latest refusal is ever asked for.
int16_t RefuseSize(const char* dimension, int32_t maxDimension) {
    thread_local char reason[64];
    std::snprintf(reason, sizeof reason, "%s outside 1 to %d", dimension, int(maxDimension));
    return Refuse(errFormatDamaged, reason);
}

}  // namespace

int16_t CheckImageSize(int64_t width, int64_t height, int32_t maxDimension) {
    if (width < 1 || width > maxDimension) return RefuseSize("width", maxDimension);
    if (height < 1 || height > maxDimension) return RefuseSize("height", maxDimension);
    return 0;
}

}  // namespace plugin
