/*
 * Sizes the buffers of one read or write: whole rows per chunk from the row stride, plus I/O,
 * scratch and document-data sizes copied from the globals.
 */
#include "plugins/targa-format/TgaFormat.h"

#include <algorithm>

namespace tga {

BufferPlan PlanBuffers(const TgaGlobals& g, int32_t imageRows, int32_t rowStride) {
    BufferPlan plan{};
    const int64_t stride = std::max(rowStride, 1);
    const int64_t imageBytes = int64_t(std::max(imageRows, 1)) * stride;
    // With 4000-byte rows and 500 rows, min(2000000, 1048576) / 4000 gives 262 rows per chunk, and
    // never fewer than one.
    plan.rowsPerChunk = int16_t(std::max<int64_t>(1, std::min<int64_t>(imageBytes, kMaxChunkBytes) / stride));
    plan.chunkBytes = int32_t(stride * plan.rowsPerChunk);
    plan.ioBytes = int32_t(g.ioSize);
    plan.scratchBytes = int32_t(g.scratchSize);
    plan.tagDataBytes = int32_t(g.tagDataSize);
    return plan;
}

}  // namespace tga
