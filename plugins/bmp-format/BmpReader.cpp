/*
 * Decodes a BMP file for the host in two stages. DescribeImage reads the palette and decides
 * whether 1-bit pixels must be widened to bytes and whether a 32-bit file really uses its fourth
 * byte. It then fills the globals' row sizes, chunk size and mask shifts, and describes mode,
 * depth, planes and resolution to the host. StartReadingRows then seeks to the pixel data and
 * zeroes the counters. ReadRows decodes rows into the chunk buffer through DecodeRow and exchanges
 * each chunk with the host. Run-length state (current row, next row to decode, saved column) lives
 * in the globals, so decoding carries on across rows and chunks.
 */
#include "plugins/bmp-format/BmpReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plugins/bmp-format/BmpHeader.h"
#include "plugins/framework/RowLoop.h"

namespace bmp {
namespace {

// There are 0.0254 inches per metre, and 0.0254 × 65536 is about 1664.6, so one pixel per metre is
// 1665 in 16.16 form. For example, 2835 pixels per metre gives 4,720,275, just over 72 dpi.
constexpr uint32_t kDotsPerInchFactor = 1665;  // 16.16 dots per inch for one pixel per metre

// A file with no colour count leaves the host's palette as it was. Entries are stored blue, green,
// red, followed by an unused fourth byte except in OS/2 files. Entries past the file's count are
// filled with black when the last stored entry is black and with white otherwise.
void ReadPalette(const BmpDocumentRecord& r, plugin::StreamIo& io, plugin::ImageDescription& image) {
    if (r.colorsUsed == 0) return;
    // Counts above 256 are read only up to 256, the size of the host's tables.
    const uint32_t count = std::min(r.colorsUsed, 256u);
    io.setPosition(r.paletteOffset);
    for (uint32_t i = 0; i < count; ++i) {
        image.lutBlue[i] = io.readU8();
        image.lutGreen[i] = io.readU8();
        image.lutRed[i] = io.readU8();
        if (!r.isOS2) io.readU8();
    }
    const uint32_t last = count - 1;
    const bool lastIsBlack = image.lutRed[last] == 0 && image.lutGreen[last] == 0 && image.lutBlue[last] == 0;
    const uint8_t fill = lastIsBlack ? 0 : 255;
    for (uint32_t i = count; i < 256; ++i) image.lutRed[i] = image.lutGreen[i] = image.lutBlue[i] = fill;
}

bool HasAlpha(const BmpDocumentRecord& r) {
    return r.alphaMask != 0;
}

// Gives the bytes one decoded row takes in the chunk buffer. 1-bit rows stay packed unless widened
// to one index byte per pixel, and 4-bit rows take a byte per pixel. 16-bit pixels become 3 or 4
// bytes, and 32-bit rows are kept as stored only when they carry alpha. Example: 10 pixels at 16
// bits with alpha take 40 bytes.
int32_t BufferRowBytes(const BmpGlobals& g, const BmpDocumentRecord& r, int32_t fileRowBytes) {
    switch (r.bitCount) {
        case 1: return g.expandBits ? r.width : fileRowBytes;
        case 4: return FileRowBytes(r.width, 8);
        case 16: return r.width * (HasAlpha(r) ? 4 : 3);
        case 32: return HasAlpha(r) ? fileRowBytes : r.width * 3;
        default: return fileRowBytes;
    }
}

int LutSum(const plugin::ImageDescription& image, int i) {
    return image.lutRed[i] + image.lutGreen[i] + image.lutBlue[i];
}

void ExchangeFirstTwoEntries(plugin::ImageDescription& image) {
    std::swap(image.lutRed[0], image.lutRed[1]);
    std::swap(image.lutGreen[0], image.lutGreen[1]);
    std::swap(image.lutBlue[0], image.lutBlue[1]);
}

void DescribeSinglePlane(plugin::ImageDescription& image, uint16_t mode, int16_t depth) {
    image.imageMode = mode;
    image.channelDepth = depth;
    image.planeCount = 1;
    image.firstPlane = image.lastPlane = 0;
    image.columnStride = 1;
}

// Buffer samples come blue, green, red, alpha and map to host planes 2, 1, 0 and 3. The column
// stride equals the plane count because the samples of one pixel sit side by side.
void DescribeRGB(plugin::ImageDescription& image, int16_t planes) {
    image.imageMode = kModeRGB;
    image.channelDepth = 8;
    image.planeCount = planes;
    image.planeStride = 1;
    const uint16_t order[4] = {2, 1, 0, 3};
    std::copy(order, order + 4, image.planeOrder);
    image.firstPlane = 0;
    image.lastPlane = int16_t(planes - 1);
    image.columnStride = planes;
}

bool EntryIs(const plugin::ImageDescription& image, int i, uint8_t grey) {
    return image.lutRed[i] == grey && image.lutGreen[i] == grey && image.lutBlue[i] == grey;
}

// The host's bitmap mode shows black and white only: other two-colour palettes stay indexed.
bool BlackAndWhite(const plugin::ImageDescription& image) {
    // Either order passes, because DescribeDepth later puts the lighter entry first.
    return (EntryIs(image, 0, 0) && EntryIs(image, 1, 255)) || (EntryIs(image, 0, 255) && EntryIs(image, 1, 0));
}

// A 32-bit file without bit fields declares no alpha; most writers leave the fourth byte 0,
// and only a file that uses it has alpha. Answers whether any fourth byte of the pixel data
// present in the file is non-zero.
bool AnyFourthByteSet(const BmpGlobals& g, const BmpDocumentRecord& r, plugin::StreamIo& io) {
    // Only bytes the file holds are scanned. A claimed height and width beyond byteCount minus
    // dataOffset stop at that limit, and a data offset past it leaves nothing to scan.
    const int64_t available = std::max<int64_t>(int64_t(r.byteCount) - r.dataOffset, 0);
    int64_t left = std::min<int64_t>(int64_t(std::abs(r.height)) * g.fileRowBytes, available);
    // Pieces are at most kMaxChunkBytes long, so a large image needs no buffer of its own size.
    std::vector<uint8_t> piece(size_t(std::min<int64_t>(left, kMaxChunkBytes)));
    // The stream is left inside the pixel data; StartReadingRows seeks back before any row is
    // read.
    io.setPosition(int32_t(r.dataOffset));
    int64_t offset = 0;  // of the piece's first byte in the pixel data
    while (left > 0 && !io.failed()) {
        const int32_t n = int32_t(std::min<int64_t>(left, int64_t(piece.size())));
        io.readBytes(n, piece.data());
        for (int32_t i = 0; i < n; ++i) {
            // The position within each row is counted from the start of the pixel data, so bytes
            // past width × 4 (row padding) are ignored. At width 3, bytes 3, 7 and 11 of each row
            // are checked.
            const int64_t inRow = (offset + i) % g.fileRowBytes;
            if (inRow % 4 == 3 && inRow < int64_t(r.width) * 4 && piece[size_t(i)] != 0) return true;
        }
        offset += n;
        left -= n;
    }
    return false;
}

// invertBits is cleared first because only the 1-bit path sets it. A depth other than 1, 4, 8, 16,
// 24 or 32 returns errFormatUnsupported. So does a mode whose bit is clear in the host's
// acceptedModes; for example, an RGB file needs bit kModeRGB set.
int16_t DescribeDepth(BmpGlobals& g, const BmpDocumentRecord& r, plugin::ImageDescription& image) {
    g.invertBits = 0;
    switch (r.bitCount) {
        case 1:
            if (g.expandBits) {
                DescribeSinglePlane(image, kModeIndexed, 8);
                break;
            }
            DescribeSinglePlane(image, kModeBitmap, 1);
            // The host's bitmap mode has white at 0: keep the lighter entry first.
            if (LutSum(image, 0) < LutSum(image, 1)) {
                ExchangeFirstTwoEntries(image);
                // DecodeRow then inverts every byte of the packed rows, so the pixel bits match
                // the swapped entries.
                g.invertBits = 1;
            }
            break;
        case 4:
        case 8: DescribeSinglePlane(image, kModeIndexed, 8); break;
        case 16:
        case 32: DescribeRGB(image, HasAlpha(r) ? 4 : 3); break;
        case 24: DescribeRGB(image, 3); break;
        default: return errFormatUnsupported;
    }
    if ((image.acceptedModes & (1u << image.imageMode)) == 0) return errFormatUnsupported;
    return noErr;
}

// A zero mask gives max 1, so ScaleChannel never divides by zero and yields 0. Otherwise the shift
// is the number of trailing zero bits and max is the mask moved down: 0x7C00 gives shift 10 and
// max 31.
void ChannelShift(uint32_t mask, uint32_t& shift, uint32_t& max) {
    if (mask == 0) {
        shift = 0;
        max = 1;
        return;
    }
    shift = uint32_t(__builtin_ctz(mask));
    max = mask >> shift;
}

void DeriveShifts(BmpGlobals& g, const BmpDocumentRecord& r) {
    ChannelShift(r.redMask, g.redShift, g.redMax);
    ChannelShift(r.greenMask, g.greenShift, g.greenMax);
    ChannelShift(r.blueMask, g.blueShift, g.blueMax);
    ChannelShift(r.alphaMask, g.alphaShift, g.alphaMax);
}

void DescribeResolution(const BmpDocumentRecord& r, plugin::ImageDescription& image) {
    // A pixels-per-metre value of zero or less keeps the host's resolution, which is still rounded
    // below.
    if (r.xPelsPerMeter > 0) image.hResolution = PelsPerMeterToResolution(r.xPelsPerMeter);
    if (r.yPelsPerMeter > 0) image.vResolution = PelsPerMeterToResolution(r.yPelsPerMeter);
    image.hResolution = RoundResolution(image.hResolution);
    image.vResolution = RoundResolution(image.vResolution);
}

uint8_t ScaleChannel(uint32_t pixel, uint32_t mask, uint32_t shift, uint32_t max) {
    // Scales a field from 0..max to 0..255, rounding to the nearest value. With max 31, a value of
    // 16 becomes (4080 + 15) / 31 = 132.
    const uint64_t value = (pixel & mask) >> shift;
    return uint8_t((value * 255 + max / 2) / max);
}

// Each pixel's 2 or 4 bytes are loaded as one value and split by the masks into blue, green, red
// and, when present, alpha bytes. This matches the plane order that DescribeRGB sets.
void DecodeMaskedRow(const BmpGlobals& g, const BmpDocumentRecord& r, const uint8_t* src, uint8_t* dst) {
    const int bytesPerPixel = r.bitCount / 8;
    const bool alpha = HasAlpha(r);
    for (int32_t x = 0; x < r.width; ++x, src += bytesPerPixel, dst += alpha ? 4 : 3) {
        const uint32_t p = bytesPerPixel == 2 ? plugin::LoadLE16(src) : plugin::LoadLE32(src);
        dst[0] = ScaleChannel(p, r.blueMask, g.blueShift, g.blueMax);
        dst[1] = ScaleChannel(p, r.greenMask, g.greenShift, g.greenMax);
        dst[2] = ScaleChannel(p, r.redMask, g.redShift, g.redMax);
        if (alpha) dst[3] = ScaleChannel(p, r.alphaMask, g.alphaShift, g.alphaMax);
    }
}

// 1-bit rows of a coloured palette become one index byte per pixel.
void ExpandBitsRow(const BmpDocumentRecord& r, const uint8_t* src, uint8_t* dst) {
    // The most significant bit comes first: pixel 0 is bit 7 of byte 0, and pixel 9 is bit 6 of
    // byte 1.
    for (int32_t x = 0; x < r.width; ++x) dst[x] = (src[x / 8] >> (7 - x % 8)) & 1;
}

uint8_t WidenNibble(const BmpDocumentRecord& r, uint8_t v) {
    // Without a palette, the nibble is a grey level spread over 0..255 (8 × 17 = 136, 15 × 17 =
    // 255). With a palette, it stays an index.
    return r.colorsUsed == 0 ? uint8_t(v * 17) : v;
}

void DecodeNibbleRow(const BmpDocumentRecord& r, int32_t fileRowBytes, int32_t bufferRowBytes, const uint8_t* src,
                     uint8_t* dst) {
    // The high nibble is the left pixel. The byte count stops at the shorter of the buffer's pixel
    // pairs and the file row, so padding never writes past the buffer row.
    const int32_t bytes = std::min(bufferRowBytes / 2, fileRowBytes);
    for (int32_t i = 0; i < bytes; ++i) {
        dst[2 * i] = WidenNibble(r, src[i] >> 4);
        dst[2 * i + 1] = WidenNibble(r, src[i] & 0x0F);
    }
}

// Run-length rows: one decoder per row, resuming where the previous row's codes left off.
// Codes that reach past the row or the image are not damage: other writers pad rows to an even
// width, so their last run passes the row's end. What falls outside is dropped, and the codes'
// bytes are still consumed so that the next row starts at its own codes. The codes come from
// the read-ahead buffer one byte at a time; a failed read makes every later byte 0 and stops
// the row, which is then never handed to the host.
class RleRowDecoder {
public:
    RleRowDecoder(BmpGlobals& g, const BmpDocumentRecord& r, plugin::ByteSource& codes, uint8_t* row)
        : g_(g), r_(r), codes_(codes), row_(row), nibbles_(r.compression == kCompressRle4) {}

    // Decoding starts at the column a move left for this row. By default the next row to decode is
    // the one after this, and escapes may change both. Each code is a count byte and a value byte,
    // and a failed read ends the row.
    void decode() {
        x_ = g_.rleSavedX;
        g_.rleSavedX = 0;
        g_.rleNextRow = int16_t(g_.rleRow + 1);
        while (true) {
            const uint8_t count = codes_.next();
            const uint8_t value = codes_.next();
            if (codes_.failed()) return;
            if (count != 0) {
                putRun(count, value);
            } else if (!escape(value)) {
                return;
            }
        }
    }

private:
    // Answers false when the escape ends the row.
    bool escape(uint8_t code) {
        switch (code) {
            case kRleEndOfRow: g_.rleSavedX = 0; return false;
            // Pushing the next row to kRleAfterEnd makes DecodeRleRow leave every later row
            // cleared.
            case kRleEndOfBitmap: g_.rleNextRow = kRleAfterEnd; return false;
            case kRleMove: return move();
            // Any other escape byte is the pixel count of a literal.
            default: putLiteral(code); return !codes_.failed();
        }
    }

    // A move past the image leaves every later row clear; past the row, the rest of it.
    bool move() {
        // dx moves along this row. With dy 0, decoding continues here; otherwise the rows before
        // rleRow + dy stay clear and the target row starts at the saved column. Example: on row 5,
        // a move of 3 across and 2 down leaves row 6 clear and starts row 7 three columns past
        // where row 5 stopped. The row is capped at kRleAfterEnd so it fits the int16_t field.
        const uint8_t dx = codes_.next();
        const uint8_t dy = codes_.next();
        if (codes_.failed()) return false;
        advance(dx);
        g_.rleSavedX = int16_t(x_);
        if (dy == 0) return true;
        g_.rleNextRow = int16_t(std::min<int32_t>(g_.rleRow + dy, kRleAfterEnd));
        return false;
    }

    // Gives the pixels that still fit in the row; this is 0 once the column has reached the width.
    int32_t pixelsInRow(int32_t count) const { return std::min(count, r_.width - x_); }

    void putRun(uint8_t count, uint8_t value) {
        const int32_t inRow = pixelsInRow(count);
        if (!nibbles_) {
            std::memset(row_ + x_, value, size_t(inRow));
        } else {
            // RLE4 runs alternate the value's two nibbles, high first: a count of 5 with value
            // 0x12 gives pixels 1, 2, 1, 2, 1.
            const uint8_t pair[2] = {WidenNibble(r_, value >> 4), WidenNibble(r_, value & 0x0F)};
            for (int32_t i = 0; i < inRow; ++i) row_[x_ + i] = pair[i & 1];
        }
        advance(count);
    }

    void putLiteral(uint8_t count) {
        const int32_t inRow = pixelsInRow(count);
        if (!nibbles_) {
            // Every literal byte is read even when it falls outside the row, so the codes stay in
            // step.
            for (int32_t i = 0; i < count; ++i) {
                const uint8_t b = codes_.next();
                if (i < inRow) row_[x_ + i] = b;
            }
            // Literal data is padded to an even byte count: 3 bytes take 4.
            if (count & 1) codes_.next();
        } else {
            // RLE4 literals hold two pixels per byte: 5 pixels take 3 bytes plus 1 byte of
            // padding.
            const int32_t bytes = (count + 1) / 2;
            for (int32_t i = 0; i < bytes; ++i) {
                const uint8_t b = codes_.next();
                if (2 * i < inRow) row_[x_ + 2 * i] = WidenNibble(r_, b >> 4);
                if (2 * i + 1 < inRow) row_[x_ + 2 * i + 1] = WidenNibble(r_, b & 0x0F);
            }
            if (bytes & 1) codes_.next();
        }
        advance(count);
    }

    // The column stops at the row's end: past it every write is dropped alike, and the column
    // kept for the next row stays within its field.
    void advance(int32_t pixels) { x_ = std::min(x_ + pixels, r_.width); }

    BmpGlobals& g_;
    const BmpDocumentRecord& r_;
    plugin::ByteSource& codes_;
    uint8_t* row_;
    bool nibbles_;
    int32_t x_ = 0;
};

void DecodeRleRow(BmpGlobals& g, const BmpDocumentRecord& r, plugin::ByteSource& codes, uint8_t* row) {
    // The row is cleared first, so pixels no code reaches, and rows skipped by a move or after the
    // end of the bitmap, are 0.
    std::memset(row, 0, size_t(g.bufferRowBytes));
    if (g.rleRow != g.rleNextRow) return;  // skipped by a move or after the end of the bitmap
    RleRowDecoder(g, r, codes, row).decode();
}

bool RunLength(const BmpDocumentRecord& r) {
    return (r.bitCount == 8 && r.compression == kCompressRle8) || (r.bitCount == 4 && r.compression == kCompressRle4);
}

// Lists the encodings whose file row already is the buffer row: packed 1-bit, 24-bit, uncompressed
// 8-bit, and 32-bit with alpha but no bit fields.
bool ReadsStraight(const BmpGlobals& g, const BmpDocumentRecord& r) {
    return (r.bitCount == 1 && !g.expandBits) || r.bitCount == 24 ||
           (r.bitCount == 8 && r.compression == kCompressNone) ||
           (r.bitCount == 32 && r.compression != kCompressBitFields && HasAlpha(r));
}

void InvertRow(uint8_t* row, int32_t bytes) {
    for (int32_t i = 0; i < bytes; ++i) row[i] = uint8_t(~row[i]);
}

// Rows of one chunk in file order; the decoder of run-length rows carries over from row to row.
void ReadChunk(BmpGlobals& g, const BmpDocumentRecord& r, plugin::StreamIo& io, plugin::ByteSource& codes,
               plugin::RowOrder order, plugin::HostCalls& host) {
    const plugin::ChunkRows chunk{g.chunkBuffer, g.bufferRowBytes, g.chunkRows};
    // plugin::RunRows calls the lambda with a row of the chunk buffer. After each row the
    // run-length row counter advances, which keeps rleRow equal to rleNextRow for rows decoded in
    // turn.
    plugin::RunRows(host, g.result, chunk, order, g.rowsDone, r.height, [&](uint8_t* row, int32_t) {
        DecodeRow(g, r, io, codes, row);
        ++g.rleRow;
        g.rleX = 0;
    });
}

}  // namespace

uint32_t PelsPerMeterToResolution(int32_t pelsPerMeter) {
    return uint32_t(pelsPerMeter) * kDotsPerInchFactor;
}

int32_t ResolutionToPelsPerMeter(uint32_t resolution) {
    // Half the factor is added before dividing, so the result rounds: 4,718,592 (72 dpi) gives
    // 2834.
    return int32_t((int64_t(resolution) + kDotsPerInchFactor / 2) / kDotsPerInchFactor);
}

uint32_t RoundResolution(uint32_t resolution) {
    // Rounds to the nearest multiple of 8192, one eighth of a dot per inch in 16.16 form:
    // 4,720,275 becomes 4,718,592, exactly 72 dpi.
    return (resolution + 4096u) & ~0x1FFFu;
}

int16_t RowsPerChunk(int32_t height, int32_t rowBytes) {
    // The product is taken in 64 bits so that a large height times the row size cannot overflow.
    // With the 1 MiB cap, 1000 rows of 3000 bytes give 1,048,576 / 3000 = 349 rows per chunk. A
    // single row larger than the cap still gives 1. rowBytes must be positive; callers check this
    // first.
    const int64_t bytes = std::min<int64_t>(int64_t(height) * rowBytes, kMaxChunkBytes);
    return int16_t(std::max<int64_t>(bytes / rowBytes, 1));
}

int16_t DescribeImage(BmpGlobals& g, BmpDocumentRecord& r, plugin::StreamIo& io, plugin::ImageDescription& image) {
    // Order matters. The palette must be read before BlackAndWhite decides on widening, and
    // fileRowBytes must be set before AnyFourthByteSet uses it. The alpha mask and expandBits must
    // both be settled before BufferRowBytes reads them.
    ReadPalette(r, io, image);
    g.expandBits = r.bitCount == 1 && !BlackAndWhite(image);
    g.fileRowBytes = FileRowBytes(r.width, r.bitCount);
    // A 32-bit file without bit fields keeps its alpha mask only when some fourth byte is
    // non-zero. Clearing the mask makes HasAlpha false, so rows decode to three samples.
    if (r.bitCount == 32 && r.compression != kCompressBitFields && !AnyFourthByteSet(g, r, io)) r.alphaMask = 0;
    // A negative height means rows are stored top row first; the flag must be taken before the
    // height is made positive.
    g.topDownRows = r.height < 0;
    r.height = std::abs(r.height);
    g.bufferRowBytes = BufferRowBytes(g, r, g.fileRowBytes);
    // A zero width gives no row bytes and is returned as kErrNoRowBytes before any chunk size is
    // computed.
    if (g.bufferRowBytes <= 0) return kErrNoRowBytes;
    g.rowsPerChunk = RowsPerChunk(r.height, g.bufferRowBytes);
    if (int16_t err = DescribeDepth(g, r, image)) return err;
    image.rows = int16_t(r.height);
    image.columns = int16_t(r.width);
    image.transferLeft = 0;
    image.transferRight = int16_t(r.width);
    image.rowStride = g.bufferRowBytes;
    DescribeResolution(r, image);
    // Only the masked depths need channel shifts.
    if (r.bitCount == 16 || r.bitCount == 32) DeriveShifts(g, r);
    // Returns the combined result of all reads, so a short palette or scan read surfaces here.
    return io.result();
}

void StartReadingRows(BmpGlobals& g, const BmpDocumentRecord& record, plugin::StreamIo& io) {
    io.setPosition(int32_t(record.dataOffset));
    // Setting rleNextRow equal to rleRow (both 0) lets the first run-length row decode.
    g.rowsDone = g.rleRow = g.rleX = g.rleNextRow = g.rleSavedX = 0;
}

void DecodeRow(BmpGlobals& g, const BmpDocumentRecord& r, plugin::StreamIo& io, plugin::ByteSource& codes,
               uint8_t* bufferRow) {
    if (ReadsStraight(g, r)) {
        io.readBytes(g.bufferRowBytes, bufferRow);
        // 1-bit rows read straight are inverted when DescribeDepth swapped the palette's first two
        // entries.
        if (r.bitCount == 1 && g.invertBits) InvertRow(bufferRow, g.bufferRowBytes);
    } else if (r.bitCount == 1) {
        io.readBytes(g.fileRowBytes, g.rowBuffer);
        ExpandBitsRow(r, g.rowBuffer, bufferRow);
    } else if (r.bitCount == 4 && r.compression == kCompressNone) {
        io.readBytes(g.fileRowBytes, g.rowBuffer);
        DecodeNibbleRow(r, g.fileRowBytes, g.bufferRowBytes, g.rowBuffer, bufferRow);
    } else if (r.bitCount == 16 || r.bitCount == 32) {
        io.readBytes(g.fileRowBytes, g.rowBuffer);
        DecodeMaskedRow(g, r, g.rowBuffer, bufferRow);
    } else if (RunLength(r)) {
        DecodeRleRow(g, r, codes, bufferRow);
    } else {
        // Any other combination, such as RLE8 compression on a 4-bit file, gives blank rows.
        std::memset(bufferRow, 0, size_t(g.bufferRowBytes));
    }
}

void ReadRows(BmpGlobals& g, const BmpDocumentRecord& r, plugin::StreamIo& io, plugin::ImageDescription& image,
              plugin::HostCalls& host) {
    const plugin::RowOrder order = RowOrderOf(g);
    // One ByteSource serves every chunk, so bytes it read ahead past one chunk's codes are used by
    // the next.
    plugin::ByteSource codes(io);
    while (!io.failed()) {
        // The last chunk is shorter: 1000 rows at 349 per chunk give 349, 349, 302, then 0.
        g.chunkRows = int16_t(std::min<int32_t>(r.height - g.rowsDone, g.rowsPerChunk));
        plugin::SetChunkRectangle(image, order, g.rowsDone, g.chunkRows);
        // A zero-row chunk ends reading and clears the transfer buffer in the description.
        if (g.chunkRows == 0) {
            image.transferBuffer = nullptr;
            return;
        }
        ReadChunk(g, r, io, codes, order, host);
        // The exchange happens only when the chunk decoded without error. Its result goes to
        // io.fail, and the loop runs only while io has not failed.
        if (!io.failed()) io.fail(host.exchangeRows(image));
    }
}

}  // namespace bmp
