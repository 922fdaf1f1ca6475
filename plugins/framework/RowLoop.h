// The per-row work every format shares: the rows of a chunk walked in the order the file stores
// them, the user's request to stop asked before each row, progress reported after each, and the
// first error kept. A format supplies only its row codec: what one row of the file becomes in
// the buffer exchanged with the host, or the other way round.
#pragma once

#include <cstdint>

#include "platform/carbon/MacTypes.h"
#include "plugins/framework/FirstError.h"
#include "plugins/framework/HostImage.h"

namespace plugin {

// The order of the rows in the file: the image's top row first, or its bottom row first.
enum class RowOrder { kTopFirst, kBottomFirst };

// The rows of one chunk in memory: `count` rows `stride` bytes apart, the image's top row of the
// chunk at `top`.
struct ChunkRows {
    uint8_t* top;
    int64_t stride;
    int32_t count;
};

// Runs `codec(row, index)` on every row of the chunk in file order (`index` counts from 0 in that
// order). Before each row the host is asked whether to stop (userCanceledErr); after each row
// the codec finished without an error in `result`, progress is reported as (done + 1, total) and
// `done` is counted. Stops at the first error, which stays in `result`; answers whether every
// row of the chunk went through.
template <typename Count, typename Codec>
bool RunRows(HostCalls& host, int16_t& result, const ChunkRows& chunk, RowOrder order, Count& done, int32_t total,
             Codec&& codec) {
    const bool topFirst = order == RowOrder::kTopFirst;
    const int64_t step = topFirst ? chunk.stride : -chunk.stride;
    uint8_t* row = topFirst ? chunk.top : chunk.top + int64_t(chunk.count - 1) * chunk.stride;
    for (int32_t index = 0; index < chunk.count; ++index, row += step) {
        if (result != 0) return false;
        if (host.abortRequested()) {
            KeepFirstError(result, userCanceledErr);
            return false;
        }
        codec(row, index);
        if (result != 0) return false;
        host.reportProgress(int32_t(done) + 1, total);
        ++done;
    }
    return result == 0;
}

// The transfer rectangle of a chunk of `count` rows, every column, after `done` rows of the
// image: a file that stores its bottom row first fills the image from the bottom up.
inline void SetChunkRectangle(ImageDescription& image, RowOrder order, int32_t done, int32_t count) {
    image.transferTop = order == RowOrder::kTopFirst ? done : image.rows - done - count;
    image.transferBottom = image.transferTop + count;
    image.transferLeft = 0;
    image.transferRight = image.columns;
}

}  // namespace plugin
