/*
 * Adapts the BMP core to the host. FastFileStream forwards the core's stream calls to the
 * framework's buffered file calls, and BlockHostCalls forwards abort checks, progress and row
 * exchanges to the host's parameter block. ImageFromBlock copies the block into the BmpHostImage
 * that the core works on. TransferToBlock and DescribeToBlock copy the core's changes back: the
 * first copies only the transfer rectangle, buffer, planes and strides, and the second also copies
 * size, mode, depth, resolutions and palette. Each row exchange copies the transfer fields first,
 * so the host sees the rectangle the core last set.
 */
#include "plugins/bmp-format/BmpPluginHost.h"

#include <algorithm>

#include "platform/carbon/MacMemory.h"

namespace bmp {

// FastRead takes an SInt32 count, so the request passes through a local. The number of bytes
// actually read comes back through `count`, and the error is returned whether or not any bytes
// arrived.
int16_t FastFileStream::read(int32_t& count, void* destination) {
  SInt32 n = count;
  const OSErr err = FastRead(_file, &n, destination);
  count = n;
  return err;
}

int16_t FastFileStream::write(int32_t count, const void* source) { return FastWrite(_file, count, source); }

int16_t FastFileStream::setPosition(int32_t offset) { return FastSetPosition(_file, fsFromStart, offset); }

int32_t FastFileStream::position() const { return FastGetPosition(_file); }

int32_t FastFileStream::length() const { return FastGetEOF(_file); }

// A block without an abort procedure never asks to stop.
bool BlockHostCalls::abortRequested() { return _block->abortCheck && _block->abortCheck() != 0; }

void BlockHostCalls::reportProgress(int32_t done, int32_t total) {
  // Progress goes to the host only when it supplied a procedure.
  if (_block->progressReport) _block->progressReport(done, total);
}

int16_t BlockHostCalls::exchangeRows(BmpHostImage& image) {
  TransferToBlock(image, *_block);
  return _block->exchangeRows();
}

// acceptedModes and alphaPlane are read here, but neither copy back writes them, so changes the
// core makes to them never reach the block.
BmpHostImage ImageFromBlock(const HostParamBlock& block) {
  BmpHostImage image{};
  image.imageMode = block.imageMode;
  image.rows = block.imageRows;
  image.columns = block.imageColumns;
  image.channelDepth = block.channelDepth;
  image.planeCount = block.planeCount;
  image.hResolution = block.hResolution;
  image.vResolution = block.vResolution;
  // Both records hold 256 palette entries per channel and a four-entry plane order.
  std::copy(block.lutRed, block.lutRed + 256, image.lutRed);
  std::copy(block.lutGreen, block.lutGreen + 256, image.lutGreen);
  std::copy(block.lutBlue, block.lutBlue + 256, image.lutBlue);
  image.transferBuffer = reinterpret_cast<uint8_t*>(block.transferBuffer);
  image.transferTop = block.transferTop;
  image.transferLeft = block.transferLeft;
  image.transferBottom = block.transferBottom;
  image.transferRight = block.transferRight;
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

void TransferToBlock(const BmpHostImage& image, HostParamBlock& block) {
  // Only the fields a row exchange needs are copied, plus the plane count.
  block.transferBuffer = reinterpret_cast<Ptr>(image.transferBuffer);
  block.transferTop = image.transferTop;
  block.transferLeft = image.transferLeft;
  block.transferBottom = image.transferBottom;
  block.transferRight = image.transferRight;
  block.firstPlane = image.firstPlane;
  block.lastPlane = image.lastPlane;
  block.columnStride = image.columnStride;
  block.rowStride = image.rowStride;
  block.planeStride = image.planeStride;
  std::copy(image.planeOrder, image.planeOrder + 4, block.planeOrder);
  block.planeCount = image.planeCount;
}

void DescribeToBlock(const BmpHostImage& image, HostParamBlock& block) {
  // TransferToBlock runs first, so a single call sets both the transfer fields and the
  // description.
  TransferToBlock(image, block);
  block.imageMode = image.imageMode;
  block.imageRows = image.rows;
  block.imageColumns = image.columns;
  block.channelDepth = image.channelDepth;
  block.hResolution = image.hResolution;
  block.vResolution = image.vResolution;
  std::copy(image.lutRed, image.lutRed + 256, block.lutRed);
  std::copy(image.lutGreen, image.lutGreen + 256, block.lutGreen);
  std::copy(image.lutBlue, image.lutBlue + 256, block.lutBlue);
}

}  // namespace bmp
