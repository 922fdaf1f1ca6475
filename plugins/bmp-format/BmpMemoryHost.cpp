#include "plugins/bmp-format/BmpMemoryHost.h"

#include <algorithm>
#include <cstring>

#include "plugins/bmp-format/BmpHeader.h"
#include "plugins/bmp-format/BmpOptions.h"
#include "plugins/bmp-format/BmpReader.h"
#include "plugins/bmp-format/BmpWriter.h"
#include "plugins/framework/StreamIo.h"

namespace bmp {
namespace {

void ChooseOptions(BmpGlobals& g, BmpDocumentRecord& record, const WriteOptions& options) {
    ChooseLayout(g, options.layout);
    g.compressChoice = options.compress;
    g.os2Choice = options.os2;
    g.topDownRows = options.topDown;
    StoreChoices(g, record);
}

}  // namespace

DecodeResult DecodeBmp(const std::vector<uint8_t>& file, uint16_t acceptedModes, bool keepPixels) {
    DecodeResult out;
    BmpGlobals g{};
    plugin::MemoryStream stream(file);
    plugin::StreamIo io(stream, g.result, kByteOrder);
    plugin::ImageDescription block{};
    block.acceptedModes = acceptedModes;
    block.hResolution = block.vResolution = 72u << 16;
    BmpDocumentRecord& record = out.record;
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
    plugin::TakeDescription(block, out.image, keepPixels);
    StartReadingRows(g, record, io);
    plugin::MemoryHostCalls host(out.image);
    ReadRows(g, record, io, block, host);
    out.result = g.result;
    return out;
}

EncodeResult EncodeBmp(const HostImage& image, const WriteOptions& options) {
    EncodeResult out;
    BmpGlobals g{};
    BmpDocumentRecord& record = out.record;
    ChooseOptions(g, record, options);
    plugin::ImageDescription block = plugin::DescriptionOf(image);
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
    plugin::MemoryHostCalls host(image);
    io.fail(host.exchangeRows(block));
    WriteRows(g, record, io, block, host);
    FinishFile(g, record, io);
    out.result = g.result;
    out.file = stream.take();
    return out;
}

}  // namespace bmp
