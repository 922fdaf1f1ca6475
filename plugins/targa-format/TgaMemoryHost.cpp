#include "plugins/targa-format/TgaMemoryHost.h"

#include <algorithm>

#include "plugins/targa-format/TgaReader.h"
#include "plugins/framework/StreamIo.h"
#include "plugins/targa-format/TgaWriter.h"

namespace tga {
namespace {

// The buffers of one read or write, owned here instead of by the host's buffer procedures.
struct Buffers {
  std::vector<uint8_t> chunk, io, scratch, tagData;

  void allocate(TgaGlobals& g, const BufferPlan& plan) {
    g.rowsPerChunk = plan.rowsPerChunk;
    chunk.assign(size_t(plan.chunkBytes), 0);
    io.assign(size_t(plan.ioBytes), 0);
    scratch.assign(size_t(plan.scratchBytes), 0);
    g.chunkBuffer = chunk.data();
    g.ioBuffer = io.data();
    g.scratch = scratch.data();
  }
};

plugin::ImageDescription EmptyBlock(uint16_t acceptedModes) {
  plugin::ImageDescription block{};
  block.acceptedModes = acceptedModes;
  for (uint16_t k = 0; k < 4; ++k) block.planeOrder[k] = k;
  return block;
}

void TakeDescription(const plugin::ImageDescription& block, HostImage& image, bool keepPixels) {
  image.mode = block.imageMode;
  image.rows = block.rows;
  image.columns = block.columns;
  image.planeCount = block.planeCount;
  std::copy(block.lutRed, block.lutRed + 256, image.lutRed);
  std::copy(block.lutGreen, block.lutGreen + 256, image.lutGreen);
  std::copy(block.lutBlue, block.lutBlue + 256, image.lutBlue);
  if (keepPixels) image.pixels.assign(size_t(image.rowBytes()) * size_t(image.rows), 0);
}

plugin::ImageDescription BlockFor(const HostImage& image) {
  plugin::ImageDescription block = EmptyBlock(0x0F);
  block.imageMode = image.mode;
  block.rows = int16_t(image.rows);
  block.columns = int16_t(image.columns);
  block.planeCount = int16_t(image.planeCount);
  block.channelDepth = 8;
  std::copy(image.lutRed, image.lutRed + 256, block.lutRed);
  std::copy(image.lutGreen, image.lutGreen + 256, block.lutGreen);
  std::copy(image.lutBlue, image.lutBlue + 256, block.lutBlue);
  return block;
}

}  // namespace

int16_t MemoryHostCalls::exchangeRows(plugin::ImageDescription& block) {
  if (!_keepPixels || !block.transferBuffer) return noErr;
  for (int32_t y = block.transferTop; y < block.transferBottom; ++y) {
    for (int32_t x = block.transferLeft; x < block.transferRight; ++x) {
      for (int32_t k = 0; k <= block.lastPlane - block.firstPlane; ++k) {
        const int32_t plane = k < 4 ? block.planeOrder[k] : block.firstPlane + k;
        if (plane >= _image.planeCount) continue;
        uint8_t* buffer = block.transferBuffer + int64_t(y - block.transferTop) * block.rowStride +
                          int64_t(x - block.transferLeft) * block.columnStride + int64_t(k) * block.planeStride;
        uint8_t* pixel = _image.pixels.data() + (size_t(y) * size_t(_image.columns) + size_t(x)) * _image.planeCount;
        _reading ? pixel[plane] = *buffer : *buffer = pixel[plane];
      }
    }
  }
  return noErr;
}

DecodeResult DecodeTga(const std::vector<uint8_t>& file, uint16_t acceptedModes, bool keepPixels) {
  DecodeResult out;
  TgaGlobals g{};
  out.record.depthChoice = 24;
  plugin::MemoryStream stream(file);
  plugin::StreamIo io(stream, g.result, kByteOrder, errFormatDamaged);
  plugin::ImageDescription block = EmptyBlock(acceptedModes);
  Buffers buffers;
  if (ReadHeaders(g, out.record, io, block) == noErr) {
    buffers.allocate(g, PlanBuffers(g, block.rows, g.rowStride));
    out.developerData.assign(g.tagDataSize, 0);
    g.tagData = out.developerData.data();
    StartReadingRows(g, out.record, io, block);
    TakeDescription(block, out.image, keepPixels);
    MemoryHostCalls host(out.image, true, keepPixels);
    ReadRows(g, io, block, host);
  }
  out.result = g.result;
  return out;
}

EncodeResult EncodeTga(const HostImage& image, const WriteOptions& options, const std::vector<uint8_t>& developerData) {
  EncodeResult out;
  TgaGlobals g{};
  out.record.depthChoice = options.depth;
  out.record.optionsConfirmed = options.depth != 0;
  out.record.compress = options.compress;
  plugin::ImageDescription block = BlockFor(image);
  g.result = LayOut(g, out.record, block, uint32_t(developerData.size()));
  out.sizeEstimate = int32_t(out.record.fileSize);
  if (g.result != noErr) {
    out.result = g.result;
    return out;
  }
  DescribeWriteTransfer(g, block);
  Buffers buffers;
  buffers.allocate(g, PlanBuffers(g, block.rows, block.rowStride));
  plugin::MemoryStream stream;
  plugin::StreamIo io(stream, g.result, kByteOrder);
  WriteHeaders(g, out.record, io, block);
  HostImage source = image;
  MemoryHostCalls host(source, false);
  host.exchangeRows(block);
  WriteRows(g, out.record, io, block, host, developerData.data(), uint32_t(developerData.size()));
  out.result = g.result;
  out.file = stream.bytes();
  return out;
}

}  // namespace tga
