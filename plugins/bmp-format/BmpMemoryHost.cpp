#include "plugins/bmp-format/BmpMemoryHost.h"

#include <algorithm>
#include <cstring>

#include "plugins/bmp-format/BmpHeader.h"
#include "plugins/bmp-format/BmpOptions.h"
#include "plugins/bmp-format/BmpReader.h"
#include "plugins/framework/StreamIo.h"
#include "plugins/bmp-format/BmpWriter.h"

namespace bmp {
namespace {

void TakeDescription(const plugin::ImageDescription& block, HostImage& image, bool keepPixels) {
  image.mode = block.imageMode;
  image.rows = block.rows;
  image.columns = block.columns;
  image.planeCount = block.planeCount;
  image.hResolution = block.hResolution;
  image.vResolution = block.vResolution;
  std::copy(block.lutRed, block.lutRed + 256, image.lutRed);
  std::copy(block.lutGreen, block.lutGreen + 256, image.lutGreen);
  std::copy(block.lutBlue, block.lutBlue + 256, image.lutBlue);
  if (keepPixels) image.pixels.assign(size_t(image.rowBytes()) * size_t(image.rows), 0);
}

// Image plane stored at buffer position k.
int PlaneAt(const plugin::ImageDescription& block, int k) {
  return block.imageMode == kModeRGB && block.planeStride == 1 ? block.planeOrder[k] : k;
}

plugin::ImageDescription BlockFor(const HostImage& image) {
  plugin::ImageDescription block{};
  block.imageMode = image.mode;
  block.rows = int16_t(image.rows);
  block.columns = int16_t(image.columns);
  block.planeCount = int16_t(image.planeCount);
  block.channelDepth = image.mode == kModeBitmap ? 1 : 8;
  block.hResolution = image.hResolution;
  block.vResolution = image.vResolution;
  block.alphaPlane = image.alphaPlane;
  std::copy(image.lutRed, image.lutRed + 256, block.lutRed);
  std::copy(image.lutGreen, image.lutGreen + 256, block.lutGreen);
  std::copy(image.lutBlue, image.lutBlue + 256, block.lutBlue);
  return block;
}

void ChooseOptions(BmpGlobals& g, BmpDocRecord& record, const WriteOptions& options) {
  ChooseLayout(g, options.layout);
  g.compressChoice = options.compress;
  g.os2Choice = options.os2;
  g.topDownRows = options.topDown;
  StoreChoices(g, record);
}

}  // namespace

int16_t MemoryHostCalls::exchangeRows(plugin::ImageDescription& block) {
  ++_exchanges;
  if (_image.pixels.empty()) return noErr;
  const int planes = block.lastPlane - block.firstPlane + 1;
  int map[4] = {};  // image plane at each buffer position; -1: none (written as 0)
  for (int k = 0; k < planes && k < 4; ++k) {
    const int plane = PlaneAt(block, k + block.firstPlane);
    map[k] = plane < _image.planeCount ? plane : -1;
  }
  for (int y = block.transferTop; y < block.transferBottom; ++y) {
    uint8_t* buffer = block.transferBuffer + int64_t(y - block.transferTop) * block.rowStride;
    const size_t rowStart = size_t(y) * size_t(_image.rowBytes());
    if (_target) {
      uint8_t* pixels = _target->pixels.data() + rowStart;
      if (_image.mode == kModeBitmap) {
        std::memcpy(pixels, buffer, size_t(_image.rowBytes()));
        continue;
      }
      for (int x = block.transferLeft; x < block.transferRight; ++x) {
        const uint8_t* b = buffer + x * block.columnStride;
        for (int k = 0; k < planes; ++k, b += block.planeStride) {
          if (map[k] >= 0) pixels[x * _image.planeCount + map[k]] = *b;
        }
      }
      continue;
    }
    const uint8_t* pixels = _image.pixels.data() + rowStart;
    if (_image.mode == kModeBitmap) {
      std::memcpy(buffer, pixels, size_t(_image.rowBytes()));
      continue;
    }
    for (int x = block.transferLeft; x < block.transferRight; ++x) {
      uint8_t* b = buffer + x * block.columnStride;
      for (int k = 0; k < planes; ++k, b += block.planeStride) {
        *b = map[k] >= 0 ? pixels[x * _image.planeCount + map[k]] : 0;
      }
    }
  }
  return noErr;
}

DecodeResult DecodeBmp(const std::vector<uint8_t>& file, uint16_t acceptedModes, bool keepPixels) {
  DecodeResult out;
  BmpGlobals g{};
  plugin::MemoryStream stream(file);
  plugin::StreamIo io(stream, g.result, kByteOrder);
  plugin::ImageDescription block{};
  block.acceptedModes = acceptedModes;
  block.hResolution = block.vResolution = 72u << 16;
  BmpDocRecord& record = out.record;
  io.fail(ReadBmpHeader(io, record));
  if (!io.failed()) io.fail(DescribeImage(g, record, io, block));
  if (io.failed()) {
    out.result = g.result;
    return out;
  }
  std::vector<uint8_t> chunk(size_t(g.rowsPerChunk) * size_t(g.bufferRowBytes));
  std::vector<uint8_t> row(size_t(g.fileRowBytes));
  g.chunkBuffer = chunk.data();
  g.rowBuffer = row.data();
  block.transferBuffer = chunk.data();
  TakeDescription(block, out.image, keepPixels);
  StartReadingRows(g, record, io);
  MemoryHostCalls host(out.image);
  ReadRows(g, record, io, block, host);
  out.result = g.result;
  return out;
}

EncodeResult EncodeBmp(const HostImage& image, const WriteOptions& options) {
  EncodeResult out;
  BmpGlobals g{};
  BmpDocRecord& record = out.record;
  ChooseOptions(g, record, options);
  plugin::ImageDescription block = BlockFor(image);
  EstimateSize(g, record, block);
  out.sizeEstimate = FinalSizeEstimate(record);
  const int16_t answer = PrepareHeader(g, record, block, true);
  if (answer != noErr) {
    out.result = g.result != 0 ? g.result : answer;
    return out;
  }
  plugin::MemoryStream stream;
  stream.reserve(size_t(out.sizeEstimate));
  plugin::StreamIo io(stream, g.result, kByteOrder);
  WriteHeaders(g, record, io, block);
  io.fail(DescribeTransfer(g, record, block));
  if (io.failed()) {
    out.result = g.result;
    return out;
  }
  std::vector<uint8_t> chunk(size_t(g.rowsPerChunk) * size_t(g.bufferRowBytes));
  std::vector<uint8_t> row(size_t(g.fileRowBytes));
  g.chunkBuffer = chunk.data();
  g.rowBuffer = row.data();
  block.transferBuffer = chunk.data();
  MemoryHostCalls host(image);
  io.fail(host.exchangeRows(block));
  WriteRows(g, record, io, block, host);
  FinishFile(g, record, io);
  out.result = g.result;
  out.file = stream.take();
  return out;
}

}  // namespace bmp
