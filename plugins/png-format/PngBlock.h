// Small helpers over the host's parameter block shared by reading and writing.
#pragma once

#include <cstdint>

#include "plugins/framework/FirstError.h"
#include "plugins/framework/HostParamBlock.h"

namespace png {

inline void Fail(int16_t& result, int16_t code) {
    plugin::KeepFirstError(result, code);
}

// The rectangle in the 32-bit fields when the host offered them, else in the 16-bit ones.
inline void SetTransferRect(HostParamBlock& block, int32_t top, int32_t left, int32_t bottom, int32_t right) {
    if (block.wideGeometry) {
        block.transferTop32 = top;
        block.transferLeft32 = left;
        block.transferBottom32 = bottom;
        block.transferRight32 = right;
    } else {
        block.transferTop = int16_t(top);
        block.transferLeft = int16_t(left);
        block.transferBottom = int16_t(bottom);
        block.transferRight = int16_t(right);
    }
}

inline bool AbortRequested(HostParamBlock& block) {
    return block.abortCheck && block.abortCheck() != 0;
}

inline void ReportProgress(HostParamBlock& block, int32_t done, int32_t total) {
    if (block.progressReport) block.progressReport(done, total);
}

// One exchange of rows laid out `stride` bytes apart; the block's own row stride is kept.
inline int16_t ExchangeRows(HostParamBlock& block, uint8_t* buffer, int32_t stride) {
    const int32_t saved = block.rowStride;
    block.transferBuffer = reinterpret_cast<Ptr>(buffer);
    block.rowStride = stride;
    const int16_t err = block.exchangeRows ? block.exchangeRows() : int16_t(noErr);
    block.rowStride = saved;
    return err;
}

// 16-bit samples between the file's big-endian order and the host's. Both keep the full range
// 0 … 65535, so the values themselves pass unchanged.
void SwapSamplePairs(uint8_t* bytes, int32_t count);

void InvertBytes(uint8_t* bytes, int32_t count);

}  // namespace png
