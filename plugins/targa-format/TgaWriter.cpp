/*
 * Writes a Targa file from the host's image through calls made in this order. LayOut picks the
 * image type and pixel depth and places every part. DescribeWriteTransfer tells the host how to
 * deliver rows and sizes scratch and I/O. WriteHeaders writes the header and any colour map and
 * describes the first chunk. WriteRows writes each chunk bottom row first, then the developer area
 * and footer. State passes through TgaGlobals and the document record, and the first error stays
 * in g.result and ends the work; EncodeRleRow packs rows for the compressed types.
 */
#include "plugins/targa-format/TgaWriter.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "plugins/framework/FirstError.h"
#include "plugins/framework/RowLoop.h"
#include "plugins/targa-format/TgaHeader.h"

namespace tga {
namespace {

constexpr uint16_t kPlanarOrder[4] = {0, 1, 2, 3};
// Blue, green, red, alpha is the byte order Targa stores, so interleaved rows delivered in this
// order are written unconverted.
constexpr uint16_t kBgrOrder[4] = {2, 1, 0, 3};
// 256 entries of 24 bits give the 768 bytes ChooseImageType puts in colourMapBytes.
constexpr uint32_t kColourMapEntries = 256;
constexpr uint8_t kColourMapEntryBits = 24;

// The attribute (alpha) bits of a pixel: 5-5-5 pixels keep one, 32-bit ones eight, colour
// indices and grey none.
uint8_t Descriptor(uint8_t pixelDepth) {
    if (pixelDepth == 16) return 1;
    return pixelDepth == 32 ? 8 : 0;
}

// Grey with alpha is written as 32-bit colour: other readers take grey pixels of 16 bits for
// 5-5-5 colour.
bool GreyWithAlpha(const plugin::ImageDescription& image) {
    return image.imageMode == kModeGrayscale && image.planeCount > 1;
}

// Pixel depth of an RGB image: a confirmed choice once, else what its planes hold.
uint8_t ChooseDepth(TgaDocumentRecord& r, const plugin::ImageDescription& image) {
    // A confirmed depth is used for one save only; clearing the flag makes the next save derive it
    // from the planes again.
    if (r.optionsConfirmed) {
        r.optionsConfirmed = 0;
        return r.depthChoice;
    }
    // Three planes give 24 and four give 32; more planes are capped at 32. A depth of 16 only
    // comes from a confirmed choice.
    r.depthChoice = uint8_t(std::min(image.planeCount * 8, 32));
    return r.depthChoice;
}

int16_t ChooseImageType(TgaGlobals& g, TgaDocumentRecord& r, const plugin::ImageDescription& image) {
    const int32_t width = image.columns;
    switch (image.imageMode) {
        case kModeIndexed:
            // A transparent index needs per-pixel alpha, so the image is expanded to 32-bit true
            // colour instead of a colour map.
            if (g.keyedIndices) {
                g.imageType = kTypeTrueColour;
                g.pixelDepth = 32;
                break;
            }
            g.imageType = kTypeColourMapped;
            g.pixelDepth = 8;
            g.colourMapType = 1;
            g.colourMapLength = kColourMapEntries;
            g.colourMapEntrySize = kColourMapEntryBits;
            r.colourMapBytes = kColourMapEntries * 3;
            break;
        case kModeRGB:
            g.imageType = kTypeTrueColour;
            g.pixelDepth = ChooseDepth(r, image);
            break;
        case kModeGrayscale:
            g.imageType = GreyWithAlpha(image) ? kTypeTrueColour : kTypeGrey;
            g.pixelDepth = GreyWithAlpha(image) ? 32 : 8;
            break;
        default: return errFormatUnsupported;
    }
    // Example: width 100 at 24 bits gives fileRowBytes 300. Any depth other than 8, 16 or 24
    // counts as 4 bytes.
    const int32_t bytesPerPixel = g.pixelDepth == 16 ? 2 : g.pixelDepth == 24 ? 3 : g.pixelDepth == 8 ? 1 : 4;
    g.fileRowBytes = uint32_t(width * bytesPerPixel);
    // The compressed type is the plain type plus kTypeRle. fileRowBytes stays the uncompressed
    // size, so the layout from PlaceParts is an upper bound.
    if (r.compress) g.imageType = uint8_t(g.imageType + kTypeRle);
    return noErr;
}

// Resets every size and offset so a repeated LayOut inherits no colour map, ID or developer data
// from an earlier one.
void ClearLayout(TgaGlobals& g, TgaDocumentRecord& r) {
    g.tagDataOffset = g.tagDataSize = 0;
    g.scratchSize = 0;
    g.colourMapType = 0;
    g.colourMapFirst = g.colourMapLength = 0;
    g.colourMapEntrySize = 0;
    g.ioUsed = g.ioSize = g.ioFilled = g.bytesLeft = 0;
    r.idOffset = r.colourMapOffset = int32_t(kHeaderSize);
    r.idLength = 0;
    r.colourMapBytes = 0;
}

// Offsets and sizes of every part; false when the file would exceed what a file position holds.
bool PlaceParts(TgaGlobals& g, TgaDocumentRecord& r, const plugin::ImageDescription& image,
                uint32_t developerDataSize) {
    // 64-bit sums cannot wrap before the check. For example, 30000 rows of 120000 bytes is 3.6e9,
    // above INT32_MAX, so LayOut returns errFormatUnsupported.
    const uint64_t imageBytes = uint64_t(image.rows) * g.fileRowBytes;
    const uint64_t developerOffset = kHeaderSize + r.colourMapBytes + imageBytes;
    const uint64_t developerBytes = developerDataSize ? kDeveloperAreaHeader + uint64_t(developerDataSize) : 0;
    const uint64_t footerOffset = developerOffset + developerBytes;
    if (footerOffset + kFooterSize > uint64_t(INT32_MAX)) return false;
    r.imageDataOffset = int32_t(kHeaderSize + r.colourMapBytes);
    r.imageDataBytes = uint32_t(imageBytes);
    r.developerOffset = int32_t(developerOffset);
    r.developerBytes = uint32_t(developerBytes);
    g.developerTagCount = developerDataSize ? 1 : 0;
    g.tagDataOffset = developerDataSize ? uint32_t(developerOffset + kDeveloperAreaHeader) : 0;
    g.tagDataSize = developerDataSize;
    // The extension area is empty, so it and the footer share one offset.
    r.extensionOffset = r.footerOffset = int32_t(footerOffset);
    r.extensionBytes = 0;
    r.fileSize = uint32_t(footerOffset + kFooterSize);
    return true;
}

void MarkAbsentParts(const TgaGlobals& g, TgaDocumentRecord& r) {
    // No ID or extension area is ever written; the colour map and developer area are absent only
    // when unused.
    r.idOffset = kAbsent;
    if (g.colourMapType == 0) r.colourMapOffset = kAbsent;
    if (g.developerTagCount == 0) r.developerOffset = kAbsent;
    r.extensionOffset = kAbsent;
}

void WriteColourMap(const TgaDocumentRecord& r, plugin::StreamIo& io, const plugin::ImageDescription& image) {
    uint8_t entries[kColourMapEntries * 3];
    for (uint32_t i = 0; i < kColourMapEntries; ++i) {
        // The map is stored reversed to match ConvertRow, which stores index 255 - i. A host index
        // 0 is written as 255, and entry 255 holds lut[0], in blue, green, red order.
        entries[i * 3] = image.lutBlue[255 - i];
        entries[i * 3 + 1] = image.lutGreen[255 - i];
        entries[i * 3 + 2] = image.lutRed[255 - i];
    }
    io.setPosition(r.colourMapOffset);
    io.writeBytes(sizeof(entries), entries);
}

// 16-bit pixels, and 32-bit ones made from three planes, are built from planar rows.
bool UsesPlanarRows(const TgaGlobals& g, const plugin::ImageDescription& image) {
    // Other RGB depths (24, and 32 from four planes) arrive interleaved and are written as
    // delivered.
    return image.imageMode == kModeRGB && (g.pixelDepth == 16 || (g.pixelDepth == 32 && image.planeCount < 4));
}

// The row as the file stores its pixels, in scratch unless it is stored as delivered.
const uint8_t* ConvertRow(TgaGlobals& g, const plugin::ImageDescription& image, const uint8_t* row) {
    const int32_t width = image.columns;
    uint8_t* out = g.scratch;
    if (image.imageMode == kModeIndexed && g.keyedIndices) {
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t i = row[x];
            // The alpha is 0 for the transparent entry and 255 for every other index.
            const uint8_t pixel[4] = {image.lutBlue[i], image.lutGreen[i], image.lutRed[i],
                                      uint8_t(i == g.clearEntry ? 0 : 255)};
            std::memcpy(out + 4 * x, pixel, 4);
        }
    } else if (image.imageMode == kModeIndexed) {
        for (int32_t x = 0; x < width; ++x) out[x] = uint8_t(255 - row[x]);
    } else if (GreyWithAlpha(image)) {
        for (int32_t x = 0; x < width; ++x) {
            // The grey value fills blue, green and red, and the second plane becomes alpha.
            const uint8_t pixel[4] = {row[2 * x], row[2 * x], row[2 * x], row[2 * x + 1]};
            std::memcpy(out + 4 * x, pixel, 4);
        }
    } else if (UsesPlanarRows(g, image) && g.pixelDepth == 16) {
        const uint8_t *red = row, *green = row + width, *blue = row + 2 * width;
        for (int32_t x = 0; x < width; ++x) {
            // The low byte holds green bits 3 to 5 in bits 5 to 7 and blue's top five bits; the
            // high byte holds red's top five and green's top two. White 255,255,255 gives 0xFF
            // 0xFF.
            out[2 * x] = uint8_t(((green[x] & 0x38) << 2) | (blue[x] >> 3));
            // The attribute bit the descriptor declares: set, for opaque.
            out[2 * x + 1] = uint8_t(0x80 | ((red[x] & 0xF8) >> 1) | (green[x] >> 6));
        }
    } else if (UsesPlanarRows(g, image)) {
        for (int32_t x = 0; x < width; ++x) {
            // The three planes become blue, green, red with alpha 255.
            const uint8_t pixel[4] = {row[2 * width + x], row[width + x], row[x], 255};
            std::memcpy(out + 4 * x, pixel, 4);
        }
    } else {
        // 8-bit grey and colour-mapped-free interleaved RGB need no change, so the host's row is
        // used directly.
        return row;
    }
    return out;
}

void WriteRow(TgaGlobals& g, plugin::StreamIo& io, const plugin::ImageDescription& image, const uint8_t* row) {
    const uint8_t* pixels = ConvertRow(g, image, row);
    if (!(g.imageType & kTypeRle)) return io.writeBytes(int32_t(g.fileRowBytes), pixels);
    // Bytes per pixel is depth / 8, so 16-bit pixels are packed as 2-byte units. In the worst case
    // the packed row is width × bytes plus one header byte per raw packet.
    const int32_t bytes = EncodeRleRow(pixels, image.columns, g.pixelDepth / 8, g.ioBuffer);
    io.writeBytes(bytes, g.ioBuffer);
}

// Rows of the current chunk, its last row first: the file stores the bottom row first.
void WriteChunk(TgaGlobals& g, plugin::StreamIo& io, const plugin::ImageDescription& image, plugin::HostCalls& host) {
    const plugin::ChunkRows chunk{g.chunkBuffer, image.rowStride, g.rowsThisChunk};
    plugin::RunRows(host, g.result, chunk, plugin::RowOrder::kBottomFirst, g.rowsDone, image.rows,
                    [&](uint8_t* row, int32_t) { WriteRow(g, io, image, row); });
}

void SetNextChunk(TgaGlobals& g, plugin::ImageDescription& image) {
    // The chunk is the rows left, capped at rowsPerChunk. With 1000 rows, 256 a chunk and 768
    // done, it is 232; once rowsDone reaches rows it is 0.
    g.rowsThisChunk = int16_t(std::min<int32_t>(image.rows - g.rowsDone, g.rowsPerChunk));
    plugin::SetChunkRectangle(image, plugin::RowOrder::kBottomFirst, g.rowsDone, g.rowsThisChunk);
}

// The directory, two zero bytes, then the data in pieces.
void WriteDeveloperArea(TgaGlobals& g, const TgaDocumentRecord& r, plugin::StreamIo& io, const uint8_t* data) {
    io.setPosition(r.developerOffset);
    // The directory holds one entry: tag, data offset and data size.
    io.writeU16(1);
    io.writeU16(kDocumentDataTag);
    io.writeU32(g.tagDataOffset);
    io.writeU32(g.tagDataSize);
    io.writeU16(0);
    io.setPosition(int32_t(g.tagDataOffset));
    // The data is written in pieces of at most kTagDataPiece, stopping at the first recorded
    // error.
    for (uint32_t done = 0; done < g.tagDataSize && g.result == 0;) {
        const uint32_t piece = std::min<uint32_t>(g.tagDataSize - done, kTagDataPiece);
        io.writeBytes(int32_t(piece), data + done);
        done += piece;
    }
}

void FinishFile(TgaGlobals& g, TgaDocumentRecord& r, plugin::StreamIo& io, const uint8_t* developerData) {
    // Offsets are recomputed from where the rows actually ended, because compressed rows can be
    // shorter than the layout assumed. The developer area follows the image data directly.
    r.developerOffset = io.position();
    r.extensionOffset = int32_t(r.developerOffset + r.developerBytes);
    r.footerOffset = int32_t(r.extensionOffset + r.extensionBytes);
    if (r.developerBytes) g.tagDataOffset = uint32_t(r.developerOffset) + kDeveloperAreaHeader;
    if (r.developerBytes) WriteDeveloperArea(g, r, io, developerData);
    uint8_t bytes[kFooterSize];
    // Absent parts are written as offset 0, including developer data that WriteRows dropped.
    EncodeFooter(r.extensionBytes ? uint32_t(r.extensionOffset) : 0, r.developerBytes ? uint32_t(r.developerOffset) : 0,
                 bytes);
    io.setPosition(r.footerOffset);
    io.writeBytes(kFooterSize, bytes);
}

bool SamePixel(const uint8_t* row, int32_t a, int32_t b, int32_t bpp) {
    // Compares the bpp bytes of pixels a and b.
    return std::memcmp(row + a * bpp, row + b * bpp, size_t(bpp)) == 0;
}

}  // namespace

int16_t LayOut(TgaGlobals& g, TgaDocumentRecord& record, plugin::ImageDescription& image, uint32_t developerDataSize,
               uint32_t transparentIndex) {
    ClearLayout(g, record);
    // Only an indexed image with transparentIndex 0 to 255 is keyed; any larger value means no
    // transparent entry.
    g.keyedIndices = image.imageMode == kModeIndexed && transparentIndex < 256;
    g.clearEntry = uint8_t(transparentIndex);
    if (const int16_t err = ChooseImageType(g, record, image)) return err;
    if (!PlaceParts(g, record, image, developerDataSize)) return errFormatUnsupported;
    MarkAbsentParts(g, record);
    g.descriptor = Descriptor(g.pixelDepth);
    // A null transfer buffer keeps WriteRows from writing until WriteHeaders has described the
    // first chunk.
    image.transferBuffer = nullptr;
    image.rowStride = 0;
    image.transferTop = image.transferLeft = image.transferBottom = image.transferRight = 0;
    g.laidOut = 1;
    return noErr;
}

void DescribeWriteTransfer(TgaGlobals& g, plugin::ImageDescription& image) {
    const int16_t planes = image.planeCount;
    const int32_t width = image.columns;
    image.firstPlane = 0;
    image.planeStride = 1;
    if (GreyWithAlpha(image)) {
        // Grey and alpha side by side, made four bytes a pixel in scratch.
        image.lastPlane = 1;
        image.columnStride = 2;
        image.planeOrder[0] = 0;
        // The alpha plane is the image's own when it is set above 0, else plane 1.
        image.planeOrder[1] = uint16_t(image.alphaPlane > 0 ? image.alphaPlane : 1);
        image.rowStride = width * 2;
    } else if (image.imageMode != kModeRGB) {
        image.lastPlane = 0;
        image.columnStride = 1;
        image.rowStride = width;
    } else if (UsesPlanarRows(g, image)) {
        // Planar rows: red, green and blue one after another.
        image.lastPlane = 2;
        image.columnStride = 1;
        image.planeStride = width;
        std::copy_n(kPlanarOrder, 4, image.planeOrder);
        // The stride covers every plane the image has, not just the three read. For example, width
        // 100 with 3 planes gives 300.
        image.rowStride = width * planes;
    } else {
        const bool fourBytes = g.pixelDepth == 32;
        image.lastPlane = int16_t(fourBytes ? 3 : 2);
        image.columnStride = int16_t(fourBytes ? 4 : 3);
        std::copy_n(kBgrOrder, 4, image.planeOrder);
        image.rowStride = width * image.columnStride;
    }
    g.rowStride = image.rowStride;
    // Scratch and I/O get twice the larger row size. For example, width 100 at 16 bits from three
    // planes takes 2 × max(300, 200) = 600.
    g.ioSize = g.scratchSize = 2 * std::max(uint32_t(image.rowStride), g.fileRowBytes);
}

void WriteHeaders(TgaGlobals& g, const TgaDocumentRecord& record, plugin::StreamIo& io,
                  plugin::ImageDescription& image) {
    Header h{};
    h.colourMapType = g.colourMapType;
    h.imageType = g.imageType;
    h.colourMapLength = uint16_t(g.colourMapLength);
    h.colourMapEntrySize = g.colourMapEntrySize;
    h.width = uint16_t(image.columns);
    h.height = uint16_t(image.rows);
    h.pixelDepth = g.pixelDepth;
    // The descriptor carries only attribute bits, leaving the origin bits clear. Targa reads that
    // as rows stored from the bottom, matching WriteChunk's order.
    h.descriptor = g.descriptor;
    uint8_t bytes[kHeaderSize];
    EncodeHeader(h, bytes);
    io.setPosition(0);
    io.writeBytes(kHeaderSize, bytes);
    if (g.colourMapType == 1) WriteColourMap(record, io, image);
    g.rowsDone = 0;
    // Pointing the transfer buffer at the chunk buffer is what lets WriteRows begin.
    SetNextChunk(g, image);
    image.transferBuffer = g.chunkBuffer;
}

void WriteRows(TgaGlobals& g, TgaDocumentRecord& record, plugin::StreamIo& io, plugin::ImageDescription& image,
               plugin::HostCalls& host, const uint8_t* developerData, uint32_t developerDataSize) {
    // Each pass writes the chunk the host filled, then describes the next and asks the host for
    // it. An exchange error recorded by plugin::Fail ends the loop.
    while (image.transferBuffer && g.result == 0) {
        WriteChunk(g, io, image, host);
        if (g.result != 0) return;
        SetNextChunk(g, image);
        // When no rows remain, the loop leaves without asking the host for another chunk.
        if (g.rowsThisChunk == 0) break;
        plugin::Fail(g, host.exchangeRows(image));
    }
    // Nothing is finished after an error, or when no chunk was ever described.
    if (g.result != 0 || !image.transferBuffer) return;
    // Clearing the buffer keeps a repeated call from writing the rows or the tail again.
    image.transferBuffer = nullptr;
    // Data that no longer matches the layout is left out rather than written half.
    if (!developerData || developerDataSize != g.tagDataSize) record.developerBytes = 0;
    FinishFile(g, record, io, developerData);
}

// Runs of two or more equal pixels become run packets, with header 127 + k (high bit set) and one
// pixel. Other pixels become raw packets, with header k - 1 and k pixels. Both are split at
// kMaxPacketPixels. For example, with 1-byte pixels A A A B C, the output is 130 A, then 1 B C: 5
// bytes.
int32_t EncodeRleRow(const uint8_t* row, int32_t pixels, int32_t bpp, uint8_t* out) {
    uint8_t* const start = out;
    for (int32_t i = 0; i < pixels;) {
        if (i + 1 < pixels && SamePixel(row, i, i + 1, bpp)) {
            int32_t n = 2;
            while (i + n < pixels && SamePixel(row, i, i + n, bpp)) ++n;
            for (int32_t left = n; left > 0;) {
                const int32_t k = std::min(left, kMaxPacketPixels);
                *out++ = uint8_t(127 + k);
                std::memcpy(out, row + i * bpp, size_t(bpp));
                out += bpp;
                left -= k;
            }
            i += n;
            continue;
        }
        int32_t m = 1;
        while (i + m < pixels && (i + m + 1 >= pixels || !SamePixel(row, i + m, i + m + 1, bpp))) ++m;
        for (int32_t left = m; left > 0;) {
            const int32_t k = std::min(left, kMaxPacketPixels);
            *out++ = uint8_t(k - 1);
            std::memcpy(out, row + (i + m - left) * bpp, size_t(k * bpp));
            out += k * bpp;
            left -= k;
        }
        i += m;
    }
    return int32_t(out - start);
}

}  // namespace tga
