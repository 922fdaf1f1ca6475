/*
 * Runs the Targa reader and writer on in-memory bytes, with vectors owning the buffers the host
 * would otherwise supply. DecodeTga reads the headers, attaches sized buffers, then starts and
 * reads the rows into a host image. EncodeTga lays out the file, attaches buffers, writes the
 * headers, then exchanges and writes the rows into a memory stream. In both, g.result keeps the
 * first error and becomes the result's code.
 */
#include "plugins/targa-format/TgaMemoryHost.h"

#include <algorithm>

#include "plugins/framework/StreamIo.h"
#include "plugins/targa-format/TgaReader.h"
#include "plugins/targa-format/TgaWriter.h"

namespace tga {
namespace {

// The buffers of one read or write, owned here instead of by the host's buffer procedures.
struct Buffers {
    std::vector<uint8_t> chunk, io, scratch, tagData;

    // The globals' buffer pointers point into these vectors, so this Buffers object must outlive
    // every reader or writer call that uses them. A second allocate may move the data.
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

}  // namespace

DecodeResult DecodeTga(const std::vector<uint8_t>& file, uint16_t acceptedModes, bool keepPixels) {
    DecodeResult out;
    TgaGlobals g{};
    out.record.depthChoice = 24;
    plugin::MemoryStream stream(file);
    plugin::StreamIo io(stream, g.result, kByteOrder, errFormatDamaged);
    plugin::ImageDescription description = plugin::DescriptionOf(HostImage{}, acceptedModes);
    Buffers buffers;
    // On a header error nothing further runs, and out.result still reports g.result.
    if (ReadHeaders(g, out.record, io, description) == noErr) {
        buffers.allocate(g, PlanBuffers(g, description.rows, g.rowStride));
        // The document data lives in out.developerData rather than in Buffers, so it survives
        // after the call returns.
        out.developerData.assign(g.tagDataSize, 0);
        g.tagData = out.developerData.data();
        StartReadingRows(g, out.record, io, description);
        plugin::TakeDescription(description, out.image, keepPixels);
        plugin::MemoryHostCalls host(out.image);
        ReadRows(g, io, description, host);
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
    plugin::ImageDescription description = plugin::DescriptionOf(image);
    // The size estimate is taken from the layout's record even when the layout fails.
    g.result = LayOut(g, out.record, description, uint32_t(developerData.size()), 256);
    out.sizeEstimate = int32_t(out.record.fileSize);
    if (g.result != noErr) {
        out.result = g.result;
        return out;
    }
    DescribeWriteTransfer(g, description);
    Buffers buffers;
    buffers.allocate(g, PlanBuffers(g, description.rows, description.rowStride));
    plugin::MemoryStream stream;
    plugin::StreamIo io(stream, g.result, kByteOrder);
    WriteHeaders(g, out.record, io, description);
    plugin::MemoryHostCalls host(image);
    host.exchangeRows(description);
    WriteRows(g, out.record, io, description, host, developerData.data(), uint32_t(developerData.size()));
    out.result = g.result;
    out.file = stream.bytes();
    return out;
}

}  // namespace tga
