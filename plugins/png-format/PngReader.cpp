/*
 * Reads a PNG for the host in three calls. ReadBegin checks the signature and IHDR and walks
 * ancillary chunks up to the first IDAT. It then describes the host's image layout, allocates
 * buffers and primes the inflater. ReadRows inflates, unfilters and converts rows, handing
 * sequential images to the host a chunk of rows at a time. An Adam7 image is assembled from all
 * seven passes in a whole-image buffer and exchanged at once. ReadEnd frees the notice, the
 * inflater and the buffers, and state between the calls lives in PngGlobals and the document
 * record.
 */
#include "plugins/png-format/PngReader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "plugins/framework/FirstError.h"
#include "plugins/framework/Refusal.h"
#include "plugins/framework/RowLoop.h"
#include "plugins/png-format/PngBuffers.h"
#include "plugins/png-format/PngHeader.h"

namespace png {
namespace {

// Compared with its terminating null, so the keyword must be exactly these nine letters.
constexpr char kCopyrightKeyword[10] = "Copyright";
// A colour profile larger than this is dropped rather than inflated.
constexpr int64_t kMaxProfileBytes = 64 << 20;

// Length and type as read in the file's byte order; the data and a four-byte CRC follow.
struct ChunkHeader {
    uint32_t length = 0;
    uint32_t type = 0;
};

// A chunk header; its data and CRC must lie inside the file and its length below 2^31.
ChunkHeader ReadChunkHeader(const PngGlobals& g, PngDocumentRecord& record, plugin::StreamIo& io) {
    ChunkHeader h;
    h.length = io.readU32();
    h.type = io.readU32();
    // Example: a 100-byte file with the position at 50 after the header leaves 50, so a length of
    // 47 plus its CRC (51) is refused.
    const int64_t left = int64_t(g.fileLength) - io.position();
    if (!io.failed() && ((h.length & 0x80000000u) || int64_t(h.length) + 4 > left)) {
        io.fail(plugin::Refuse(errFormatDamaged, "chunk past the end of the file"));
    }
    // The record keeps the last header read, even one that is refused.
    record.chunkLength = h.length;
    record.chunkType = h.type;
    return h;
}

void ReadSignature(plugin::StreamIo& io) {
    uint8_t bytes[8];
    io.readBytes(8, bytes);
    if (!io.failed() && std::memcmp(bytes, kSignature, 8) != 0)
        io.fail(plugin::Refuse(errFormatDamaged, "no PNG signature"));
}

void StoreHeader(PngGlobals& g, PngDocumentRecord& record, plugin::ImageDescription& image, const PngHeader& header) {
    record.width = header.width;
    record.height = header.height;
    record.bitDepth = header.bitDepth;
    record.colourType = header.colourType;
    record.compressionMethod = header.compressionMethod;
    record.filterMethod = header.filterMethod;
    record.interlace = header.interlaceMethod;
    g.channels = ChannelsOf(header.colourType);
    // Also the unfilter distance, at least one byte. One-bit grey gives 1, and 16-bit RGB gives
    // (48 + 7) / 8 = 6.
    g.bytesPerPixel = uint8_t(std::max(1, (header.bitDepth * g.channels + 7) / 8));
    image.columns = int32_t(header.width);
    image.rows = int32_t(header.height);
    // The resolutions are 72 in 16.16 fixed point until a pHYs chunk replaces them.
    image.hResolution = image.vResolution = 72u << 16;
}

void ReadImageHeader(PngGlobals& g, PngDocumentRecord& record, plugin::ImageDescription& image,
                     const PngHostExtras& extras, plugin::StreamIo& io) {
    const ChunkHeader h = ReadChunkHeader(g, record, io);
    if (!io.failed() && (h.type != kChunkIHDR || h.length != kIhdrLength)) {
        io.fail(plugin::Refuse(errFormatDamaged, "first chunk not a 13-byte IHDR"));
    }
    if (io.failed()) return;
    uint8_t bytes[kIhdrLength];
    io.readBytes(kIhdrLength, bytes);
    io.readU32();  // CRCs are not checked
    const PngHeader header = DecodeHeader(bytes);
    // Whether 32-bit sizes are allowed decides which headers HeaderAcceptable takes.
    if (!io.failed() && !HeaderAcceptable(header, extras.wideSizes)) io.fail(errFormatDamaged);
    // Nothing reaches the record or image until the header is accepted.
    if (!io.failed()) StoreHeader(g, record, image, header);
}

void ReadPalette(PngGlobals& g, plugin::ImageDescription& image, plugin::StreamIo& io, uint32_t length) {
    // Only the first PLTE counts; the data of later ones is skipped by ReadChunks.
    if (g.paletteCount != 0) return;
    // Example: a 10-byte chunk gives 3 entries, and ReadChunks skips the stray byte.
    g.paletteCount = int16_t(std::min<uint32_t>(length / 3, 256));
    for (int i = 0; i < g.paletteCount; ++i) {
        image.lutRed[i] = io.readU8();
        image.lutGreen[i] = io.readU8();
        image.lutBlue[i] = io.readU8();
    }
}

// Palette alphas, or the colour key of a grey or RGB image (its samples at the image's depth).
void ReadTransparency(PngGlobals& g, PngDocumentRecord& record, plugin::StreamIo& io, uint32_t length) {
    if (record.colourType == kColourIndexed) {
        // Entries beyond the count keep the opaque 255 that ReadBegin set.
        g.trnsCount = int16_t(std::min<uint32_t>(length, 256));
        for (int i = 0; i < g.trnsCount; ++i) g.paletteAlpha[i] = io.readU8();
    } else if (record.colourType == kColourGrey && length >= 2) {
        g.colourKey[0] = io.readU16();
        g.trnsCount = 1;
    } else if (record.colourType == kColourRGB && length >= 6) {
        for (uint16_t& sample : g.colourKey) sample = io.readU16();
        g.trnsCount = 3;
    }
}

// One fully transparent palette entry is the host's transparent index; other palette alphas and
// colour keys make rows with an alpha sample.
void TakeTransparency(PngGlobals& g, PngDocumentRecord& record) {
    // Decided once per image, after every chunk before the image data has been read.
    g.addsAlpha = 0;
    if (g.trnsCount == 0) return;
    if (record.colourType != kColourIndexed) {
        g.addsAlpha = 1;
        return;
    }
    // Example: alphas {255, 0, 255} give one clear entry and no partial alpha, so entry 1 becomes
    // the transparent index. Alphas {0, 0} give two clear entries and add an alpha plane instead.
    int clear = 0;
    bool partial = false;
    for (int i = 0; i < g.trnsCount; ++i) {
        if (g.paletteAlpha[i] == 0) {
            ++clear;
            record.hasTransparentEntry = 1;
            record.transparentEntry = uint8_t(i);
        }
        partial = partial || (g.paletteAlpha[i] != 0 && g.paletteAlpha[i] != 255);
    }
    if (clear > 1 || partial) {
        record.hasTransparentEntry = 0;
        g.addsAlpha = 1;
    }
}

void ReadPhysicalSize(plugin::ImageDescription& image, plugin::StreamIo& io, uint32_t length) {
    // A short chunk is ignored, and a unit byte other than 1 keeps the default resolution.
    if (length < kPhysLength) return;
    const uint32_t x = io.readU32();
    const uint32_t y = io.readU32();
    if (io.readU8() != 1 || io.failed()) return;
    image.hResolution = ResolutionFromPixelsPerMetre(x);
    image.vResolution = ResolutionFromPixelsPerMetre(y);
}

// Inflates a whole profile into a host handle; null when the data is not a complete stream.
Handle InflateProfile(HandleProcs& procs, const uint8_t* data, uint32_t size, int64_t* produced) {
    z_stream z{};
    z.zalloc = ZlibAlloc;
    z.zfree = ZlibFree;
    if (inflateInit(&z) != Z_OK) return nullptr;
    // The first guess is twice the input, capped at the limit. A 1000-byte stream starts at 2000
    // bytes, then 4000, and so on.
    int64_t capacity = std::min<int64_t>(int64_t(size) * 2, kMaxProfileBytes);
    Handle h = procs.newHandle(int32_t(capacity));
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = size;
    int status = Z_OK;
    while (h && status == Z_OK) {
        // The pointer is worked out again on each pass because setHandleSize may move the block.
        z.next_out = reinterpret_cast<Bytef*>(*h) + z.total_out;
        z.avail_out = uInt(capacity - int64_t(z.total_out));
        status = inflate(&z, Z_SYNC_FLUSH);
        // Output full with input left: the handle grows. Exceeding the limit or a failed resize
        // ends the loop with a status other than Z_STREAM_END, so the handle is dropped.
        if (status == Z_OK && z.avail_out == 0) {
            // Doubling keeps a highly compressed profile from costing one copy per input size.
            capacity *= 2;
            if (capacity > kMaxProfileBytes || procs.setHandleSize(h, int32_t(capacity)) != noErr) break;
        } else if (status == Z_OK && z.avail_in == 0) {
            status = Z_BUF_ERROR;
        }
    }
    *produced = int64_t(z.total_out);
    inflateEnd(&z);
    // Only a stream that reached its end survives. A handle that newHandle could not make skips
    // the loop and comes back null.
    if (h && status != Z_STREAM_END) {
        procs.disposeHandle(h);
        h = nullptr;
    }
    return h;
}

void ReadProfile(PngHostExtras& extras, plugin::StreamIo& io, uint32_t length) {
    if (!extras.profilesAccepted || !extras.handleProcs) return;
    uint32_t nameLength = 0;
    while (nameLength < length && io.readU8() != 0) ++nameLength;
    // The name, its null and a method byte of 0 must fit. Example: length 20 with a 3-byte name
    // leaves 15 compressed bytes.
    if (nameLength + 2 > length || io.readU8() != 0 || io.failed()) return;
    const uint32_t compressedSize = length - nameLength - 2;
    if (compressedSize == 0) return;
    HostBuffer compressed(*extras.bufferProcs, int32_t(compressedSize));
    // A compressed copy that cannot be allocated fails the whole read.
    if (!compressed.data()) {
        io.fail(errFormatDamaged);
        return;
    }
    io.readBytes(int32_t(compressedSize), compressed.data());
    if (io.failed()) return;
    int64_t produced = 0;
    Handle profile = InflateProfile(*extras.handleProcs, compressed.data(), compressedSize, &produced);
    if (!profile) return;
    // Shrinks the handle to the bytes actually produced.
    extras.handleProcs->setHandleSize(profile, int32_t(produced));
    // A later iCCP replaces the earlier profile and disposes it.
    if (extras.profile) extras.handleProcs->disposeHandle(extras.profile);
    extras.profile = profile;
    extras.profileSize = uint32_t(produced);
}

// A Copyright text becomes an IPTC-NAA block for the host's caption property.
void ReadText(PngGlobals& g, const PngHostExtras& extras, plugin::StreamIo& io, uint32_t length) {
    uint8_t keyword[12];
    uint32_t read = 0;
    bool ended = false;
    while (read < sizeof keyword && read < length && !ended) ended = (keyword[read++] = io.readU8()) == 0;
    // Only when exactly ten bytes, null included, match the keyword is the text kept.
    if (!ended || read != sizeof kCopyrightKeyword || std::memcmp(keyword, kCopyrightKeyword, read) != 0) return;
    if (!extras.handleProcs || io.failed()) return;
    // The text is capped at kNoticeMaxText; ReadChunks skips any remainder.
    const int32_t text = int32_t(std::min<uint32_t>(length - read, kNoticeMaxText));
    Handle notice = extras.handleProcs->newHandle(text + kNoticeHeaderLength);
    if (!notice) return;
    const uint8_t header[kNoticeHeaderLength] = {28, 2, 0, 0, 2, 0, 2, 28, 2, 116, 0, uint8_t(text)};
    std::memcpy(*notice, header, sizeof header);
    io.readBytes(text, *notice + kNoticeHeaderLength);
    if (g.noticeText) extras.handleProcs->disposeHandle(g.noticeText);
    g.noticeText = notice;
}

void ReadAncillary(PngGlobals& g, PngDocumentRecord& record, plugin::ImageDescription& image, PngHostExtras& extras,
                   plugin::StreamIo& io, const ChunkHeader& h, const NoticeConfirm& confirmNotice) {
    switch (h.type) {
        case kChunkPLTE: ReadPalette(g, image, io, h.length); break;
        case kChunkTRNS: ReadTransparency(g, record, io, h.length); break;
        case kChunkPHYS: ReadPhysicalSize(image, io, h.length); break;
        case kChunkICCP: ReadProfile(extras, io, h.length); break;
        case kChunkTEXT: ReadText(g, extras, io, h.length); break;
        case kChunkMKTS:
            // With notices not suppressed, a missing or refused confirmation declines the file.
            if (!extras.suppressNotices && !(confirmNotice && confirmNotice())) io.fail(errFormatDeclined);
            break;
        default: break;
    }
}

// How the host receives samples: mode, sample depth, plane count, alpha plane index and bytes per
// pixel.
struct HostLayout {
    uint16_t mode;
    int16_t channelDepth;
    int16_t planes;
    int16_t alphaPlane;
    int64_t columnStride;  // bytes per pixel; 0 for packed bits
};

// Examples: 8-bit grey with a key gives grayscale with 2 planes, alpha in plane 1 and a 2-byte
// stride. Indexed with alpha becomes 4-plane RGB.
HostLayout LayoutFor(const PngDocumentRecord& record, uint8_t channels, bool addsAlpha) {
    const int16_t depth = record.bitDepth;
    const bool wide = depth == 16;
    switch (record.colourType) {
        case kColourGrey:
            if (addsAlpha) return {wide ? kModeGray16 : kModeGrayscale, int16_t(wide ? 16 : 8), 2, 1, wide ? 4 : 2};
            if (depth == 1) return {kModeBitmap, 1, 1, 0, 0};
            return {wide ? kModeGray16 : kModeGrayscale, int16_t(wide ? 16 : 8), 1, 0, wide ? 2 : 1};
        case kColourIndexed:
            if (addsAlpha) return {kModeRGB, 8, 4, 3, 4};
            return {kModeIndexed, 8, 1, 0, 1};
        // A grey-alpha image keeps its own depth. 16-bit samples give a 4-byte stride.
        case kColourGreyAlpha: return {wide ? kModeGray16 : kModeGrayscale, depth, 2, 1, 2 * depth / 8};
        default: {
            // RGB takes a fourth, alpha plane when the key adds one, or when the file already has
            // one through channels.
            const int16_t planes = int16_t(addsAlpha ? 4 : channels);
            return {wide ? kModeRGB48 : kModeRGB, depth, planes, int16_t(planes == 4 ? 3 : 0),
                    int64_t(planes) * depth / 8};
        }
    }
}

// The host's image mode and sample layout; false when a row does not fit a buffer.
bool DescribeImage(PngGlobals& g, PngDocumentRecord& record, plugin::ImageDescription& image, PngHostExtras& extras) {
    TakeTransparency(g, record);
    const HostLayout layout = LayoutFor(record, g.channels, g.addsAlpha);
    const int64_t width = record.width;
    // Example: width 10 at depth 2 gives a host row of 10 bytes and a file row of (20 + 7) / 8 =
    // 3, so the rows are converted. A 1-bit bitmap of width 10 uses 2 bytes both ways.
    const int64_t hostRow = layout.columnStride ? width * layout.columnStride : (width + 7) / 8;
    const int64_t rowBytes = (int64_t(record.bitDepth) * g.channels * width + 7) / 8;
    // Both rows must fit in 2^30 bytes so that the int32 strides below cannot overflow.
    if (hostRow > (1 << 30) || rowBytes > (1 << 30)) return false;
    // One-bit grey without alpha is bit-inverted after reconstruction, as the host bitmap row.
    record.invert = record.colourType == kColourGrey && record.bitDepth == 1 && !g.addsAlpha;
    image.imageMode = layout.mode;
    image.channelDepth = layout.channelDepth;
    image.planeCount = layout.planes;
    image.firstPlane = 0;
    image.lastPlane = int16_t(layout.planes - 1);
    // A packed bitmap's stride of 0 is reported to the host as 1.
    image.columnStride = int16_t(std::max<int64_t>(layout.columnStride, 1));
    image.planeStride = std::max(1, layout.channelDepth / 8);
    image.rowStride = int32_t(hostRow);
    image.alphaPlane = layout.alphaPlane;
    if (record.colourType == kColourIndexed && record.hasTransparentEntry)
        extras.transparentIndex = record.transparentEntry;
    // Builds the RGBA table that AddAlpha copies from, one entry per possible index.
    if (record.colourType == kColourIndexed && g.addsAlpha) {
        for (int i = 0; i < 256; ++i) {
            const uint8_t rgba[4] = {image.lutRed[i], image.lutGreen[i], image.lutBlue[i], g.paletteAlpha[i]};
            std::memcpy(g.paletteRgba[i], rgba, 4);
        }
    }
    g.rowBytes = int32_t(rowBytes);
    g.hostRowStride = int32_t(hostRow);
    // Samples below 8 bits are spread to a byte each unless the host takes them packed (a
    // bitmap), even when a row of one pixel is one byte either way.
    g.convertsRows = hostRow != rowBytes || (record.bitDepth < 8 && layout.columnStride != 0);
    return true;
}

// Gives the inflater the next piece of image data, crossing into following IDAT chunks.
bool Feed(PngGlobals& g, PngDocumentRecord& record, plugin::StreamIo& io) {
    // Zero-length IDAT chunks are passed over until data is found or the stream fails.
    while (g.idatRemaining == 0 && !io.failed()) {
        io.readU32();  // CRC of the chunk just finished
        const ChunkHeader h = ReadChunkHeader(g, record, io);
        if (!io.failed() && h.type != kChunkIDAT)
            io.fail(plugin::Refuse(errFormatDamaged, "another chunk between image data chunks"));
        g.idatRemaining = h.length;
    }
    if (io.failed()) return false;
    // Reads at most one compressed buffer's worth from the current chunk.
    const int32_t n = int32_t(std::min<uint32_t>(g.idatRemaining, uint32_t(g.compressedSize)));
    io.readBytes(n, g.buffers[kCompressed]);
    g.idatRemaining -= uint32_t(n);
    g.inflateStream.next_in = g.buffers[kCompressed];
    g.inflateStream.avail_in = uInt(n);
    return !io.failed();
}

bool InflateRow(PngGlobals& g, PngDocumentRecord& record, plugin::StreamIo& io, uint8_t* row, int32_t length) {
    z_stream& z = g.inflateStream;
    z.next_out = row;
    z.avail_out = uInt(length);
    // Keeps feeding and inflating until the row is full, the stream ends, or zlib reports an
    // error.
    while (z.avail_out > 0) {
        if (z.avail_in == 0 && !Feed(g, record, io)) return false;
        const int status = inflate(&z, Z_SYNC_FLUSH);
        if (status == Z_STREAM_END) break;
        if (status != Z_OK) break;
    }
    // A row left short, whether by an early stream end or by an error, makes the file damaged.
    if (z.avail_out != 0) io.fail(errFormatDamaged);
    return !io.failed();
}

void EndInflate(PngGlobals& g) {
    // Guarded by g.inflating so that ReadRows and ReadEnd can both call it.
    if (g.inflating) inflateEnd(&g.inflateStream);
    g.inflating = 0;
}

void StartImage(PngGlobals& g, PngDocumentRecord& record, plugin::ImageDescription& image, PngHostExtras& extras,
                plugin::StreamIo& io, uint32_t length) {
    // DescribeImage runs here, so every chunk before the first IDAT has already been applied.
    if (!DescribeImage(g, record, image, extras)) {
        io.fail(plugin::Refuse(errFormatDamaged, "row of more than 1 GiB"));
        return;
    }
    g.rowsDone = 0;
    g.pass = 0;
    // A fresh stream for each image, so nothing survives from an earlier read.
    g.inflateStream = z_stream{};
    g.inflateStream.zalloc = ZlibAlloc;
    g.inflateStream.zfree = ZlibFree;
    if (inflateInit(&g.inflateStream) != Z_OK) {
        io.fail(errFormatDamaged);
        return;
    }
    // Set before buffer allocation, so ReadEnd ends the inflater even when allocation fails.
    g.inflating = 1;
    // On failure described stays 0, and ReadRows then refuses to run.
    if (!AllocateBuffers(g, *extras.bufferProcs, BufferUse::Reading, record.interlace != 0, int32_t(record.height)))
        return;
    // ReadBegin's Feed reads these bytes after ReadChunks returns.
    g.idatRemaining = length;
    g.described = 1;
}

void ReadChunks(PngGlobals& g, PngDocumentRecord& record, plugin::ImageDescription& image, PngHostExtras& extras,
                plugin::StreamIo& io, const NoticeConfirm& confirmNotice) {
    while (!io.failed() && !g.described) {
        const ChunkHeader h = ReadChunkHeader(g, record, io);
        if (io.failed()) return;
        if (h.type == kChunkIEND) {
            io.fail(plugin::Refuse(errFormatDamaged, "image end before any image data"));
            return;
        }
        if (h.type == kChunkIDAT) {
            StartImage(g, record, image, extras, io, h.length);
            return;
        }
        // Safe in int32, since ReadChunkHeader already placed the data inside the file.
        const int32_t dataEnd = io.position() + int32_t(h.length);
        ReadAncillary(g, record, image, extras, io, h, confirmNotice);
        // Parts a chunk reader left unread (a long palette, an unknown profile method) are passed over.
        if (!io.failed()) io.skip(uint32_t(dataEnd - io.position()));
        // Reads past each ancillary chunk's CRC.
        io.readU32();
    }
}

void ExpandSamples(const PngDocumentRecord& record, const uint8_t* from, uint8_t* to, int32_t bytes) {
    const int depth = record.bitDepth;
    // Example: depth 2 gives 4 samples per byte, mask 3 and a grey scale of 85, so sample 2
    // becomes 170.
    const int perByte = 8 / depth;
    const int mask = (1 << depth) - 1;
    // Palette indices keep their value; grey levels are stretched to the full 0 to 255 range.
    const int scale = record.colourType == kColourIndexed ? 1 : 255 / mask;
    for (int32_t i = 0; i < bytes; ++i)
        for (int k = 0; k < perByte; ++k) *to++ = uint8_t(((from[i] >> (8 - depth * (k + 1))) & mask) * scale);
}

// Sample i of a row of samples of `depth` bits (16-bit samples already in the host's byte order).
uint32_t SampleAt(const uint8_t* row, int depth, int64_t i) {
    if (depth == 16) {
        uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);
        return v;
    }
    if (depth == 8) return row[i];
    const int64_t bit = i * depth;
    // Example: depth 4 with i = 3 gives bit 12, byte 1, shift 0, so the result is that byte's low
    // nibble.
    return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

void PutSample(uint8_t* to, int depth, int64_t i, uint32_t v) {
    if (depth == 16) {
        const uint16_t sample = uint16_t(v);
        std::memcpy(to + 2 * i, &sample, 2);
    } else {
        to[i] = uint8_t(v);
    }
}

// Rows of `pixels` pixels with the alpha the tRNS chunk gives: palette entries become their
// colour and alpha, keyed samples are transparent and all others opaque.
void AddAlpha(const PngGlobals& g, const PngDocumentRecord& record, const uint8_t* from, uint8_t* to, int64_t pixels) {
    const int depth = record.bitDepth;
    if (record.colourType == kColourIndexed) {
        // Each index copies its RGBA entry, so the output stride is 4 bytes.
        for (int64_t x = 0; x < pixels; ++x) std::memcpy(to + 4 * x, g.paletteRgba[SampleAt(from, depth, x)], 4);
        return;
    }
    const int outDepth = depth == 16 ? 16 : 8;
    // The key is compared with the raw sample before scaling. Depth 4 scales by 17, and 16-bit
    // samples stay as they are.
    const uint32_t scale = depth == 16 ? 1 : 255 / ((1u << depth) - 1);
    const uint32_t opaque = depth == 16 ? 65535 : 255;
    const int samples = record.colourType == kColourGrey ? 1 : 3;
    for (int64_t x = 0; x < pixels; ++x) {
        bool keyed = true;
        for (int c = 0; c < samples; ++c) {
            const uint32_t v = SampleAt(from, depth, x * samples + c);
            keyed = keyed && v == g.colourKey[c];
            // Colour samples sit at x × (samples + 1) + c, leaving the last slot of each pixel for
            // alpha.
            PutSample(to, outDepth, x * (samples + 1) + c, v * scale);
        }
        // A pixel whose every sample matches the key is fully transparent.
        PutSample(to, outDepth, x * (samples + 1) + samples, keyed ? 0 : opaque);
    }
}

bool Converting(const PngGlobals& g) {
    return g.convertsRows != 0;
}

// Reconstructs the row in the row buffer and turns it into host samples; answers the host row.
uint8_t* FinishRow(PngGlobals& g, PngDocumentRecord& record, uint8_t* row, int32_t bytes, uint8_t* converted,
                   uint8_t* filterType) {
    *filterType = ReconstructRow(row, g.buffers[kPrior], bytes, g.bytesPerPixel);
    // The prior row is saved before the 16-bit byte swap, so the next row unfilters against the
    // file's byte order. The copy includes the filter byte.
    std::memcpy(g.buffers[kPrior], row, size_t(bytes) + 1);
    if (record.bitDepth == 16) SwapSamplePairs(row + 1, bytes);
    if (!Converting(g)) return row;
    if (g.addsAlpha) {
        // Limits output to whole pixels. Example: 3 bytes of 2-bit grey hold 12 samples, so a
        // width of 10 gives 10.
        const int64_t fits = int64_t(bytes) * 8 / (record.bitDepth * g.channels);
        AddAlpha(g, record, row + 1, converted + 1, std::min<int64_t>(fits, record.width));
    } else {
        ExpandSamples(record, row + 1, converted + 1, bytes);
    }
    return converted;
}

void NoteFilter(PngDocumentRecord& record, uint8_t type, bool firstRow) {
    if (firstRow)
        record.filterChoice = type;
    else if (record.filterChoice != type)
        record.filterChoice = kFilterAdaptive;
}

// One image row into its row of the chunk, inflated in place or, when converted, in the row
// buffer first.
void ReadRow(PngGlobals& g, PngDocumentRecord& record, plugin::StreamIo& io, uint8_t* chunkRow) {
    // A converted row is inflated into the row buffer, and FinishRow writes the host row into the
    // chunk. Otherwise the row is inflated in place.
    uint8_t* row = Converting(g) ? g.buffers[kRow] : chunkRow;
    if (!InflateRow(g, record, io, row, g.rowLength)) return;
    uint8_t type = 0;
    uint8_t* hostRow = FinishRow(g, record, row, g.rowBytes, chunkRow, &type);
    NoteFilter(record, type, g.rowsDone == 0);
    // hostRow + 1 skips the byte that the filter type occupies in every buffered row.
    if (record.invert) InvertBytes(hostRow + 1, g.hostRowStride);
}

// Rows are handed to the host from the conversion buffer when they are converted, else from the
// row buffer they were inflated into.
void ReadSequentialRows(PngGlobals& g, PngDocumentRecord& record, plugin::ImageDescription& image,
                        plugin::HostCalls& host, plugin::StreamIo& io) {
    const int32_t height = int32_t(record.height);
    const bool convert = Converting(g);
    uint8_t* const buffer = convert ? g.buffers[kConvert] : g.buffers[kRow];
    const int32_t stride = convert ? g.convertRowLength : g.rowLength;
    while (!io.failed() && g.rowsDone < height) {
        const int32_t start = g.rowsDone;
        // Example: height 100 with 32 rows per chunk is exchanged as 32, 32, 32 and 4 rows.
        const int32_t end = std::min(start + g.rowsPerChunk, height);
        const plugin::ChunkRows chunk{buffer, stride, end - start};
        plugin::RunRows(host, g.result, chunk, plugin::RowOrder::kTopFirst, g.rowsDone, height,
                        [&](uint8_t* row, int32_t) { ReadRow(g, record, io, row); });
        if (io.failed()) break;
        // buffer + 1 skips the filter byte slot that every row in the chunk keeps.
        io.fail(ExchangeRows(host, image, start, end, buffer + 1, stride));
    }
}

// The pixels of a pass row into their columns of the image row `to`.
void PlacePixels(const PngGlobals& g, const PngDocumentRecord& record, const uint8_t* from, int pass, uint8_t* to) {
    const int32_t count = PassCount(int32_t(record.width), kAdam7StartColumn[pass], kAdam7ColumnStep[pass]);
    int32_t column = kAdam7StartColumn[pass];
    // Packed 1-bit rows are placed bit by bit, because pass pixels do not fall on byte boundaries.
    if (record.bitDepth == 1 && record.colourType == kColourGrey && !g.addsAlpha) {
        for (int32_t k = 0; k < count; ++k, column += kAdam7ColumnStep[pass]) {
            const uint8_t mask = uint8_t(0x80 >> (column % 8));
            if (from[k / 8] & (0x80 >> (k % 8)))
                to[column / 8] |= mask;
            else
                to[column / 8] &= uint8_t(~mask);
        }
        return;
    }
    // The host row's bytes per pixel. Example: 8-bit RGB gives width × 3 / width = 3.
    const int32_t pixelBytes = int32_t(g.hostRowStride / int64_t(record.width));
    for (int32_t k = 0; k < count; ++k, column += kAdam7ColumnStep[pass])
        std::memcpy(to + int64_t(column) * pixelBytes, from + int64_t(k) * pixelBytes, size_t(pixelBytes));
}

// One pass row of `bytes` bytes into its pixels of the image row `imageRow`.
void ReadPassRow(PngGlobals& g, PngDocumentRecord& record, plugin::StreamIo& io, int pass, int32_t bytes,
                 uint8_t* imageRow) {
    // The extra byte is the row's filter type.
    if (!InflateRow(g, record, io, g.buffers[kRow], bytes + 1)) return;
    uint8_t type = 0;
    const uint8_t* hostRow = FinishRow(g, record, g.buffers[kRow], bytes, g.buffers[kConvert], &type);
    record.filterChoice = type;
    PlacePixels(g, record, hostRow + 1, pass, imageRow);
}

void ReadPass(PngGlobals& g, PngDocumentRecord& record, plugin::HostCalls& host, plugin::StreamIo& io, int pass) {
    const int32_t bytes = PassRowBytes(int32_t(record.width), pass, record.bitDepth, g.channels);
    const int32_t rows = PassCount(int32_t(record.height), kAdam7StartRow[pass], kAdam7RowStep[pass]);
    if (bytes == 0 || rows == 0) return;
    // Each pass's first row unfilters against a zeroed prior row.
    std::memset(g.buffers[kPrior], 0, size_t(g.rowLength));
    // g.rowsDone is never reset between passes, so progress counts toward the height times
    // kAdam7RowFactor. That total is capped at the int32 maximum.
    const int32_t total = int32_t(std::min<double>(record.height * kAdam7RowFactor, 0x7FFFFFFF));
    // The pass's rows are every row step-th row of the image, from its start row.
    const plugin::ChunkRows imageRows{g.buffers[kImage] + int64_t(kAdam7StartRow[pass]) * g.hostRowStride,
                                      int64_t(kAdam7RowStep[pass]) * g.hostRowStride, rows};
    plugin::RunRows(host, g.result, imageRows, plugin::RowOrder::kTopFirst, g.rowsDone, total,
                    [&](uint8_t* row, int32_t) { ReadPassRow(g, record, io, pass, bytes, row); });
}

void ReadInterlacedRows(PngGlobals& g, PngDocumentRecord& record, plugin::ImageDescription& image,
                        plugin::HostCalls& host, plugin::StreamIo& io) {
    // g.pass is advanced in the globals, so it shows how far the passes got.
    for (g.pass = 0; g.pass < 7 && !io.failed(); ++g.pass) ReadPass(g, record, host, io, g.pass);
    if (io.failed()) return;
    const int32_t height = int32_t(record.height);
    // Inversion waits until all passes are placed, because PlacePixels writes the raw bits.
    if (record.invert)
        for (int32_t y = 0; y < height; ++y) InvertBytes(g.buffers[kImage] + int64_t(y) * g.hostRowStride, g.rowBytes);
    // The finished image is exchanged in one call, from row 0 to the last row.
    io.fail(ExchangeRows(host, image, 0, height, g.buffers[kImage], g.hostRowStride));
}

}  // namespace

uint32_t ResolutionFromPixelsPerMetre(uint32_t pixelsPerMetre) {
    // Gives 16.16 fixed-point dots per inch, rounded by the added 0.5 and clamped to the uint32
    // range.
    const double value = double(pixelsPerMetre) * 65536.0 / kInchesPerMetre + 0.5;
    return uint32_t(std::clamp(value, 0.0, 4294967295.0));
}

// row and prior both start with the filter byte. bytes counts only the data after it, and bpp is
// the distance to the left neighbour.
uint8_t ReconstructRow(uint8_t* row, const uint8_t* prior, int32_t bytes, int32_t bpp) {
    uint8_t* x = row + 1;
    const uint8_t* b = prior + 1;
    const uint8_t type = row[0];
    switch (type) {
        case kFilterSub:
            // The first bpp bytes have no left neighbour and stay as they are.
            for (int32_t i = bpp; i < bytes; ++i) x[i] = uint8_t(x[i] + x[i - bpp]);
            return type;
        case kFilterUp:
            for (int32_t i = 0; i < bytes; ++i) x[i] = uint8_t(x[i] + b[i]);
            return type;
        case kFilterAverage:
            // Missing left neighbours count as 0, and the sum is halved before it is added.
            for (int32_t i = 0; i < bytes; ++i) x[i] = uint8_t(x[i] + ((i >= bpp ? x[i - bpp] : 0) + b[i]) / 2);
            return type;
        case kFilterPaeth:
            for (int32_t i = 0; i < bytes; ++i) {
                const int a = i >= bpp ? x[i - bpp] : 0, c = i >= bpp ? b[i - bpp] : 0, up = b[i];
                const int p = a + up - c, pa = std::abs(p - a), pb = std::abs(p - up), pc = std::abs(p - c);
                // Ties go to the left byte first, then to the byte above.
                x[i] = uint8_t(x[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? up : c));
            }
            return type;
        // An unknown filter type leaves the bytes unchanged and is reported as None.
        default: return kFilterNone;
    }
}

void ReadBegin(PngGlobals& g, PngDocumentRecord& record, plugin::ImageDescription& image, PngHostExtras& extras,
               plugin::ByteStream& stream, const NoticeConfirm& confirmNotice) {
    // Resets everything a previous image could have left, before the length is even checked.
    image.transferBuffer = nullptr;
    g.paletteCount = 0;
    g.pass = 0;
    g.described = 0;
    // NoteFilter replaces this marker with the first row's filter type.
    record.filterChoice = kFilterUnknown;
    record.hasTransparentEntry = 0;
    g.trnsCount = 0;
    g.addsAlpha = 0;
    // Every palette entry is opaque until a tRNS chunk says otherwise.
    std::fill(std::begin(g.paletteAlpha), std::end(g.paletteAlpha), uint8_t(255));
    const int32_t length = stream.length();
    if (length < 8) {
        plugin::KeepFirstError(g.result, plugin::Refuse(errFormatDamaged, "file shorter than the signature"));
        return;
    }
    g.fileLength = uint32_t(length);
    plugin::StreamIo io(stream, g.result, kByteOrder, errFormatDamaged);
    ReadSignature(io);
    if (!io.failed()) ReadImageHeader(g, record, image, extras, io);
    if (!io.failed()) ReadChunks(g, record, image, extras, io, confirmNotice);
    // Primes the inflater with the first image data, so ReadRows starts with input ready.
    if (!io.failed()) Feed(g, record, io);
    image.transferBuffer = nullptr;
    // A failed begin releases its own state, since no read end follows it.
    if (io.failed()) ReadEnd(g, extras);
}

void ReadRows(PngGlobals& g, PngDocumentRecord& record, plugin::ImageDescription& image, plugin::HostCalls& host,
              plugin::ByteStream& stream) {
    plugin::StreamIo io(stream, g.result, kByteOrder, errFormatDamaged);
    // Refuses to run when ReadBegin never described an image.
    if (!g.described) io.fail(errFormatDamaged);
    if (!io.failed() && record.interlace)
        ReadInterlacedRows(g, record, image, host, io);
    else if (!io.failed())
        ReadSequentialRows(g, record, image, host, io);
    image.transferBuffer = nullptr;
    // The inflater ends here whether or not the rows succeeded.
    EndInflate(g);
}

void ReadEnd(PngGlobals& g, const PngHostExtras& extras) {
    // The notice handle is disposed whether or not it was published.
    if (g.noticeText && extras.handleProcs) extras.handleProcs->disposeHandle(g.noticeText);
    g.noticeText = nullptr;
    EndInflate(g);
    ReleaseBuffers(g, *extras.bufferProcs);
}

}  // namespace png
