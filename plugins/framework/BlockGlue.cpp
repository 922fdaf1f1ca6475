/*
 * Converts between the host's parameter block and the formats' ImageDescription, and forwards the
 * formats' host calls to the block's procedures. ImageFromBlock reads a whole description out of
 * the block; TransferToBlock writes back only the transfer fields, and DescribeToBlock adds size,
 * mode, depth, alpha plane, palette and resolutions. In each direction, `wide` chooses the block's
 * 32-bit geometry fields over its 16-bit ones.
 */
#include "plugins/framework/BlockGlue.h"

#include <algorithm>

#include "plugins/framework/ImageLimits.h"

namespace plugin {

bool BlockHostCalls::abortRequested() {
    // A block without an abort procedure never asks to abort; any nonzero answer from the
    // procedure means abort.
    return block_->abortCheck && block_->abortCheck() != 0;
}

void BlockHostCalls::reportProgress(int32_t done, int32_t total) {
    // Without a progress procedure the report is dropped.
    if (block_->progressReport) block_->progressReport(done, total);
}

int16_t BlockHostCalls::exchangeRows(ImageDescription& image) {
    // The format edits the transfer rectangle, buffer and strides in its own description, so they
    // are copied into the block first; otherwise the host would exchange rows for the previous
    // chunk.
    TransferToBlock(image, *block_, wide_);
    // With no exchange procedure the copy still happens and the call answers noErr.
    return block_->exchangeRows ? block_->exchangeRows() : int16_t(noErr);
}

ImageDescription ImageFromBlock(const HostParamBlock& block, bool wide) {
    ImageDescription image{};
    image.imageMode = block.imageMode;
    // The image size and the transfer rectangle both follow `wide`; all other fields are shared by
    // both geometries.
    image.rows = wide ? block.imageRows32 : block.imageRows;
    image.columns = wide ? block.imageColumns32 : block.imageColumns;
    image.channelDepth = block.channelDepth;
    image.planeCount = block.planeCount;
    image.hResolution = block.hResolution;
    image.vResolution = block.vResolution;
    // All 256 entries of each palette channel are copied whatever the image mode.
    std::copy(block.lutRed, block.lutRed + 256, image.lutRed);
    std::copy(block.lutGreen, block.lutGreen + 256, image.lutGreen);
    std::copy(block.lutBlue, block.lutBlue + 256, image.lutBlue);
    image.transferBuffer = reinterpret_cast<uint8_t*>(block.transferBuffer);
    image.transferTop = wide ? block.transferTop32 : block.transferTop;
    image.transferLeft = wide ? block.transferLeft32 : block.transferLeft;
    image.transferBottom = wide ? block.transferBottom32 : block.transferBottom;
    image.transferRight = wide ? block.transferRight32 : block.transferRight;
    image.firstPlane = block.firstPlane;
    image.lastPlane = block.lastPlane;
    image.columnStride = block.columnStride;
    image.rowStride = block.rowStride;
    image.planeStride = block.planeStride;
    std::copy(block.planeOrder, block.planeOrder + 4, image.planeOrder);
    image.acceptedModes = block.acceptedModes;
    image.alphaPlane = block.alphaPlane;
    return image;
}

void TransferToBlock(const ImageDescription& image, HostParamBlock& block, bool wide) {
    block.transferBuffer = reinterpret_cast<Ptr>(image.transferBuffer);
    if (wide) {
        block.transferTop32 = image.transferTop;
        block.transferLeft32 = image.transferLeft;
        block.transferBottom32 = image.transferBottom;
        block.transferRight32 = image.transferRight;
    } else {
        block.transferTop = int16_t(image.transferTop);
        block.transferLeft = int16_t(image.transferLeft);
        block.transferBottom = int16_t(image.transferBottom);
        block.transferRight = int16_t(image.transferRight);
    }
    block.firstPlane = image.firstPlane;
    block.lastPlane = image.lastPlane;
    block.columnStride = image.columnStride;
    block.rowStride = image.rowStride;
    block.planeStride = image.planeStride;
    std::copy(image.planeOrder, image.planeOrder + 4, block.planeOrder);
    block.planeCount = image.planeCount;
}

void DescribeToBlock(const ImageDescription& image, HostParamBlock& block, bool wide) {
    TransferToBlock(image, block, wide);
    block.imageMode = image.imageMode;
    // The 16-bit size is set in both cases, as far as it reaches: hosts that offer the wide
    // fields still read it.
    block.imageRows = int16_t(std::min(image.rows, kMaxShortDimension));
    block.imageColumns = int16_t(std::min(image.columns, kMaxShortDimension));
    if (wide) {
        // With `wide`, the 32-bit fields carry the full size, while the 16-bit fields above hold
        // it cut to kMaxShortDimension.
        block.imageRows32 = image.rows;
        block.imageColumns32 = image.columns;
    }
    block.channelDepth = image.channelDepth;
    block.alphaPlane = image.alphaPlane;
    block.hResolution = image.hResolution;
    block.vResolution = image.vResolution;
    std::copy(image.lutRed, image.lutRed + 256, block.lutRed);
    std::copy(image.lutGreen, image.lutGreen + 256, block.lutGreen);
    std::copy(image.lutBlue, image.lutBlue + 256, block.lutBlue);
}

}  // namespace plugin
