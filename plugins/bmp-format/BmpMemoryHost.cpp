/*
 * Drives the BMP reader and writer over byte vectors held in memory, running the plug-in's steps
 * for one read or one write. DecodeBmp reads the header, describes the image, sets up buffers and
 * then reads the rows into a MemoryImage. EncodeBmp stores the options in the record, estimates
 * the size, prepares and checks the header, then writes the headers, the rows and the finish into
 * a MemoryStream. Both keep the first error in g.result through StreamIo and return it with the
 * record. The globals hold raw pointers into HostBuffers, so it must stay alive while the rows are
 * read or written.
 */
#include "plugins/bmp-format/BmpMemoryHost.h"

#include <algorithm>
#include <cstring>

#include "plugins/bmp-format/BmpHeader.h"
#include "plugins/bmp-format/BmpOptions.h"
#include "plugins/bmp-format/BmpReader.h"
#include "plugins/bmp-format/BmpWriter.h"
#include "plugins/framework/FirstError.h"
#include "plugins/framework/StreamIo.h"

namespace bmp {
namespace {

// ChooseLayout must run before StoreChoices, which reads depthChoice and layoutChoice when it
// fills the record and its masks.
void ChooseOptions(BmpGlobals& g, BmpDocumentRecord& record, const WriteOptions& options) {
    ChooseLayout(g, options.layout);
    g.compressChoice = options.compress;
    g.os2Choice = options.os2;
    g.topDownRows = options.topDown;
    StoreChoices(g, record);
}

// The chunk and row buffers the host would hold for one read or write; the transfer starts
// with the chunk.
struct HostBuffers {
    // The sizes come from rowsPerChunk, bufferRowBytes and fileRowBytes, so DescribeImage or
    // DescribeTransfer must already have set them.
    HostBuffers(BmpGlobals& g, plugin::ImageDescription& description)
        : chunk(size_t(g.rowsPerChunk) * size_t(g.bufferRowBytes)), row(size_t(g.fileRowBytes)) {
        g.chunkBuffer = chunk.data();
        g.rowBuffer = row.data();
        description.transferBuffer = chunk.data();
    }
    std::vector<uint8_t> chunk;
    std::vector<uint8_t> row;
};

}  // namespace

DecodeResult DecodeBmp(const std::vector<uint8_t>& file, uint16_t acceptedModes, bool keepPixels) {
    DecodeResult out;
    BmpGlobals g{};
    plugin::MemoryStream stream(file);
    plugin::StreamIo io(stream, g.result, kByteOrder);
    plugin::ImageDescription description{};
    description.acceptedModes = acceptedModes;
    // 72 dpi in 16.16 fixed point, which is 72 × 65536 = 4718592.
    description.hResolution = description.vResolution = 72u << 16;
    BmpDocumentRecord& record = out.record;
    io.fail(ReadBmpHeader(io, record));
    // io.fail keeps only the first error, and the image is described only when the header was
    // read.
    if (!io.failed()) io.fail(DescribeImage(g, record, io, description));
    if (io.failed()) {
        out.result = g.result;
        return out;
    }
    // The buffers must exist before TakeDescription and the row loop, since the description's
    // transfer buffer and the globals point into them.
    const HostBuffers buffers(g, description);
    plugin::TakeDescription(description, out.image, keepPixels);
    StartReadingRows(g, record, io);
    plugin::MemoryHostCalls host(out.image);
    ReadRows(g, record, io, description, host);
    out.result = g.result;
    return out;
}

EncodeResult EncodeBmp(const HostImage& image, const WriteOptions& options) {
    EncodeResult out;
    BmpGlobals g{};
    BmpDocumentRecord& record = out.record;
    ChooseOptions(g, record, options);
    plugin::ImageDescription description = plugin::DescriptionOf(image);
    EstimateSize(g, record, description);
    // The estimate comes from the record as StoreChoices left it, before PrepareHeader runs.
    out.sizeEstimate = FinalSizeEstimate(record);
    plugin::MemoryHostCalls host(image);
    int16_t answer = PrepareHeader(g, record, description, true);
    if (answer == noErr) answer = CheckPixelsFit(g, record, description, host);
    // Any answer other than noErr, kOptionsNeeded included, becomes the result, and the encode
    // stops without writing a file.
    if (answer != noErr) {
        plugin::KeepFirstError(g.result, answer);
        out.result = g.result;
        return out;
    }
    plugin::MemoryStream stream;
    stream.reserve(size_t(out.sizeEstimate));
    plugin::StreamIo io(stream, g.result, kByteOrder);
    WriteHeaders(g, record, io, description);
    io.fail(DescribeTransfer(g, record, description));
    if (io.failed()) {
        out.result = g.result;
        return out;
    }
    const HostBuffers buffers(g, description);
    // The first chunk is exchanged before WriteRows, which expects the transfer to start with a
    // filled chunk.
    io.fail(host.exchangeRows(description));
    WriteRows(g, record, io, description, host);
    FinishFile(g, record, io);
    out.result = g.result;
    out.file = stream.take();
    return out;
}

}  // namespace bmp
