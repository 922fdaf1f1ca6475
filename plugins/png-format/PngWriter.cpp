#include "plugins/png-format/PngWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <libdeflate.h>

#include "plugins/framework/FirstError.h"
#include "plugins/framework/RowLoop.h"
#include "plugins/png-format/PngBuffers.h"
#include "plugins/png-format/PngFilter.h"

namespace png {
namespace {

constexpr char kProfileName[] = "Pictaro ICC profile";
constexpr int kLevel = 9;
constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 9;
// An image whose filtered rows take at most this is held whole and compressed by libdeflate
// (smaller files in less time than zlib's streaming); a larger one is streamed, in steps an
// interrupt can end (one whole compression cannot be cut short).
constexpr int64_t kMostHeldWhole = int64_t(256) << 20;
// libdeflate's levels: the highest (slowest, smallest) where the time is small anyway, else
// the lowest that searches for the cheapest matches (its level 9 makes larger files than zlib's).
constexpr int64_t kSmallImage = int64_t(4) << 20;
constexpr int kLevelSmall = 12;
constexpr int kLevelLarge = 10;

uint32_t ClampToU32(double value) {
    return uint32_t(std::clamp(value, 0.0, 4294967295.0));
}

// One chunk: length, type, data and the CRC over type and data.
void WriteChunk(plugin::StreamIo& io, uint32_t type, const uint8_t* data, uint32_t length) {
    uint8_t typeBytes[4];
    plugin::StoreBE32(typeBytes, type);
    uLong crc = crc32(0, nullptr, 0);
    crc = crc32(crc, typeBytes, 4);
    if (length) crc = crc32(crc, data, length);
    io.writeU32(length);
    io.writeBytes(4, typeBytes);
    io.writeBytes(int32_t(length), data);
    io.writeU32(uint32_t(crc));
}

void WriteHeaderChunk(plugin::StreamIo& io, const PngDocumentRecord& record) {
    uint8_t data[kIhdrLength];
    plugin::StoreBE32(data, record.width);
    plugin::StoreBE32(data + 4, record.height);
    data[8] = record.bitDepth;
    data[9] = record.colourType;
    data[10] = 0;
    data[11] = 0;
    data[12] = record.interlace ? 1 : 0;
    WriteChunk(io, kChunkIHDR, data, kIhdrLength);
}

void WritePhysicalSize(plugin::StreamIo& io, const plugin::ImageDescription& image) {
    uint8_t data[kPhysLength];
    plugin::StoreBE32(data, PixelsPerMetreFromResolution(image.hResolution));
    plugin::StoreBE32(data + 4, PixelsPerMetreFromResolution(image.vResolution));
    data[8] = 1;
    WriteChunk(io, kChunkPHYS, data, kPhysLength);
}

void WriteChromaticities(plugin::StreamIo& io, const PngHostExtras& extras) {
    const Fixed(&values)[8] = extras.chromaticities;
    // The host leaves them zero when it knows none; such a chunk is invalid, so none is written.
    if (std::all_of(std::begin(values), std::end(values), [](Fixed v) { return v == 0; })) return;
    uint8_t data[kChrmLength];
    for (int i = 0; i < 8; ++i) plugin::StoreBE32(data + 4 * i, ClampToU32(double(values[i]) / 65536.0 * 100000.0));
    WriteChunk(io, kChunkCHRM, data, kChrmLength);
}

// The first `count` entries: those the rows can name.
void WritePalette(plugin::StreamIo& io, const plugin::ImageDescription& image, int32_t count) {
    uint8_t data[768];
    for (int i = 0; i < count; ++i) {
        data[3 * i] = image.lutRed[i];
        data[3 * i + 1] = image.lutGreen[i];
        data[3 * i + 2] = image.lutBlue[i];
    }
    WriteChunk(io, kChunkPLTE, data, uint32_t(3 * count));
}

void WriteTransparency(plugin::StreamIo& io, const PngDocumentRecord& record) {
    uint8_t data[256];
    std::memset(data, 255, sizeof data);
    data[record.transparentEntry] = 0;
    WriteChunk(io, kChunkTRNS, data, uint32_t(record.transparentEntry) + 1);
}

int InitDeflate(z_stream& z) {
    z = z_stream{};
    z.zalloc = ZlibAlloc;
    z.zfree = ZlibFree;
    return deflateInit2(&z, kLevel, Z_DEFLATED, kWindowBits, kMemoryLevel, Z_FILTERED);
}

// The profile deflated whole into a zlib stream.
void WriteProfile(plugin::StreamIo& io, const PngHostExtras& extras) {
    if (extras.profileSize == 0 || !extras.profile || !*extras.profile) return;
    const int32_t held = extras.handleProcs ? extras.handleProcs->getHandleSize(extras.profile) : 0;
    const uLong size = std::min<uLong>(extras.profileSize, uLong(std::max(held, 0)));
    z_stream z;
    if (InitDeflate(z) != Z_OK) {
        io.fail(memFullErr);
        return;
    }
    std::vector<uint8_t> data(kProfileName, kProfileName + sizeof kProfileName);  // with its zero byte
    data.push_back(0);                                                            // compression method
    const size_t start = data.size();
    data.resize(start + deflateBound(&z, size));
    z.next_in = reinterpret_cast<Bytef*>(*extras.profile);
    z.avail_in = uInt(size);
    z.next_out = data.data() + start;
    z.avail_out = uInt(data.size() - start);
    const int status = deflate(&z, Z_FINISH);
    data.resize(start + z.total_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END) {
        io.fail(int16_t(status == Z_OK ? Z_BUF_ERROR : status));
        return;
    }
    WriteChunk(io, kChunkICCP, data.data(), uint32_t(data.size()));
}

// The host's row layout for the file's samples.
void DescribeTransfer(PngGlobals& g, const PngDocumentRecord& record, plugin::ImageDescription& image) {
    const int32_t depth = record.bitDepth;
    const int32_t planes = g.channels;
    image.planeCount = int16_t(planes);
    image.firstPlane = 0;
    image.lastPlane = int16_t(planes - 1);
    image.planeStride = std::max(1, depth / 8);
    image.columnStride = int16_t(depth == 1 ? 1 : planes * depth / 8);
    const int64_t row = depth == 1 ? (int64_t(record.width) + 7) / 8 : int64_t(record.width) * image.columnStride;
    image.rowStride = int32_t(std::min<int64_t>(row, 1 << 30));
    g.hostRowStride = image.rowStride;
    g.rowBytes = image.rowStride;
}

// Writes what the compressor produced since the last write and hands it the whole buffer again.
void FlushOutput(PngGlobals& g, plugin::StreamIo& io) {
    z_stream& z = g.deflateStream;
    const uint32_t produced = uint32_t(g.compressedSize) - z.avail_out;
    if (produced) {
        io.writeBytes(int32_t(produced), g.buffers[kCompressed]);
        g.idatCrc = uint32_t(crc32(g.idatCrc, g.buffers[kCompressed], produced));
    }
    z.next_out = g.buffers[kCompressed];
    z.avail_out = uInt(g.compressedSize);
}

// Compresses rows with a synchronisation flush at their end; output space left over after a
// call means the flush is complete.
bool Append(uint8_t*& buffer, int64_t& size, int64_t& capacity, const uint8_t* data, int64_t count) {
    if (size + count > capacity) {
        const int64_t grown = std::max(size + count, capacity * 2);
        auto* bigger = static_cast<uint8_t*>(std::realloc(buffer, size_t(grown)));
        if (!bigger) return false;
        buffer = bigger;
        capacity = grown;
    }
    std::memcpy(buffer + size, data, size_t(count));
    size += count;
    return true;
}

void CompressRows(PngGlobals& g, plugin::StreamIo& io, uint8_t* input, int64_t size) {
    if (g.whole) {
        if (!Append(g.whole, g.wholeSize, g.wholeCapacity, input, size)) io.fail(memFullErr);
        return;
    }
    z_stream& z = g.deflateStream;
    z.next_in = input;
    z.avail_in = uInt(size);
    while (!io.failed()) {
        const int status = deflate(&z, Z_SYNC_FLUSH);
        if (status < 0 && status != Z_BUF_ERROR) {
            io.fail(memFullErr);
            return;
        }
        if (z.avail_out != 0) break;
        FlushOutput(g, io);
    }
    FlushOutput(g, io);
}

// The held rows (or, when smaller once compressed, the same rows unfiltered) as one zlib stream.
void CompressWhole(PngGlobals& g, plugin::StreamIo& io) {
    const int level = g.wholeSize <= kSmallImage ? kLevelSmall : kLevelLarge;
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    if (!compressor) return io.fail(memFullErr);
    const size_t bound = libdeflate_zlib_compress_bound(compressor, size_t(g.wholeSize));
    uint8_t* out = static_cast<uint8_t*>(std::malloc(bound));
    size_t size = out ? libdeflate_zlib_compress(compressor, g.whole, size_t(g.wholeSize), out, bound) : 0;
    if (size && g.plain) {
        uint8_t* other = static_cast<uint8_t*>(std::malloc(bound));
        const size_t otherSize =
            other ? libdeflate_zlib_compress(compressor, g.plain, size_t(g.plainSize), other, bound) : 0;
        if (otherSize && otherSize < size) {
            std::swap(out, other);
            size = otherSize;
        }
        std::free(other);
    }
    libdeflate_free_compressor(compressor);
    if (size == 0 || size > 0x7FFFFFFF) {
        std::free(out);
        return io.fail(memFullErr);
    }
    io.writeBytes(int32_t(size), out);
    g.idatCrc = uint32_t(crc32(g.idatCrc, out, uInt(size)));
    g.idatLength = uint32_t(size);
    std::free(out);
}

void FinishStream(PngGlobals& g, plugin::StreamIo& io) {
    if (g.whole) return CompressWhole(g, io);
    z_stream& z = g.deflateStream;
    int status = Z_OK;
    while (status == Z_OK && !io.failed()) {
        status = deflate(&z, Z_FINISH);
        if (z.avail_out == 0 || status == Z_STREAM_END) FlushOutput(g, io);
    }
    if (status != Z_STREAM_END) io.fail(int16_t(status));
    g.idatLength = uint32_t(z.total_out);
}

void EndDeflate(PngGlobals& g) {
    if (g.deflating) deflateEnd(&g.deflateStream);
    g.deflating = 0;
    std::free(g.whole);
    std::free(g.plain);
    g.whole = g.plain = nullptr;
}

// Steps before filtering: host bytes as file bytes, then the filter against the row above.
void PrepareRow(PngGlobals& g, PngDocumentRecord& record, uint8_t* row, int32_t bytes, bool invertDone) {
    if (record.invert && !invertDone) InvertBytes(row + 1, bytes);
    if (record.filterChoice > kFilterAdaptive) record.filterChoice = kFilterNone;
    if (record.bitDepth == 16) SwapSamplePairs(row + 1, bytes);
    std::memcpy(g.buffers[kRaw] + 1, row + 1, size_t(bytes));
    if (g.plain) {
        g.buffers[kRaw][0] = kFilterNone;
        if (!Append(g.plain, g.plainSize, g.plainCapacity, g.buffers[kRaw], int64_t(bytes) + 1)) {
            std::free(g.plain);  // only a second try: the filtered rows go on alone
            g.plain = nullptr;
        }
    }
    row[0] = FilterRow(row, g.buffers[kRaw], g.buffers[kPrior], bytes, g.bytesPerPixel, g.writeFilter);
    std::memcpy(g.buffers[kPrior], g.buffers[kRaw], size_t(bytes) + 1);
}

// Palette indexes of one byte each packed `depth` bits to a byte, the leftmost pixel highest.
void PackIndexes(const uint8_t* from, uint8_t* to, int32_t count, int depth) {
    const int perByte = 8 / depth;
    for (int32_t i = 0; i < count; i += perByte) {
        uint8_t byte = 0;
        for (int k = 0; k < perByte; ++k) byte = uint8_t((byte << depth) | (i + k < count ? from[i + k] : 0));
        to[i / perByte] = byte;
    }
}

void WriteSequentialRows(PngGlobals& g, PngDocumentRecord& record, plugin::ImageDescription& image,
                         plugin::HostCalls& host, plugin::StreamIo& io) {
    const int32_t height = int32_t(record.height);
    // Rows packed below 8 bits are moved together: each takes its own length, not the host's.
    const bool packed = record.colourType == kColourIndexed && record.bitDepth < 8;
    const int32_t fileRowLength = packed ? g.packedBytes + 1 : g.rowLength;
    while (!io.failed() && g.rowsDone < height) {
        const int32_t start = g.rowsDone;
        const int32_t end = std::min(start + g.rowsPerChunk, height);
        io.fail(ExchangeRows(host, image, start, end, g.buffers[kRow] + 1, g.rowLength));
        const plugin::ChunkRows chunk{g.buffers[kRow], g.rowLength, end - start};
        plugin::RunRows(host, g.result, chunk, plugin::RowOrder::kTopFirst, g.rowsDone, height,
                        [&](uint8_t* row, int32_t index) {
                            if (!packed) return PrepareRow(g, record, row, g.rowBytes, false);
                            // The packed row lands at or before its source: packing only shrinks.
                            uint8_t* to = g.buffers[kRow] + int64_t(index) * fileRowLength;
                            PackIndexes(row + 1, to + 1, int32_t(record.width), record.bitDepth);
                            PrepareRow(g, record, to, g.packedBytes, false);
                        });
        if (!io.failed()) CompressRows(g, io, g.buffers[kRow], int64_t(end - start) * fileRowLength);
    }
}

// The pass's pixels of one host row into a pass row (after its filter byte).
void TakePixels(const PngGlobals& g, const PngDocumentRecord& record, const uint8_t* from, uint8_t* to, int pass) {
    const int32_t count = PassCount(int32_t(record.width), kAdam7StartColumn[pass], kAdam7ColumnStep[pass]);
    int32_t column = kAdam7StartColumn[pass];
    if (record.bitDepth == 1) {
        for (int32_t k = 0; k < count; ++k, column += kAdam7ColumnStep[pass]) {
            const uint8_t mask = uint8_t(0x80 >> (k % 8));
            if (from[column / 8] & (0x80 >> (column % 8)))
                to[k / 8] |= mask;
            else
                to[k / 8] &= uint8_t(~mask);
        }
        return;
    }
    const int32_t pixelBytes = g.channels * record.bitDepth / 8;
    for (int32_t k = 0; k < count; ++k, column += kAdam7ColumnStep[pass])
        std::memcpy(to + int64_t(k) * pixelBytes, from + int64_t(column) * pixelBytes, size_t(pixelBytes));
}

// Pass row o of `pass` (`bytes` bytes after its filter byte): image row start row + o × row step
// fetched from the host, its pass pixels taken and the pass row prepared for compression.
void WritePassRow(PngGlobals& g, PngDocumentRecord& record, plugin::ImageDescription& image, plugin::HostCalls& host,
                  plugin::StreamIo& io, int pass, int32_t bytes, int32_t o, uint8_t* passRow) {
    const int32_t y = kAdam7StartRow[pass] + o * kAdam7RowStep[pass];
    io.fail(ExchangeRows(host, image, y, y + 1, g.buffers[kRow] + 1, g.rowLength));
    if (io.failed()) return;
    if (record.invert) InvertBytes(g.buffers[kRow] + 1, g.rowBytes);
    std::memset(passRow + 1, 0, size_t(bytes));  // no bits of an earlier pass in the padding
    TakePixels(g, record, g.buffers[kRow] + 1, passRow + 1, pass);
    PrepareRow(g, record, passRow, bytes, true);
}

void WritePass(PngGlobals& g, PngDocumentRecord& record, plugin::ImageDescription& image, plugin::HostCalls& host,
               plugin::StreamIo& io, int pass) {
    const int32_t bytes = PassRowBytes(int32_t(record.width), pass, record.bitDepth, g.channels);
    const int32_t rows = PassCount(int32_t(record.height), kAdam7StartRow[pass], kAdam7RowStep[pass]);
    if (bytes == 0 || rows == 0) return;
    std::memset(g.buffers[kPrior], 0, size_t(g.rowLength));
    const int32_t total = int32_t(std::min<double>(record.height * kAdam7RowFactor, 0x7FFFFFFF));
    const plugin::ChunkRows passRows{g.buffers[kConvert], bytes + 1, rows};
    plugin::RunRows(host, g.result, passRows, plugin::RowOrder::kTopFirst, g.rowsDone, total,
                    [&](uint8_t* row, int32_t o) { WritePassRow(g, record, image, host, io, pass, bytes, o, row); });
    if (!io.failed()) CompressRows(g, io, g.buffers[kConvert], int64_t(rows) * (bytes + 1));
}

// Rows of a non-interlaced image small enough to hold are kept whole for libdeflate. With
// adaptive filtering, an indexed image's rows are kept unfiltered as well and the smaller
// result written: filters on palette indexes help some images (patterns) and hurt others.
void HoldWhole(PngGlobals& g, const PngDocumentRecord& record) {
    g.whole = g.plain = nullptr;
    g.wholeSize = g.wholeCapacity = g.plainSize = g.plainCapacity = 0;
    if (record.interlace) return;
    const int32_t rowBytes = record.colourType == kColourIndexed && record.bitDepth < 8 ? g.packedBytes : g.rowBytes;
    const int64_t total = int64_t(record.height) * (int64_t(rowBytes) + 1);
    if (total > kMostHeldWhole) return;
    g.whole = static_cast<uint8_t*>(std::malloc(size_t(total)));
    if (!g.whole) return;  // streamed instead
    g.wholeCapacity = total;
    if (record.colourType == kColourIndexed && g.writeFilter == kFilterAdaptive) {
        g.plain = static_cast<uint8_t*>(std::malloc(size_t(total)));
        g.plainCapacity = g.plain ? total : 0;
    }
}

// The highest palette entry the rows name (255 as soon as it is seen), read through the row
// buffer ahead of the rows step.
int32_t HighestIndex(PngGlobals& g, const PngDocumentRecord& record, plugin::ImageDescription& image,
                     plugin::HostCalls& host, plugin::StreamIo& io) {
    const int32_t height = int32_t(record.height);
    const int32_t width = int32_t(record.width);
    const int32_t rowsAtATime = record.interlace ? 1 : g.rowsPerChunk;  // interlaced writing holds one row
    uint8_t highest = 0;
    for (int32_t start = 0; start < height && highest < 255 && !io.failed(); start += rowsAtATime) {
        const int32_t end = std::min(start + rowsAtATime, height);
        io.fail(ExchangeRows(host, image, start, end, g.buffers[kRow] + 1, g.rowLength));
        for (int32_t y = 0; y < end - start && !io.failed(); ++y) {
            const uint8_t* row = g.buffers[kRow] + 1 + int64_t(y) * g.rowLength;
            highest = std::max(highest, *std::max_element(row, row + width));
        }
    }
    return highest;
}

// What precedes the image data and depends on its rows: an indexed image's palette holds only
// the entries the rows name (and the transparent one), and its rows take the fewest bits that
// hold them (1, 2 or 4; interlaced rows stay at 8). The header is written again with that depth.
void BeginImageData(PngGlobals& g, PngDocumentRecord& record, plugin::ImageDescription& image, plugin::HostCalls& host,
                    plugin::StreamIo& io) {
    g.writeFilter = record.filterChoice > kFilterAdaptive ? kFilterNone : record.filterChoice;
    if (record.colourType == kColourIndexed) {
        int32_t entries = HighestIndex(g, record, image, host, io) + 1;
        if (record.hasTransparentEntry) entries = std::max<int32_t>(entries, record.transparentEntry + 1);
        if (io.failed()) return;
        const uint8_t depth = record.interlace ? 8 : entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
        if (depth != record.bitDepth) {
            record.bitDepth = depth;
            g.packedBytes = int32_t((int64_t(record.width) * depth + 7) / 8);
            const int32_t end = io.position();
            io.setPosition(int32_t(sizeof kSignature));
            WriteHeaderChunk(io, record);
            io.setPosition(end);
        }
        WritePalette(io, image, entries);
        if (record.hasTransparentEntry) WriteTransparency(io, record);
    }
    g.idatLengthPosition = io.position();
    io.writeU32(0);
    uint8_t type[4];
    plugin::StoreBE32(type, kChunkIDAT);
    io.writeBytes(4, type);
    g.idatCrc = uint32_t(crc32(crc32(0, nullptr, 0), type, 4));
    HoldWhole(g, record);
}

}  // namespace

uint32_t PixelsPerMetreFromResolution(uint32_t resolution) {
    return ClampToU32(double(resolution) * kInchesPerMetre / 65536.0 + 0.5);
}

bool DescribeForWriting(PngGlobals& g, PngDocumentRecord& record, const plugin::ImageDescription& image,
                        const PngHostExtras& extras) {
    const int32_t planes = image.planeCount;
    const int32_t depth = image.channelDepth;
    const bool sampleDepth = depth == 8 || depth == 16;
    record.invert = 0;
    record.hasTransparentEntry = 0;
    // Besides unknown modes, sample depths and plane counts a colour type cannot hold are refused.
    bool fits = planes >= 1 && image.columns >= 1 && image.rows >= 1;
    switch (image.imageMode) {
        case kModeBitmap:
            g.channels = 1;
            record.bitDepth = 1;
            record.colourType = kColourGrey;
            record.invert = 1;
            break;
        case kModeGrayscale:
        case kModeGray16:
            g.channels = uint8_t(std::min(planes, 2));
            record.bitDepth = uint8_t(depth);
            record.colourType = g.channels == 2 ? kColourGreyAlpha : kColourGrey;
            fits = fits && sampleDepth;
            break;
        case kModeIndexed:
            g.channels = 1;
            record.bitDepth = 8;
            record.colourType = kColourIndexed;
            record.hasTransparentEntry = extras.transparentIndex <= 255;
            record.transparentEntry = uint8_t(extras.transparentIndex);
            fits = fits && depth == 8;
            break;
        case kModeRGB:
        case kModeRGB48:
            g.channels = uint8_t(std::min(planes, 4));
            record.bitDepth = uint8_t(depth);
            record.colourType = g.channels == 4 ? kColourRGBA : kColourRGB;
            fits = fits && sampleDepth && planes >= 3;
            break;
        default: fits = false;
    }
    if (!fits) {
        plugin::KeepFirstError(g.result, errFormatUnsupported);
        return false;
    }
    record.width = uint32_t(image.columns);
    record.height = uint32_t(image.rows);
    record.compressionMethod = 0;
    record.filterMethod = 0;
    g.bytesPerPixel = uint8_t(std::max(1, (record.bitDepth * g.channels + 7) / 8));
    return true;
}

void WriteBegin(PngGlobals& g, PngDocumentRecord& record, plugin::ImageDescription& image, const PngHostExtras& extras,
                plugin::ByteStream& stream) {
    image.transferBuffer = nullptr;
    if (!DescribeForWriting(g, record, image, extras)) return;
    plugin::StreamIo io(stream, g.result, kByteOrder);
    io.setPosition(0);
    io.writeBytes(8, kSignature);
    WriteHeaderChunk(io, record);
    WritePhysicalSize(io, image);
    if (!io.failed()) WriteProfile(io, extras);
    WriteChromaticities(io, extras);
    g.idatLengthPosition = 0;  // the palette and the image data follow once the rows are seen
    if (io.failed()) return;
    DescribeTransfer(g, record, image);
    if (!AllocateBuffers(g, *extras.bufferProcs, BufferUse::Writing, record.interlace != 0, int32_t(record.height)))
        return;
    g.rowsDone = 0;
    g.pass = 0;
    g.idatLength = 0;
    if (InitDeflate(g.deflateStream) != Z_OK) {
        io.fail(memFullErr);
        ReleaseBuffers(g, *extras.bufferProcs);
        return;
    }
    g.deflating = 1;
    g.deflateStream.next_out = g.buffers[kCompressed];
    g.deflateStream.avail_out = uInt(g.compressedSize);
    // The host fills the first row before the rows step.
    image.transferTop = image.transferLeft = 0;
    image.transferBottom = 1;
    image.transferRight = image.columns;
    image.transferBuffer = g.buffers[kRow] + 1;
}

void WriteRows(PngGlobals& g, PngDocumentRecord& record, plugin::ImageDescription& image, plugin::HostCalls& host,
               plugin::ByteStream& stream) {
    plugin::StreamIo io(stream, g.result, kByteOrder);
    if (!g.deflating) io.fail(errFormatDamaged);
    if (!io.failed()) BeginImageData(g, record, image, host, io);
    if (!io.failed() && record.interlace) {
        for (g.pass = 0; g.pass < 7 && !io.failed(); ++g.pass) WritePass(g, record, image, host, io, g.pass);
    } else if (!io.failed()) {
        WriteSequentialRows(g, record, image, host, io);
    }
    if (!io.failed()) FinishStream(g, io);
    image.transferBuffer = nullptr;
    EndDeflate(g);
}

void WriteEnd(PngGlobals& g, const PngHostExtras& extras, plugin::ByteStream* stream) {
    EndDeflate(g);
    ReleaseBuffers(g, *extras.bufferProcs);
    if (!stream) return;
    if (g.idatLengthPosition == 0) return;  // the rows step never began the image data
    plugin::StreamIo io(*stream, g.result, kByteOrder);
    const int32_t end = io.position();
    io.setPosition(g.idatLengthPosition);
    io.writeU32(g.idatLength);
    io.setPosition(end);
    io.writeU32(g.idatCrc);
    WriteChunk(io, kChunkIEND, nullptr, 0);
}

int32_t EstimateSize(PngGlobals& g, PngDocumentRecord& record, const plugin::ImageDescription& image,
                     const PngHostExtras& extras) {
    if (!DescribeForWriting(g, record, image, extras)) return 0;
    const int64_t size = int64_t(g.channels) * record.width * record.height + 6144;
    return int32_t(std::min<int64_t>(size, 0x7FFFFFFF));
}

}  // namespace png
