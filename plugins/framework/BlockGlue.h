// The host's parameter block behind the formats' image description and host calls.
//
// A format that takes the host's 32-bit geometry passes `wide` = the block's wideGeometry;
// the others leave it false and the 16-bit fields are used.
#pragma once

#include "plugins/framework/HostImage.h"
#include "plugins/framework/HostParamBlock.h"

namespace plugin {

ImageDescription ImageFromBlock(const HostParamBlock& block, bool wide = false);
// The fields a reader sets: the transfer, image size, mode, depth, alpha plane, palette,
// resolutions.
void DescribeToBlock(const ImageDescription& image, HostParamBlock& block, bool wide = false);
// The transfer fields: buffer, rectangle, planes, strides, plane order and count.
void TransferToBlock(const ImageDescription& image, HostParamBlock& block, bool wide = false);

// The block's per-row procedures; each exchange first copies the transfer fields to the block.
class BlockHostCalls : public HostCalls {
public:
    explicit BlockHostCalls(HostParamBlock* block, bool wide = false) : block_(block), wide_(wide) {}
    bool abortRequested() override;
    void reportProgress(int32_t done, int32_t total) override;
    int16_t exchangeRows(ImageDescription& image) override;

private:
    HostParamBlock* block_;
    bool wide_;
};

}  // namespace plugin
