#include "plugins/bmp-format/BmpMemoryHost.h"

#include <algorithm>
#include <cstring>

#include "plugins/bmp-format/BmpHeader.h"
#include "plugins/bmp-format/BmpReader.h"
#include "plugins/bmp-format/BmpStream.h"

namespace bmp {
namespace {

void TakeDescription(const BmpHostImage& block, HostImage& image) {
  image.mode = block.imageMode;
  image.rows = block.rows;
  image.columns = block.columns;
  image.planeCount = block.planeCount;
  image.hResolution = block.hResolution;
  image.vResolution = block.vResolution;
  std::copy(block.lutRed, block.lutRed + 256, image.lutRed);
  std::copy(block.lutGreen, block.lutGreen + 256, image.lutGreen);
  std::copy(block.lutBlue, block.lutBlue + 256, image.lutBlue);
  image.pixels.assign(size_t(image.rowBytes()) * size_t(image.rows), 0);
}

// Image plane stored at buffer position k.
int PlaneAt(const BmpHostImage& block, int k) {
  return block.imageMode == kModeRGB && block.planeStride == 1 ? block.planeOrder[k] : k;
}

}  // namespace

int16_t MemoryHostCalls::exchangeRows(BmpHostImage& block) {
  ++_exchanges;
  const int planes = block.lastPlane - block.firstPlane + 1;
  for (int y = block.transferTop; y < block.transferBottom; ++y) {
    uint8_t* buffer = block.transferBuffer + int64_t(y - block.transferTop) * block.rowStride;
    uint8_t* pixels = _image.pixels.data() + int64_t(y) * _image.rowBytes();
    if (_image.mode == kModeBitmap) {
      _reading ? std::memcpy(pixels, buffer, size_t(_image.rowBytes()))
               : std::memcpy(buffer, pixels, size_t(_image.rowBytes()));
      continue;
    }
    for (int x = block.transferLeft; x < block.transferRight; ++x) {
      for (int k = 0; k < planes; ++k) {
        uint8_t& b = buffer[x * block.columnStride + k * block.planeStride];
        const int plane = PlaneAt(block, k + block.firstPlane);
        uint8_t zero = 0;
        uint8_t& p = plane < _image.planeCount ? pixels[x * _image.planeCount + plane] : zero;
        _reading ? (p = b) : (b = p);
      }
    }
  }
  return kNoError;
}

DecodeResult DecodeBmp(const std::vector<uint8_t>& file, uint16_t acceptedModes) {
  DecodeResult out;
  BmpGlobals g{};
  MemoryStream stream(file);
  BmpIo io(stream, g.result);
  BmpHostImage block{};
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
  TakeDescription(block, out.image);
  StartReadingRows(g, record, io);
  MemoryHostCalls host(out.image, true);
  ReadRows(g, record, io, block, host);
  out.result = g.result;
  return out;
}

}  // namespace bmp
