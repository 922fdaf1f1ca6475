/*
 * Reads a Targa file for the host in two phases. ReadHeaders must come first: it reads the footer,
 * extension and developer areas at the end of the file, then the header and colour map, and
 * decides the host's image mode, planes and row stride. It also keeps bytesLeft as the bytes not
 * yet accounted for, so that what remains is the image data. StartReadingRows, run once buffers
 * exist, loads the document data and describes the transfer. ReadRows then fills the chunk buffer
 * chunk by chunk, copying rows straight from the file when they already match the host's layout
 * and otherwise decoding packets and pixels through the I/O and scratch buffers.
 */
#include "plugins/targa-format/TgaReader.h"

#include <algorithm>
#include <cstring>

#include "plugins/framework/FirstError.h"
#include "plugins/framework/Refusal.h"
#include "plugins/framework/RowLoop.h"
#include "plugins/targa-format/TgaHeader.h"

namespace tga {
namespace {

// Subtracts from bytesLeft; a part that does not fit in the file is damage.
void Consume(TgaGlobals& g, uint64_t bytes) {
    // Comparing before subtracting keeps the unsigned count from wrapping: with 100 bytes left, a
    // part of 120 fails and bytesLeft stays 100.
    if (bytes > g.bytesLeft)
        return plugin::Fail(g, plugin::Refuse(errFormatDamaged, "a part of the file past its end"));
    g.bytesLeft -= uint32_t(bytes);
}

bool IsIndexed(const TgaGlobals& g) {
    return g.imageType == kTypeColourMapped;
}

// 15- and 16-bit true colour: 5-5-5 in two bytes.
bool IsPacked(const TgaGlobals& g) {
    // pixelDepth has already been raised from 15 to 16 by TakeHeader, so both depths match here.
    return g.imageType == kTypeTrueColour && g.pixelDepth == 16;
}

plugin::RowOrder RowOrderOf(const TgaGlobals& g) {
    // The descriptor's top-down bit clear means the first stored row is the bottom one.
    return g.bottomUp ? plugin::RowOrder::kBottomFirst : plugin::RowOrder::kTopFirst;
}

// Grey (with its alpha), 24- and 32-bit rows stored left to right are the host's byte layout
// already.
bool ReadsDirect(const TgaGlobals& g) {
    // Run-length data, mirrored rows, palette pixels and packed pixels all need conversion and so
    // the I/O buffer.
    return !g.rle && !g.rightToLeft && !IsIndexed(g) && !IsPacked(g);
}

// Extension area and developer area each run to the next area or to the footer, whichever
// comes first, so that their sizes never exceed the file whatever their order.
void SizeFooterAreas(TgaGlobals& g, TgaDocumentRecord& r, const Footer& f) {
    // Only called after ReadFooter checked that the file holds a header and a footer, so this
    // cannot underflow.
    const uint64_t footerOffset = r.fileSize - kFooterSize;
    const auto valid = [&](uint32_t offset) { return offset >= kHeaderSize && offset <= footerOffset; };
    // An offset of 0 means the area is absent; any other must lie between the header and the
    // footer.
    if ((f.extensionOffset && !valid(f.extensionOffset)) || (f.developerOffset && !valid(f.developerOffset))) {
        return plugin::Fail(g, plugin::Refuse(errFormatDamaged, "footer area offset outside the file"));
    }
    // Example: extension at 1000, developer at 1500 and footer at 2000 give 500 bytes each; with
    // no developer area the extension runs the 1000 bytes to the footer.
    const auto endOf = [&](uint32_t offset, uint32_t other) { return other > offset ? uint64_t(other) : footerOffset; };
    r.footerOffset = int32_t(footerOffset);
    r.extensionOffset = f.extensionOffset ? int32_t(f.extensionOffset) : kAbsent;
    r.developerOffset = f.developerOffset ? int32_t(f.developerOffset) : kAbsent;
    r.extensionBytes =
        f.extensionOffset ? uint32_t(endOf(f.extensionOffset, f.developerOffset) - f.extensionOffset) : 0;
    r.developerBytes =
        f.developerOffset ? uint32_t(endOf(f.developerOffset, f.extensionOffset) - f.developerOffset) : 0;
}

void ReadFooter(TgaGlobals& g, TgaDocumentRecord& r, plugin::StreamIo& io) {
    // Everything starts absent, so a file without a valid footer reads as header and image data
    // only.
    r.footerOffset = r.extensionOffset = r.developerOffset = kAbsent;
    r.extensionBytes = r.developerBytes = 0;
    g.hasFooter = 0;
    // A file too small for both header and footer has no footer.
    if (r.fileSize < kHeaderSize + kFooterSize) return;
    uint8_t bytes[kFooterSize];
    io.setPosition(int32_t(r.fileSize - kFooterSize));
    io.readBytes(kFooterSize, bytes);
    const Footer f = DecodeFooter(bytes);
    // A failed read or a missing signature leaves the footer absent here.
    if (io.failed() || !f.signed_) return;
    if (f.dot != '.') return plugin::Fail(g, plugin::Refuse(errFormatDamaged, "footer signature without its dot"));
    g.hasFooter = 1;
    SizeFooterAreas(g, r, f);
}

// The first entry with the document data tag, within the file.
void ReadDeveloperDirectory(TgaGlobals& g, const TgaDocumentRecord& r, plugin::StreamIo& io) {
    // The directory is a 16-bit count followed by that many fixed-size entries.
    io.setPosition(r.developerOffset);
    const uint16_t count = io.readU16();
    for (uint16_t i = 0; i < count && !io.failed(); ++i) {
        uint8_t bytes[kDeveloperEntrySize];
        io.readBytes(kDeveloperEntrySize, bytes);
        const DeveloperEntry entry = DecodeDeveloperEntry(bytes);
        // Entries with other tags are passed over; the loop stops at the first read failure.
        if (io.failed() || entry.tag != kDocumentDataTag) continue;
        // The size is compared with what remains after the offset, which cannot overflow as a sum
        // could.
        if (entry.offset > r.fileSize || entry.size > r.fileSize - entry.offset) {
            return plugin::Fail(g, plugin::Refuse(errFormatDamaged, "document data past the end of the file"));
        }
        g.tagDataOffset = entry.offset;
        g.tagDataSize = entry.size;
        g.developerTagCount = 1;
        return;
    }
}

// The attributes type of an extension area of the size it declares: types 0 to 2 say the
// attribute bits are no alpha (other writers leave them undefined or zero there).
void ReadAttributesType(TgaGlobals& g, const TgaDocumentRecord& r, plugin::StreamIo& io) {
    // Areas shorter than kExtensionAreaSize, or whose leading 16-bit size differs from it, are
    // ignored and leave attributesNotAlpha 0.
    if (r.extensionBytes < kExtensionAreaSize) return;
    io.setPosition(r.extensionOffset);
    if (io.readU16() != kExtensionAreaSize) return;
    io.setPosition(int32_t(r.extensionOffset + extension::kAttributesType));
    const uint8_t type = io.readU8();
    g.attributesNotAlpha = !io.failed() && type < kAttributesAlpha;
}

void ReadTrailer(TgaGlobals& g, TgaDocumentRecord& r, plugin::StreamIo& io) {
    // All trailer-derived state is reset first, so a file without a footer leaves none of it set.
    g.tagDataOffset = g.tagDataSize = 0;
    g.developerTagCount = 0;
    g.attributesNotAlpha = 0;
    ReadFooter(g, r, io);
    if (g.result != 0 || !g.hasFooter) return;
    ReadAttributesType(g, r, io);
    if (r.developerBytes != 0) ReadDeveloperDirectory(g, r, io);
    // The trailer's bytes leave bytesLeft, so what remains after header and colour map is the
    // image data.
    Consume(g, uint64_t(r.extensionBytes) + r.developerBytes + kFooterSize);
}

void TakeHeader(TgaGlobals& g, TgaDocumentRecord& r, const Header& h, plugin::ImageDescription& image) {
    // g.rle is set for types above kTypeRle, and the base type is found by subtracting it.
    g.rle = h.imageType > kTypeRle;
    g.imageType = g.rle ? uint8_t(h.imageType - kTypeRle) : h.imageType;
    // 15 bits are 16 whose top bit is unused.
    g.pixelDepth = g.imageType == kTypeTrueColour && h.pixelDepth == 15 ? 16 : h.pixelDepth;
    g.descriptor = h.descriptor;
    g.rightToLeft = (h.descriptor & kDescriptorRightToLeft) != 0;
    g.bottomUp = (h.descriptor & kDescriptorTopDown) == 0;
    g.colourMapType = h.colourMapType;
    g.colourMapFirst = int16_t(h.colourMapFirst);
    g.colourMapLength = int16_t(h.colourMapLength);
    g.colourMapEntrySize = h.colourMapEntrySize;
    // Example: 100 pixels at 24 bits give 300 bytes per row; 15-bit rows use 2 bytes per pixel
    // after the raise to 16.
    g.fileRowBytes = uint32_t(h.width) * (g.pixelDepth / 8);
    image.columns = int16_t(h.width);
    image.rows = int16_t(h.height);
    r.idLength = h.idLength;
    r.colourMapBytes = ColourMapBytes(h);
    // The sections follow the header in order: ID field, colour map, image data.
    r.colourMapOffset = int32_t(kHeaderSize + h.idLength);
    r.imageDataOffset = int32_t(r.colourMapOffset + r.colourMapBytes);
    // For run-length files this is only the unpacked size; PlanDecoding replaces it with the bytes
    // actually left.
    r.imageDataBytes = uint32_t(h.height) * g.fileRowBytes;
    r.idOffset = h.idLength ? int32_t(kHeaderSize) : kAbsent;
    if (r.colourMapBytes == 0) r.colourMapOffset = kAbsent;
}

void ReadHeader(TgaGlobals& g, TgaDocumentRecord& r, plugin::StreamIo& io, plugin::ImageDescription& image) {
    uint8_t bytes[kHeaderSize];
    io.setPosition(0);
    io.readBytes(kHeaderSize, bytes);
    if (io.failed()) return;
    const Header h = DecodeHeader(bytes);
    if (const int16_t err = ValidateHeader(h)) return plugin::Fail(g, err);
    TakeHeader(g, r, h, image);
    Consume(g, uint64_t(h.idLength) + kHeaderSize);
}

// One colour map entry as red, green, blue and alpha (255 unless the entry has 32 bits).
void ReadColourMapEntry(plugin::StreamIo& io, uint8_t entrySize, uint8_t (&rgba)[4]) {
    uint8_t b[4] = {0, 0, 0, 255};
    // 15- and 16-bit entries are 5-5-5 little-endian with red in bits 10 to 14, each channel
    // widened by Expand5.
    if (entrySize == 15 || entrySize == 16) {
        io.readBytes(2, b);
        const uint32_t v = plugin::LoadLE16(b);
        rgba[0] = Expand5((v >> 10) & 31);
        rgba[1] = Expand5((v >> 5) & 31);
        rgba[2] = Expand5(v & 31);
        rgba[3] = 255;
        return;
    }
    // 24- and 32-bit entries are stored blue, green, red and, for 32, alpha; a 24-bit entry keeps
    // the preset 255 in b[3].
    io.readBytes(entrySize / 8, b);
    rgba[0] = b[2];
    rgba[1] = b[1];
    rgba[2] = b[0];
    rgba[3] = b[3];
}

// A 32-bit colour map carries alpha unless every entry is opaque; entries all 0 count as
// alpha only when the descriptor declares alpha bits (writers without alpha leave them 0).
bool MapHasAlpha(const TgaGlobals& g, int32_t entries) {
    // Examples: alphas all 255 give false; all 0 give false unless the descriptor has alpha bits;
    // any mix gives true.
    if (g.colourMapEntrySize != 32) return false;
    bool allOpaque = true, allClear = true;
    for (int32_t i = 0; i < entries; ++i) {
        allOpaque = allOpaque && g.colourMapBgra[i][3] == 255;
        allClear = allClear && g.colourMapBgra[i][3] == 0;
    }
    return !allOpaque && !(allClear && (g.descriptor & kDescriptorAlphaBits) == 0);
}

// Entry i goes to host index 255 - i; indexed pixels are inverted to match.
void ReadColourMap(TgaGlobals& g, const TgaDocumentRecord& r, plugin::StreamIo& io, plugin::ImageDescription& image) {
    const uint8_t size = g.colourMapEntrySize;
    if (g.colourMapFirst < 0 || g.colourMapLength < 1)
        return plugin::Fail(g, plugin::Refuse(errFormatDamaged, "empty colour map"));
    if (size != 15 && size != 16 && size != 24 && size != 32) {
        return plugin::Fail(g, plugin::Refuse(errFormatDamaged, "colour map entry size other than 15, 16, 24 or 32"));
    }
    io.setPosition(r.colourMapOffset);
    // end is computed in 32 bits, so first 200 and length 100 give 300; entries from 256 on are
    // read to keep the stream in step but not stored.
    const int32_t end = int32_t(g.colourMapFirst) + g.colourMapLength;
    // Cleared so indices below colourMapFirst read as all-zero colours in ConvertRow.
    std::memset(g.colourMapBgra, 0, sizeof g.colourMapBgra);
    for (int32_t i = g.colourMapFirst; i < end && !io.failed(); ++i) {
        uint8_t rgba[4];
        ReadColourMapEntry(io, size, rgba);
        if (i >= 256) continue;
        // Host index 255 - i: entry 0 lands in slot 255 and entry 255 in slot 0.
        image.lutRed[255 - i] = rgba[0];
        image.lutGreen[255 - i] = rgba[1];
        image.lutBlue[255 - i] = rgba[2];
        const uint8_t bgra[4] = {rgba[2], rgba[1], rgba[0], rgba[3]};
        std::memcpy(g.colourMapBgra[i], bgra, 4);
    }
    // Only the stored entries, at most 256, are checked for alpha.
    g.mapAlpha = MapHasAlpha(g, std::min(end, 256));
}

void DescribeTrueColour(TgaGlobals& g, TgaDocumentRecord& r, plugin::ImageDescription& image) {
    r.depthChoice = g.pixelDepth;
    image.imageMode = kModeRGB;
    switch (g.pixelDepth) {
        case 16:
            image.planeCount = 3;
            // 16-bit pixels expand to three bytes: 100 pixels have 200 file bytes and a 300-byte
            // stride.
            g.rowStride = int32_t(g.fileRowBytes / 2 * 3);
            break;
        case 24:
            image.planeCount = 3;
            g.rowStride = int32_t(g.fileRowBytes);
            break;
        case 32:
            // With attribute bits declared not alpha, the fourth byte stays in the row but is not
            // a plane.
            image.planeCount = g.attributesNotAlpha ? 3 : 4;
            g.rowStride = int32_t(g.fileRowBytes);
            break;
        default: plugin::Fail(g, errFormatUnsupported);
    }
}

void DescribeImage(TgaGlobals& g, TgaDocumentRecord& r, plugin::StreamIo& io, plugin::ImageDescription& image) {
    // Defaults for grey and indexed images: one 8-bit plane with the file's row length as stride.
    image.channelDepth = 8;
    image.planeCount = 1;
    g.rowStride = int32_t(g.fileRowBytes);
    if (g.imageType == kTypeTrueColour) return DescribeTrueColour(g, r, image);
    if (g.imageType == kTypeGrey && g.pixelDepth == 16) {
        // Grey and alpha, as other writers store grey images with transparency.
        image.imageMode = kModeGrayscale;
        image.planeCount = g.attributesNotAlpha ? 1 : 2;
        image.alphaPlane = g.attributesNotAlpha ? 0 : 1;
        return;
    }
    // Every remaining case is 8 bits per pixel: plain grey or colour-mapped.
    if (g.pixelDepth != 8) return plugin::Fail(g, errFormatUnsupported);
    if (g.imageType == kTypeGrey) {
        image.imageMode = kModeGrayscale;
        return;
    }
    if (g.colourMapType != 1) return plugin::Fail(g, errFormatUnsupported);
    g.mapAlpha = 0;
    ReadColourMap(g, r, io, image);
    image.imageMode = kModeIndexed;
    if (g.mapAlpha) {
        // The host's palette has no alpha: pixels go through the map to blue, green, red, alpha.
        image.imageMode = kModeRGB;
        image.planeCount = 4;
        // With 8-bit indices each file byte becomes four host bytes.
        g.rowStride = int32_t(g.fileRowBytes * 4);
    }
}

void PlanDecoding(TgaGlobals& g, TgaDocumentRecord& r) {
    g.scratchUsed = 0;
    // Scratch holds one row plus the most a packet can add past it: a 128-pixel packet starting
    // one pixel short of the row end needs 127 pixels beyond. For 24 bits and 100 pixels that is
    // 381 + 300 = 681 bytes.
    g.scratchSize = g.rle ? uint32_t(g.pixelDepth / 8) * 127 + g.fileRowBytes : 0;
    if (g.rle) r.imageDataBytes = g.bytesLeft;
    // Only conversions go through the I/O buffer, which may hold all image bytes left; direct
    // reads use none.
    g.ioSize = ReadsDirect(g) ? 0 : g.bytesLeft;
}

void ReadDocumentData(TgaGlobals& g, plugin::StreamIo& io) {
    // The data is read in pieces of at most kTagDataPiece bytes into the locked handle.
    io.setPosition(int32_t(g.tagDataOffset));
    for (uint32_t done = 0; done < g.tagDataSize && !io.failed();) {
        const uint32_t piece = std::min<uint32_t>(g.tagDataSize - done, kTagDataPiece);
        io.readBytes(int32_t(piece), g.tagData + done);
        done += piece;
    }
}

// Converted 16-bit pixels arrive red, green, blue; stored 24- and 32-bit ones blue, green,
// red and alpha.
constexpr uint16_t kRgbOrder[4] = {0, 1, 2, 3};
constexpr uint16_t kBgrOrder[4] = {2, 1, 0, 3};

void DescribeTransfer(TgaGlobals& g, plugin::ImageDescription& image) {
    image.firstPlane = 0;
    image.planeStride = 1;
    image.rowStride = g.rowStride;
    image.transferLeft = 0;
    image.transferRight = image.columns;
    // Pixels whose attribute bits are no alpha keep their place in the row, unread.
    const int16_t pixelBytes = int16_t(IsIndexed(g) ? image.planeCount : g.pixelDepth / 8);
    // Grey, grey with alpha and plain indexed images take their planes in stored order.
    if (image.imageMode != kModeRGB) {
        image.lastPlane = int16_t(image.planeCount - 1);
        image.columnStride = pixelBytes;
    } else if (IsPacked(g)) {
        // Packed pixels are expanded by ConvertRow into three bytes in red, green, blue order.
        image.lastPlane = 2;
        image.columnStride = 3;
        std::copy_n(kRgbOrder, 4, image.planeOrder);
    } else {
        // Stored 24- and 32-bit pixels and mapped pixels through colourMapBgra are both blue,
        // green, red, alpha.
        image.lastPlane = int16_t(image.planeCount - 1);
        image.columnStride = pixelBytes;
        std::copy_n(kBgrOrder, 4, image.planeOrder);
    }
}

// Makes `count` unconsumed bytes of image data contiguous in the I/O buffer; null when the
// file has no more.
const uint8_t* TakeBytes(TgaGlobals& g, plugin::StreamIo& io, uint32_t count) {
    // Bytes still unused are moved to the front and the buffer is refilled after them, up to its
    // size or the image bytes left.
    if (g.ioFilled - g.ioUsed < count) {
        const uint32_t kept = g.ioFilled - g.ioUsed;
        const uint32_t wanted = std::min(g.bytesLeft, g.ioSize - kept);
        // No room or no bytes left while a request is still short means the data ended early.
        if (wanted == 0) {
            plugin::Fail(g, errFormatDamaged);
            return nullptr;
        }
        if (kept != 0) std::memmove(g.ioBuffer, g.ioBuffer + g.ioUsed, kept);
        io.readBytes(int32_t(wanted), g.ioBuffer + kept);
        g.bytesLeft -= wanted;
        g.ioFilled = kept + wanted;
        g.ioUsed = 0;
        if (io.failed()) return nullptr;
        // Example: a 300-byte row with 100 bytes kept and only 50 left in the file fills 150,
        // which is refused as damage.
        if (g.ioFilled < count) {
            plugin::Fail(g, errFormatDamaged);
            return nullptr;
        }
    }
    const uint8_t* bytes = g.ioBuffer + g.ioUsed;
    // The pointer holds only until the next call, which may move or overwrite the buffer.
    g.ioUsed += count;
    return bytes;
}

// One row of file pixels into the host's layout, mirrored for rows stored right to left.
void ConvertRow(const TgaGlobals& g, const uint8_t* in, uint8_t* out, int32_t width) {
    const bool mirrored = g.rightToLeft;
    const int32_t bpp = g.pixelDepth / 8;
    for (int32_t x = 0; x < width; ++x) {
        const uint8_t* p = in + x * bpp;
        // Right-to-left rows are written from the end: x 0 of a 100-pixel row goes to 99.
        const int32_t to = mirrored ? width - 1 - x : x;
        if (g.mapAlpha) {
            // The pixel value indexes colourMapBgra directly, without the 255 - i inversion of the
            // host palette.
            std::memcpy(out + to * 4, g.colourMapBgra[p[0]], 4);
        } else if (IsPacked(g)) {
            const uint32_t v = plugin::LoadLE16(p);
            uint8_t* q = out + to * 3;
            q[0] = Expand5((v >> 10) & 31);
            q[1] = Expand5((v >> 5) & 31);
            q[2] = Expand5(v & 31);
        } else if (bpp == 1) {
            // Indexed values are inverted to match the palette laid out at 255 - i; grey bytes
            // pass unchanged.
            out[to] = IsIndexed(g) ? uint8_t(255 - p[0]) : p[0];
        } else {
            std::memcpy(out + to * bpp, p, size_t(bpp));
        }
    }
}

// Expands packets into scratch until it holds a whole row; a packet may run into the next row.
bool DecodePackets(TgaGlobals& g, plugin::StreamIo& io) {
    const uint32_t bpp = g.pixelDepth / 8;
    while (g.scratchUsed < g.fileRowBytes) {
        const uint8_t* header = TakeBytes(g, io, 1);
        if (!header) return false;
        // The low 7 bits hold the count less one, so counts run 1 to 128.
        const uint32_t count = (*header & 0x7F) + 1u;
        const bool run = *header & kRunPacketBit;
        // A packet that would overflow scratch is damage.
        if (g.scratchUsed + count * bpp > g.scratchSize) {
            plugin::Fail(g, errFormatDamaged);
            return false;
        }
        const uint8_t* pixels = TakeBytes(g, io, run ? bpp : count * bpp);
        if (!pixels) return false;
        uint8_t* to = g.scratch + g.scratchUsed;
        // A run copies its one pixel count times; a raw packet copies all its pixels in one pass.
        for (uint32_t i = 0; i < (run ? count : 1); ++i) std::memcpy(to + i * bpp, pixels, run ? bpp : count * bpp);
        g.scratchUsed += count * bpp;
    }
    return true;
}

void DecodeRow(TgaGlobals& g, plugin::StreamIo& io, uint8_t* out, int32_t width) {
    if (!g.rle) {
        if (const uint8_t* row = TakeBytes(g, io, g.fileRowBytes)) ConvertRow(g, row, out, width);
        return;
    }
    if (!DecodePackets(g, io)) return;
    ConvertRow(g, g.scratch, out, width);
    // Bytes of a packet that ran past the row are moved to the front for the next row.
    g.scratchUsed -= g.fileRowBytes;
    std::memmove(g.scratch, g.scratch + g.fileRowBytes, g.scratchUsed);
}

// Rows in the host's layout go straight from the file into their place, the whole chunk in one
// go: the stop request is asked before and after it, and progress is reported once for it.
void ReadChunkDirect(TgaGlobals& g, plugin::StreamIo& io, const plugin::ChunkRows& chunk, plugin::RowOrder order,
                     plugin::ImageDescription& image, plugin::HostCalls& host) {
    if (host.abortRequested()) return plugin::Fail(g, userCanceledErr);
    const bool topFirst = order == plugin::RowOrder::kTopFirst;
    for (int32_t k = 0; k < chunk.count && !io.failed(); ++k) {
        // Rows come in file order; bottom-first files fill the chunk from its last row upward.
        io.readBytes(int32_t(g.fileRowBytes), chunk.top + int64_t(topFirst ? k : chunk.count - 1 - k) * chunk.stride);
    }
    if (io.failed() || g.result != 0) return;
    // Bounded by bytesLeft so the unsigned count cannot wrap.
    g.bytesLeft -= std::min(g.bytesLeft, uint32_t(chunk.count) * g.fileRowBytes);
    host.reportProgress(g.rowsDone + chunk.count, image.rows);
    if (host.abortRequested()) return plugin::Fail(g, userCanceledErr);
    // rowsDone advances only after the second stop check passes.
    g.rowsDone = int16_t(g.rowsDone + chunk.count);
}

void ReadChunk(TgaGlobals& g, plugin::StreamIo& io, plugin::ImageDescription& image, plugin::HostCalls& host) {
    // The chunk spans rowsThisChunk rows at the host's row stride from the chunk buffer.
    const plugin::ChunkRows chunk{g.chunkBuffer, image.rowStride, g.rowsThisChunk};
    if (ReadsDirect(g)) return ReadChunkDirect(g, io, chunk, RowOrderOf(g), image, host);
    // RunRows walks the same row order one row at a time, with DecodeRow filling each.
    plugin::RunRows(host, g.result, chunk, RowOrderOf(g), g.rowsDone, image.rows,
                    [&](uint8_t* row, int32_t) { DecodeRow(g, io, row, image.columns); });
}

}  // namespace

int16_t ReadHeaders(TgaGlobals& g, TgaDocumentRecord& record, plugin::StreamIo& io, plugin::ImageDescription& image) {
    std::memcpy(g.signature, kSignature, sizeof(g.signature));
    const int32_t length = io.length();
    // A file shorter than kMinFileSize is damage before anything is read.
    if (length < kMinFileSize) {
        plugin::Fail(g, errFormatDamaged);
        return g.result;
    }
    record.fileSize = uint32_t(length);
    g.bytesLeft = record.fileSize;
    // The trailer comes first, so its bytes are subtracted before the header checks the rest; each
    // later stage runs only while g.result is 0.
    ReadTrailer(g, record, io);
    if (g.result == 0) ReadHeader(g, record, io, image);
    if (g.result == 0) DescribeImage(g, record, io, image);
    if (g.result == 0) Consume(g, record.colourMapBytes);
    // acceptedModes has one bit per image mode; a mode whose bit is clear is unsupported, so a
    // mask of 0x0F accepts modes 0 to 3.
    if (g.result == 0 && !((image.acceptedModes >> image.imageMode) & 1)) plugin::Fail(g, errFormatUnsupported);
    if (g.result == 0) PlanDecoding(g, record);
    return g.result;
}

void StartReadingRows(TgaGlobals& g, const TgaDocumentRecord& record, plugin::StreamIo& io,
                      plugin::ImageDescription& image) {
    // g.tagData must already point at a locked handle of tagDataSize bytes.
    if (g.tagDataSize != 0) ReadDocumentData(g, io);
    // Reading then resumes at the image data, after the ID field and colour map.
    io.setPosition(record.imageDataOffset);
    image.hResolution = image.vResolution = kResolution72;
    DescribeTransfer(g, image);
    image.transferBuffer = g.chunkBuffer;
    g.rowsDone = 0;
    // The I/O buffer starts empty, so the first TakeBytes fills it.
    g.ioUsed = g.ioFilled = 0;
}

void ReadRows(TgaGlobals& g, plugin::StreamIo& io, plugin::ImageDescription& image, plugin::HostCalls& host) {
    while (image.transferBuffer && g.result == 0) {
        // Example: 100 rows in chunks of 32 give 32, 32, 32 and 4, after which the count is 0 and
        // the transfer buffer is cleared to mark the end.
        g.rowsThisChunk = int16_t(std::min<int32_t>(image.rows - g.rowsDone, g.rowsPerChunk));
        if (g.rowsThisChunk <= 0) {
            image.transferBuffer = nullptr;
            return;
        }
        plugin::SetChunkRectangle(image, RowOrderOf(g), g.rowsDone, g.rowsThisChunk);
        ReadChunk(g, io, image, host);
        // Each filled chunk goes to the host before the next is read; an error from the exchange
        // stops the loop.
        if (g.result == 0) plugin::Fail(g, host.exchangeRows(image));
    }
}

}  // namespace tga
