/*
 * Encodes the host's image as a BMP file. PrepareHeader measures the palette, checks that the
 * chosen depth and compression hold the image, and sets the header fields and the palette and
 * pixel offsets. CheckPixelsFit reads the whole image once when 4 bits might not hold it, and
 * EstimateSize and FinalSizeEstimate give a file size. WriteHeaders writes the file header, the
 * Windows or OS/2 info header and the palette. DescribeTransfer sets the plane layout and first
 * chunk, WriteRows encodes each chunk's rows, and FinishFile ends run-length data, pads to four
 * bytes and patches the size fields.
 */
#include "plugins/bmp-format/BmpWriter.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "plugins/bmp-format/BmpHeader.h"
#include "plugins/bmp-format/BmpReader.h"
#include "plugins/framework/FirstError.h"
#include "plugins/framework/Refusal.h"
#include "plugins/framework/RowLoop.h"

namespace bmp {
namespace {

// These bytes are added to every size estimate beyond the headers, palette and rows.
constexpr int32_t kEstimateSlack = 56;
// OS/2 files have the palette directly after the file header and the OS/2 info header.
constexpr int32_t kOs2PaletteOffset = int32_t(kFileHeaderSize + kOs2InfoSize);

bool EntryIs(const plugin::ImageDescription& image, int i, uint8_t value) {
    return image.lutRed[i] == value && image.lutGreen[i] == value && image.lutBlue[i] == value;
}

// Gives the index of the first entry that is the grey `value` in all three channels. It returns 0
// when none is, which looks the same as a match at entry 0.
int16_t LowestEntryOf(const plugin::ImageDescription& image, uint8_t value) {
    for (int i = 0; i < 256; ++i) {
        if (EntryIs(image, i, value)) return int16_t(i);
    }
    return 0;
}

// Whether the stored options hold the image without losing colours: grey needs 8 bits, and an
// indexed image a depth that holds every entry of its palette.
bool IsSuitable(const BmpGlobals& g, const BmpDocumentRecord& r, uint16_t mode) {
    switch (mode) {
        case kModeBitmap: return r.bitCount == 1 && r.compression == kCompressNone;
        case kModeGrayscale:
            // 4-bit grey is refused once CheckPixelsFit has set fourBitFit to -1. The value 0,
            // before any scan, also passes.
            if (r.bitCount == 4) return g.fourBitFit >= 0 && r.compression != kCompressBitFields;
            // 8-bit channels hold every grey level (and its alpha at 32 bits).
            if (r.bitCount == 24 || r.bitCount == 32)
                return r.compression == kCompressNone || r.compression == kCompressBitFields;
            return r.bitCount == 8 && (r.compression == kCompressNone || r.compression == kCompressRle8);
        case kModeIndexed:
            if (r.compression == kCompressBitFields) return false;
            if (r.compression == kCompressRle8) return r.bitCount == 8;
            // 4-bit indexed images need a palette of at most 16 entries, or a scan that found only
            // indices below 16.
            if (r.bitCount == 4) return g.paletteCount <= 16 || g.fourBitFit >= 0;
            if (r.bitCount == 1) return g.paletteCount <= 2;
            return r.bitCount == 8;
        // Remaining modes need 16, 24 or 32 bits, either uncompressed or with bit fields.
        default: return r.bitCount >= 16 && (r.compression == kCompressNone || r.compression == kCompressBitFields);
    }
}

// Palette entries of a depth when no count is given; -1 for a depth we do not write.
int32_t FullPaletteSize(int32_t bitCount) {
    switch (bitCount) {
        case 1: return 2;
        case 4: return 16;
        case 8: return 256;
        case 16:
        case 24:
        case 32: return 0;
        default: return -1;
    }
}

int16_t PrepareOs2(const BmpGlobals& g, BmpDocumentRecord& r) {
    // OS/2 headers carry no compression or top-down rows, so asking for them returns
    // kOptionsNeeded rather than an error.
    if (g.compressChoice || r.compression != kCompressNone || r.topDown || g.topDownRows) return kOptionsNeeded;
    // 24 bits has no palette, and 16 or 32 bits cannot be written in this header.
    const int32_t entries = r.bitCount == 24 ? 0 : FullPaletteSize(r.bitCount);
    if (entries < 0 || r.bitCount == 16 || r.bitCount == 32) return errFormatUnsupported;
    // OS/2 files always reserve the full palette for their depth, which is what WriteOs2Header
    // writes: 8 bits put 256 entries of kOs2PaletteEntrySize before the pixels.
    r.paletteOffset = kOs2PaletteOffset;
    r.dataOffset = uint32_t(kOs2PaletteOffset + int32_t(kOs2PaletteEntrySize) * entries);
    return noErr;
}

int16_t PrepareWindows(BmpDocumentRecord& r) {
    // The V4 info header is used when bit fields need room for the masks.
    r.paletteOffset =
        int32_t(kFileHeaderSize) + int32_t(r.compression == kCompressBitFields ? kWinInfoV4Size : kWinInfoSize);
    const int32_t full = FullPaletteSize(r.bitCount);
    if (full < 0) return errFormatUnsupported;
    // A colour count of 0 reserves the full palette. This matches WriteWindowsHeader, which then
    // writes a grey ramp of that size.
    const int32_t entries = r.colorsUsed != 0 ? int32_t(r.colorsUsed) : full;
    r.dataOffset = uint32_t(r.paletteOffset + int32_t(kWinPaletteEntrySize) * entries);
    return noErr;
}

void FillHeaderFields(const BmpGlobals& g, BmpDocumentRecord& r, const plugin::ImageDescription& image) {
    r.width = image.columns;
    r.height = image.rows;
    r.planes = 1;
    // imageSize is 0 here; WriteFileHeader and FinishFile fill it in.
    r.imageSize = 0;
    r.xPelsPerMeter = ResolutionToPelsPerMeter(image.hResolution);
    r.yPelsPerMeter = ResolutionToPelsPerMeter(image.vResolution);
    // The count comes from PrepareHeader's palette statistics and is 0 for modes other than
    // indexed.
    r.colorsUsed = r.colorsImportant = uint32_t(g.paletteCount);
}

void WriteGreyRamp(plugin::StreamIo& io, int32_t bitCount, bool os2) {
    const int32_t entries = FullPaletteSize(bitCount);
    for (int32_t i = 0; i < entries; ++i) {
        // At 1 bit, entry 0 is white and entry 1 black. Other depths are spread evenly, so 4 bits
        // give i × 17 and 8 bits give i.
        const uint8_t grey = bitCount == 1 ? uint8_t(255 * (1 - i)) : uint8_t(i * 255 / (entries - 1));
        const uint8_t entry[4] = {grey, grey, grey, 0};
        // OS/2 entries drop the fourth byte.
        io.writeBytes(os2 ? 3 : 4, entry);
    }
}

void WriteHostPalette(plugin::StreamIo& io, const plugin::ImageDescription& image, int32_t entries, bool os2) {
    for (int32_t i = 0; i < entries; ++i) {
        // Entries are stored blue, green, red, then a zero byte.
        const uint8_t entry[4] = {image.lutBlue[i], image.lutGreen[i], image.lutRed[i], 0};
        io.writeBytes(os2 ? 3 : 4, entry);
    }
}

void WriteFileHeader(BmpGlobals& g, BmpDocumentRecord& r, plugin::StreamIo& io) {
    io.setPosition(0);
    io.writeU8('B');
    io.writeU8('M');
    // byteCount here is the estimate; FinishFile overwrites it with the real length.
    io.writeU32(uint32_t(r.byteCount));
    io.writeU16(0);
    io.writeU16(0);
    io.writeU32(r.dataOffset);
    // Reset to 0 for OS/2, whose header has no image-size field; WriteWindowsHeader records the
    // real position.
    g.sizeFieldPos = 0;
    // The image size is derived from the estimated file size. For Windows files, FinishFile
    // rewrites it.
    r.imageSize = uint32_t(r.byteCount) - r.dataOffset;
}

void WriteOs2Header(BmpDocumentRecord& r, plugin::StreamIo& io, const plugin::ImageDescription& image) {
    io.writeU32(kOs2InfoSize);
    // OS/2 width and height are 16-bit fields.
    io.writeU16(uint16_t(r.width));
    io.writeU16(uint16_t(r.height));
    io.writeU16(r.planes);
    io.writeU16(r.bitCount);
    const bool hostColours = image.imageMode == kModeIndexed || image.imageMode == kModeRGB;
    if (r.bitCount == 24) return;
    // Indexed images use the host palette at any depth, and RGB images use it at depths other than
    // 1. Grey and bitmap images, and RGB at 1 bit, get a grey ramp.
    if (hostColours && (r.bitCount != 1 || image.imageMode == kModeIndexed)) {
        WriteHostPalette(io, image, FullPaletteSize(r.bitCount), true);
    } else {
        WriteGreyRamp(io, r.bitCount, true);
    }
}

void WriteWindowsHeader(BmpGlobals& g, BmpDocumentRecord& r, plugin::StreamIo& io,
                        const plugin::ImageDescription& image) {
    // The entry count is captured before the header fields may be zeroed below, so the palette
    // actually stored is still written.
    const int32_t entries = int32_t(r.colorsUsed);
    // A full palette, and every grey image, is declared as count 0, which readers take as the full
    // size for the depth.
    if ((r.bitCount <= 8 && int32_t(r.colorsUsed) == FullPaletteSize(r.bitCount)) ||
        image.imageMode == kModeGrayscale) {
        r.colorsUsed = r.colorsImportant = 0;
    }
    const bool masks = r.compression == kCompressBitFields;
    io.writeU32(masks ? kWinInfoV4Size : kWinInfoSize);
    io.writeU32(uint32_t(r.width));
    // A negative height marks rows stored top first.
    io.writeU32(uint32_t(g.topDownRows ? -r.height : r.height));
    io.writeU16(r.planes);
    io.writeU16(r.bitCount);
    io.writeU32(r.compression);
    // Records the position of the imageSize field so that FinishFile can write the real value
    // there.
    g.sizeFieldPos = io.position();
    for (uint32_t v :
         {r.imageSize, uint32_t(r.xPelsPerMeter), uint32_t(r.yPelsPerMeter), r.colorsUsed, r.colorsImportant}) {
        io.writeU32(v);
    }
    if (masks) {
        // Bit-field files carry the four masks and the sRGB colour-space tag. Zero words then pad
        // the header up to the V4 size.
        for (uint32_t v : {r.redMask, r.greenMask, r.blueMask, r.alphaMask, kColourSpaceSRGB}) io.writeU32(v);
        // End points and gammas, unused with sRGB.
        for (uint32_t i = kWinInfoWithMasksSize + 4; i < kWinInfoV4Size; i += 4) io.writeU32(0);
    }
    if (entries != 0) {
        WriteHostPalette(io, image, entries, false);
    } else if (r.bitCount <= 8) {
        WriteGreyRamp(io, r.bitCount, false);
    }
}

// Grey at 24 or 32 bits: the grey plane (and alpha, kept at 32 bits) come from the host, and
// each row is spread to colour samples in place.
bool SpreadsGrey(const BmpDocumentRecord& r, const plugin::ImageDescription& image) {
    return image.imageMode == kModeGrayscale && r.bitCount >= 24;
}

// Samples a pixel has once spread: grey, grey, grey and alpha when kept.
int16_t SpreadPlanes(const BmpDocumentRecord& r, const plugin::ImageDescription& image) {
    return int16_t(r.bitCount == 32 && KeepsAlpha(image) ? 4 : 3);
}

void SpreadGrey(uint8_t* row, int32_t width, int16_t planesIn, int16_t planesOut) {
    // Works from the last pixel back, because each pixel grows in place from 1 or 2 samples to 3
    // or 4. Pixel x is read at x × planesIn and written at x × planesOut, which never reaches an
    // earlier pixel not yet read. With 1 sample in and 3 out, pixel 2 moves from byte 2 to bytes 6
    // to 8.
    for (int32_t x = width - 1; x >= 0; --x) {
        const uint8_t grey = row[x * planesIn];
        // Without an alpha plane, the alpha written is 255.
        const uint8_t alpha = planesIn > 1 ? row[x * planesIn + 1] : 255;
        uint8_t* to = row + int64_t(x) * planesOut;
        to[0] = to[1] = to[2] = grey;
        if (planesOut == 4) to[3] = alpha;
    }
}

void DescribePlanes(const BmpDocumentRecord& r, plugin::ImageDescription& image) {
    // Grey spread to 24 or 32 bits asks only for the grey plane. It also asks for the alpha plane
    // (the host's alphaPlane, or 1) when 32 bits keep alpha.
    if (SpreadsGrey(r, image)) {
        const bool alpha = SpreadPlanes(r, image) == 4;
        image.planeOrder[0] = 0;
        image.planeOrder[1] = uint16_t(image.alphaPlane > 0 ? image.alphaPlane : 1);
        image.planeCount = alpha ? 2 : 1;
        return;
    }
    if (r.bitCount == 24) {
        // 24 bits takes three planes even when the host has alpha.
        image.planeCount = 3;
    } else if (r.bitCount == 16 || r.bitCount == 32) {
        // At 16 and 32 bits, a fourth plane is the host's alphaPlane when set; otherwise it is
        // plane 3 when the image has more than three planes.
        if (image.alphaPlane != 0) {
            image.planeOrder[3] = uint16_t(image.alphaPlane);
            image.planeCount = 4;
        } else if (image.planeCount > 3) {
            image.planeOrder[3] = 3;
            image.planeCount = 4;
        }
    }
    if (r.bitCount >= 16) {
        // Buffer samples come in the order blue, green, red. This is the file's byte order for 24
        // bits and the order PackMaskedRow reads as src[0], src[1], src[2].
        image.planeOrder[0] = 2;
        image.planeOrder[1] = 1;
        image.planeOrder[2] = 0;
    }
}

void ClampIndices(const BmpGlobals& g, uint8_t* row, int32_t count) {
    if (g.paletteCount <= 0) return;
    const uint8_t last = uint8_t(g.paletteCount - 1);
    // Indices past the stored palette become its last entry: with 5 entries, 200 becomes 4.
    for (int32_t x = 0; x < count; ++x) row[x] = std::min(row[x], last);
}

void NarrowToNibbles(const BmpGlobals& g, uint16_t mode, uint8_t* row, int32_t count) {
    for (int32_t x = 0; x < count; ++x) {
        if (mode == kModeGrayscale) {
            // Grey levels keep their top 4 bits. This is exact for multiples of 17, the levels
            // CheckPixelsFit looks for: 17 × k shifted right by 4 is k, so 136 becomes 8.
            row[x] >>= 4;
        } else if (row[x] > 15) {
            // Indices above 15 become the first black entry.
            row[x] = uint8_t(g.firstBlack);
        }
    }
}

void PackNibbles(const uint8_t* pixels, int32_t count, uint8_t* out, int32_t outBytes) {
    // The output is cleared first because pixels are ORed in. The left pixel of each pair takes
    // the high nibble.
    std::memset(out, 0, size_t(outBytes));
    for (int32_t x = 0; x < count; ++x) out[x / 2] |= uint8_t((pixels[x] & 0x0F) << ((x & 1) ? 0 : 4));
}

void PackBits(const uint8_t* pixels, int32_t count, uint8_t* out, int32_t outBytes) {
    std::memset(out, 0, size_t(outBytes));
    // Pixel 0 goes to bit 7 of byte 0.
    for (int32_t x = 0; x < count; ++x) out[x / 8] |= uint8_t((pixels[x] & 1) << (7 - x % 8));
}

void PackMaskedRow(const BmpGlobals& g, const BmpDocumentRecord& r, int16_t planes, const uint8_t* src, uint8_t* dst) {
    const int bytesPerPixel = r.bitCount / 8;
    for (int32_t x = 0; x < r.width; ++x, src += planes, dst += bytesPerPixel) {
        // Without a fourth plane, alpha packs as 0.
        const uint8_t alpha = planes > 3 ? src[3] : 0;
        const uint32_t p = PackChannel(src[2], r.redMask, g.redShift, g.redMax) |
                           PackChannel(src[1], r.greenMask, g.greenShift, g.greenMax) |
                           PackChannel(src[0], r.blueMask, g.blueShift, g.blueMax) |
                           PackChannel(alpha, r.alphaMask, g.alphaShift, g.alphaMax);
        bytesPerPixel == 2 ? plugin::StoreLE16(dst, uint16_t(p)) : plugin::StoreLE32(dst, p);
    }
}

void WriteCodes(plugin::StreamIo& io, const std::vector<uint8_t>& codes) {
    if (!codes.empty()) io.writeBytes(int32_t(codes.size()), codes.data());
}

// Rows are encoded in the chunk buffer itself: the host refills it for the next chunk.
void EncodeRow(BmpGlobals& g, const BmpDocumentRecord& r, plugin::StreamIo& io, const plugin::ImageDescription& image,
               uint8_t* row) {
    std::vector<uint8_t> codes;
    switch (r.bitCount) {
        case 8:
            // Grey bytes are levels and are written as they are; only indices are clamped to the
            // palette.
            if (image.imageMode != kModeGrayscale) ClampIndices(g, row, r.width);
            if (r.compression == kCompressRle8) {
                EncodeRle8Row(g, row, r.width, codes);
                WriteCodes(io, codes);
            } else {
                io.writeBytes(g.bufferRowBytes, row);
            }
            break;
        case 1:
            if (image.imageMode == kModeIndexed) {
                ClampIndices(g, row, r.width);
                // 1-bit indexed rows hold one index byte per pixel and are packed into rowBuffer.
                // Bitmap rows already arrive packed.
                PackBits(row, r.width, g.rowBuffer, g.fileRowBytes);
                io.writeBytes(g.fileRowBytes, g.rowBuffer);
                break;
            }
            io.writeBytes(g.bufferRowBytes, row);
            break;
        case 24:
            // Grey is spread to three equal samples in the same buffer, which DescribeTransfer
            // sized for three.
            if (SpreadsGrey(r, image)) SpreadGrey(row, r.width, image.planeCount, 3);
            io.writeBytes(g.fileRowBytes, row);
            break;
        case 4:
            NarrowToNibbles(g, image.imageMode, row, r.width);
            if (r.compression == kCompressRle4) {
                EncodeRle4Row(g, row, r.width, codes);
                WriteCodes(io, codes);
            } else {
                PackNibbles(row, r.width, g.rowBuffer, g.fileRowBytes);
                io.writeBytes(g.fileRowBytes, g.rowBuffer);
            }
            break;
        case 16:
        case 32:
            if (SpreadsGrey(r, image)) {
                const int16_t planes = SpreadPlanes(r, image);
                // The row is spread first, then packed with the spread plane count of 3 or 4.
                SpreadGrey(row, r.width, image.planeCount, planes);
                PackMaskedRow(g, r, planes, row, g.rowBuffer);
                io.writeBytes(g.fileRowBytes, g.rowBuffer);
                break;
            }
            PackMaskedRow(g, r, image.planeCount, row, g.rowBuffer);
            io.writeBytes(g.fileRowBytes, g.rowBuffer);
            break;
        default: break;
    }
}

// Every row after the first begins by ending the one before; the end of the bitmap ends the last.
void BeginRow(const BmpGlobals& g, std::vector<uint8_t>& out) {
    // rleRow counts rows already coded, so the end-of-row code precedes every row but the first.
    if (g.rleRow > 0) out.insert(out.end(), {0, kRleEndOfRow});
}

// The caller ensures that four units exist from j onward.
bool FourEqualAt(const uint8_t* p, int32_t j) {
    return p[j] == p[j + 1] && p[j] == p[j + 2] && p[j] == p[j + 3];
}

// The shared code step over units (pixels for RLE8, pixel pairs for RLE4): `unit` is the
// number of pixels a unit stands for in a count.
struct RunLimits {
    // Largest run count, in units.
    int32_t maxRun;
    // Units looked ahead for the start of the next run of four.
    int32_t search;
    // Largest literal, in units.
    int32_t maxLiteral;
    int unit;
};

// Works greedily. Four or more equal units become a run, and the units up to the next such run
// become a literal. The last 3 or fewer units end as a run, a literal of 3, or runs of one.
// Example in RLE8: A B C D D D D E gives 0,3,A,B,C,0 then 4,D then 1,E.
void EmitUnits(const uint8_t* u, int32_t end, const RunLimits& lim, std::vector<uint8_t>& out) {
    const auto single = [&](uint8_t v) { out.insert(out.end(), {uint8_t(lim.unit), v}); };
    int32_t x = 0;
    while (x < end) {
        const int32_t r = end - x;
        const uint8_t c = u[x];
        if (r <= 3) {
            const bool equal = std::all_of(u + x, u + end, [c](uint8_t v) { return v == c; });
            if (equal) {
                out.insert(out.end(), {uint8_t(r * lim.unit), c});
            } else if (r == 3) {
                // Three differing units are written as a literal with one pad byte, keeping the
                // code length even.
                out.insert(out.end(), {0, uint8_t(3 * lim.unit), u[x], u[x + 1], u[x + 2], 0});
            } else {
                // Two differing units are written as two runs of one.
                single(u[x]);
                single(u[x + 1]);
            }
            x = end;
            continue;
        }
        if (FourEqualAt(u, x)) {
            const int32_t limit = std::min(r, lim.maxRun);
            int32_t k = 4;
            while (k < limit && u[x + k] == c) ++k;
            out.insert(out.end(), {uint8_t(k * lim.unit), c});
            x += k;
            continue;
        }
        const int32_t window = std::min(r, lim.search);
        int32_t m = window;
        // The search stops 4 short of the window, so a run found starts fewer than search − 4
        // units away, inside maxLiteral.
        for (int32_t j = x + 1; j - x < window - 4; ++j) {
            if (FourEqualAt(u, j)) {
                m = j - x;
                break;
            }
        }
        m = std::min(m, lim.maxLiteral);
        // A literal needs a count of at least 3, since a zero byte followed by 0, 1 or 2 is an
        // escape in the BMP format, so 1 or 2 units become runs of one.
        if (m <= 2) {
            single(u[x]);
            if (m == 2) single(u[x + 1]);
        } else {
            out.insert(out.end(), {0, uint8_t(m * lim.unit)});
            out.insert(out.end(), u + x, u + x + m);
            // An odd literal length gets a pad byte so the codes stay an even length.
            if (m & 1) out.push_back(0);
        }
        x += m;
    }
}

// The last palette entry before a trailing run of black or white entries; -1 when the whole
// palette is that run.
int32_t LastEntryBeforeTrailingRun(const plugin::ImageDescription& image) {
    // Starting at entry 255, black or white entries equal to it are walked back over. If entry 255
    // is any other colour, the answer is 255.
    int32_t last = 255;
    const uint8_t endValue = image.lutRed[255];
    if (endValue == 0 || endValue == 255) {
        while (last >= 0 && EntryIs(image, last, endValue)) --last;
    }
    return last;
}

}  // namespace

PaletteStats ComputePaletteStats(const plugin::ImageDescription& image) {
    // Modes other than indexed store no palette counts.
    if (image.imageMode != kModeIndexed) return {0, 0, 0};
    const int32_t last = LastEntryBeforeTrailingRun(image);
    // One colour throughout: keep one entry, so every pixel shows that colour.
    if (last < 0) return {1, LowestEntryOf(image, 0), LowestEntryOf(image, 255)};
    const PaletteStats stats{0, LowestEntryOf(image, 0), LowestEntryOf(image, 255)};
    // The kept count also reaches the first black and first white entries. Ten non-black colours
    // at 0 to 9 followed by black, with no white, give last 9 and firstBlack 10, so 11 entries are
    // kept.
    return {int16_t(1 + std::max({int32_t(last), int32_t(stats.firstBlack), int32_t(stats.firstWhite)})),
            stats.firstBlack, stats.firstWhite};
}

int16_t PrepareHeader(BmpGlobals& g, BmpDocumentRecord& r, const plugin::ImageDescription& image, bool forWriting) {
    const PaletteStats stats = ComputePaletteStats(image);
    g.paletteCount = stats.count;
    g.firstBlack = stats.firstBlack;
    g.firstWhite = stats.firstWhite;
    // At 1 bit no index needs the first black or white entry: two colours are the palette.
    if (r.bitCount == 1 && image.imageMode == kModeIndexed && LastEntryBeforeTrailingRun(image) < 2) {
        g.paletteCount = int16_t(std::min<int32_t>(g.paletteCount, 2));
    }
    // Modes past RGB are passed to plugin::Fail as unsupported, while an option mismatch below
    // only returns kOptionsNeeded.
    if (image.imageMode > kModeRGB) {
        plugin::Fail(g, errFormatUnsupported);
        return errFormatUnsupported;
    }
    // Pixels seen to use only the first 16 entries need no more of the palette.
    if (r.bitCount == 4 && g.fourBitFit > 0) g.paletteCount = std::min<int16_t>(g.paletteCount, 16);
    // This check comes after the 1-bit and 4-bit caps, because IsSuitable reads the capped
    // paletteCount.
    if (!IsSuitable(g, r, image.imageMode)) return kOptionsNeeded;
    FillHeaderFields(g, r, image);
    // Alpha beside 8-bit colours needs the header with an alpha mask: readers take the fourth
    // byte of a plain 32-bit file as unused.
    if (r.bitCount == 32 && r.alphaMask == 0xFF000000u)
        r.compression = KeepsAlpha(image) ? kCompressBitFields : kCompressNone;
    // A palette larger than the depth can index would only confuse readers.
    if (r.bitCount <= 8) r.colorsUsed = r.colorsImportant = std::min<uint32_t>(r.colorsUsed, 1u << r.bitCount);
    // Only errFormatUnsupported goes to plugin::Fail; kOptionsNeeded from the OS/2 path returns
    // unrecorded.
    const int16_t answer = r.isOS2 ? PrepareOs2(g, r) : PrepareWindows(r);
    if (answer != noErr) {
        if (answer == errFormatUnsupported) plugin::Fail(g, answer);
        return answer;
    }
    g.fileRowBytes = FileRowBytes(r.width, r.bitCount);
    const bool rle = r.compression == kCompressRle8 || r.compression == kCompressRle4;
    // When run-length data is being written, byteCount keeps the value it has. Otherwise it starts
    // from the pixel-data offset, to which EstimateSize adds the rows.
    if (!(forWriting && rle)) r.byteCount = int32_t(r.dataOffset);
    return noErr;
}

// Estimates of the largest images pass 2 GiB; they stop at the largest the field holds.
int32_t SaturatedBytes(int64_t bytes) {
    // Negative sums become 0. Example: 32767 × 32767 × 4 bytes is about 4.29 billion and becomes
    // INT32_MAX.
    return int32_t(std::clamp<int64_t>(bytes, 0, INT32_MAX));
}

bool KeepsAlpha(const plugin::ImageDescription& image) {
    // A grey image keeps alpha when it has an alpha plane or a second plane; an RGB image, when it
    // has an alpha plane or a fourth plane.
    if (image.imageMode == kModeGrayscale) return image.alphaPlane != 0 || image.planeCount > 1;
    return image.imageMode == kModeRGB && (image.alphaPlane != 0 || image.planeCount > 3);
}

int16_t CheckPixelsFit(BmpGlobals& g, BmpDocumentRecord& r, const plugin::ImageDescription& image,
                       plugin::HostCalls& host) {
    const bool grey = image.imageMode == kModeGrayscale;
    // Only 4-bit grey images, and 4-bit indexed images with more than 16 palette entries, need
    // their pixels checked.
    if (r.bitCount != 4 || (!grey && image.imageMode != kModeIndexed) || r.width <= 0) return noErr;
    if (!grey && g.paletteCount <= 16) return noErr;
    // Each read fills about 1 MiB at one byte per pixel, at least one row and at most the height:
    // a width of 3000 reads 349 rows at a time.
    const int32_t rowsAtOnce = std::clamp<int32_t>((1 << 20) / r.width, 1, std::max(r.height, 1));
    std::vector<uint8_t> rows(size_t(rowsAtOnce) * size_t(r.width));
    // A copy of the description asks for one plane and one byte per pixel, with rows width bytes
    // apart, so the caller's transfer fields are left unchanged.
    plugin::ImageDescription transfer = image;
    transfer.planeCount = 1;
    transfer.firstPlane = transfer.lastPlane = 0;
    transfer.planeOrder[0] = 0;
    transfer.columnStride = 1;
    transfer.planeStride = 1;
    transfer.rowStride = r.width;
    transfer.transferBuffer = rows.data();
    bool fits = true;
    for (int32_t done = 0; done < r.height && fits;) {
        const int32_t count = std::min(rowsAtOnce, r.height - done);
        plugin::SetChunkRectangle(transfer, plugin::RowOrder::kTopFirst, done, count);
        // A host error is passed to plugin::Fail and returned.
        if (const int16_t err = host.exchangeRows(transfer); err != noErr) return plugin::Fail(g, err), err;
        const auto end = rows.begin() + ptrdiff_t(count) * r.width;
        // Grey fits when every level is a multiple of 17 (0, 17, up to 255), the levels 4-bit grey
        // holds. Indices fit when they are below 16. Scanning stops after the first chunk that
        // does not fit.
        fits = grey ? std::all_of(rows.begin(), end, [](uint8_t v) { return v % 17 == 0; })
                    : std::all_of(rows.begin(), end, [](uint8_t v) { return v < 16; });
        done += count;
    }
    // IsSuitable and PrepareHeader read this result: 1 means the pixels fit, -1 means they do not.
    g.fourBitFit = fits ? 1 : -1;
    // The header is prepared again with the scan result, and a refusal names the limit the image
    // passes.
    const int16_t answer = PrepareHeader(g, r, image, true);
    if (answer == noErr) return noErr;
    const int16_t refusal =
        plugin::Refuse(errFormatUnsupported, grey ? "4 bits hold 16 grey levels; the image has others"
                                                  : "4 bits hold 16 palette entries; the image uses more");
    plugin::Fail(g, refusal);
    return refusal;
}

int32_t EstimateSize(BmpGlobals& g, BmpDocumentRecord& r, const plugin::ImageDescription& image) {
    if (PrepareHeader(g, r, image, false) != noErr) {
        // When the header cannot be prepared, the estimate allows 4 bytes per pixel: a 100 × 100
        // image adds 40,000 bytes plus the slack.
        r.byteCount = SaturatedBytes(int64_t(r.byteCount) + int64_t(image.columns) * image.rows * 4 + kEstimateSlack);
    } else {
        // Otherwise the estimate is the stored rows plus the headers, the palette and the slack.
        r.byteCount = SaturatedBytes(int64_t(r.height) * g.fileRowBytes + r.dataOffset + kEstimateSlack);
    }
    return r.byteCount;
}

// Run-length data gains 2 bytes per row plus 2 for the end of the bitmap, so 100 rows add 202
// bytes.
int32_t FinalSizeEstimate(BmpDocumentRecord& r) {
    // The end of each row and of the bitmap.
    if (r.compression == kCompressRle8 || r.compression == kCompressRle4)
        r.byteCount = SaturatedBytes(int64_t(r.byteCount) + 2 * int64_t(std::max(r.height, 0)) + 2);
    return r.byteCount;
}

void WriteHeaders(BmpGlobals& g, BmpDocumentRecord& r, plugin::StreamIo& io, const plugin::ImageDescription& image) {
    // The file header is written first, from position 0, and the info header and palette follow
    // it.
    WriteFileHeader(g, r, io);
    if (r.isOS2) {
        WriteOs2Header(r, io, image);
    } else {
        WriteWindowsHeader(g, r, io, image);
    }
}

int16_t DescribeTransfer(BmpGlobals& g, const BmpDocumentRecord& r, plugin::ImageDescription& image) {
    if (r.bitCount <= 8) {
        // Depths up to 8 bits transfer a single plane of one byte per pixel, or packed bits in
        // bitmap mode.
        image.planeCount = 1;
    } else if (r.bitCount != 16 && r.bitCount != 24 && r.bitCount != 32) {
        return errFormatUnsupported;
    }
    DescribePlanes(r, image);
    image.firstPlane = 0;
    image.lastPlane = int16_t(image.planeCount - 1);
    image.columnStride = image.planeCount;
    image.planeStride = 1;
    const bool bitmapRows = r.bitCount == 1 && image.imageMode == kModeBitmap;
    // When grey is spread, buffer rows are sized for the 3 or 4 samples per pixel after spreading,
    // though the host fills only 1 or 2. This leaves room for SpreadGrey to work in place.
    const int32_t planes = SpreadsGrey(r, image) ? SpreadPlanes(r, image) : image.planeCount;
    // Bitmap images keep 1-bit rows; every other case has one byte per sample.
    g.bufferRowBytes = bitmapRows ? FileRowBytes(r.width, 1) : FileRowBytes(r.width, planes * 8);
    // A file without rows or columns is one that readers refuse as damaged.
    if (g.bufferRowBytes <= 0 || r.height <= 0) return kErrNoRowBytes;
    image.rowStride = g.bufferRowBytes;
    g.rowsPerChunk = RowsPerChunk(r.height, g.bufferRowBytes);
    // The counters are reset so the first row coded gets no end-of-row code.
    g.rowsDone = g.rleRow = g.rleX = g.rleOutRow = g.rleOutX = 0;
    g.chunkRows = int16_t(std::min<int32_t>(r.height, g.rowsPerChunk));
    // The first chunk's rectangle is set here; WriteRows requests each later one.
    plugin::SetChunkRectangle(image, RowOrderOf(g), g.rowsDone, g.chunkRows);
    return noErr;
}

void WriteRows(BmpGlobals& g, const BmpDocumentRecord& r, plugin::StreamIo& io, plugin::ImageDescription& image,
               plugin::HostCalls& host) {
    const plugin::RowOrder order = RowOrderOf(g);
    // Each pass encodes the chunk in the buffer, then sets the next rectangle and exchanges it. A
    // zero-row rectangle or a failure ends the loop.
    while (!io.failed() && g.chunkRows > 0) {
        const plugin::ChunkRows chunk{g.chunkBuffer, g.bufferRowBytes, g.chunkRows};
        plugin::RunRows(host, g.result, chunk, order, g.rowsDone, r.height, [&](uint8_t* row, int32_t) {
            // Advancing rleRow after each row is what makes BeginRow emit end-of-row before every
            // later row.
            EncodeRow(g, r, io, image, row);
            ++g.rleRow;
            g.rleX = 0;
        });
        g.chunkRows = int16_t(std::min<int32_t>(r.height - g.rowsDone, g.rowsPerChunk));
        plugin::SetChunkRectangle(image, order, g.rowsDone, g.chunkRows);
        if (g.chunkRows == 0 || io.failed()) break;
        io.fail(host.exchangeRows(image));
    }
    // The transfer buffer is cleared once the rows are done.
    image.transferBuffer = nullptr;
}

void FinishFile(BmpGlobals& g, BmpDocumentRecord& r, plugin::StreamIo& io) {
    if (r.compression == kCompressRle8 || r.compression == kCompressRle4) {
        std::vector<uint8_t> codes;
        // Only the end-of-bitmap code is needed; BeginRow adds end-of-row codes only before a
        // following row.
        FinishRleCodes(codes);
        WriteCodes(io, codes);
    }
    while (io.position() % 4 != 0 && !io.failed()) io.writeU8(0);
    const int32_t length = io.position();
    // The real length replaces the estimate in the file header. Windows files also get the real
    // image size at the position WriteWindowsHeader saved; OS/2 headers have no such field.
    io.setPosition(int32_t(kFileSizeFieldPos));
    io.writeU32(uint32_t(length));
    if (!r.isOS2) {
        r.imageSize = uint32_t(length) - r.dataOffset;
        io.setPosition(g.sizeFieldPos);
        io.writeU32(r.imageSize);
    }
    // Leaves the position at the end of the file.
    io.setPosition(length);
}

uint32_t PackChannel(uint8_t value, uint32_t mask, uint32_t shift, uint32_t max) {
    // Scales 0..255 into 0..max with rounding, shifts the result into place and drops bits outside
    // the mask. With mask 0x7C00 (shift 10, max 31), 128 becomes (3968 + 127) / 255 = 16, stored
    // as 16 << 10.
    const uint64_t scaled = (uint64_t(value) * max + 127) / 255;
    return uint32_t(scaled << shift) & mask;
}

// Rows are coded whole from their first column, zeros as ordinary runs: readers differ in how
// they take moves and rows that end early, and none misreads a plain run.
void EncodeRle8Row(BmpGlobals& g, const uint8_t* pixels, int32_t count, std::vector<uint8_t>& out) {
    BeginRow(g, out);
    EmitUnits(pixels, count, RunLimits{255, 259, 255, 1}, out);
    // The whole row is coded, so the column recorded is the row's width.
    g.rleX = g.rleOutX = int16_t(count);
}

void EncodeRle4Row(BmpGlobals& g, const uint8_t* pixels, int32_t count, std::vector<uint8_t>& out) {
    BeginRow(g, out);
    // Codes hold whole pixel pairs; the last pixel of an odd row is a run of one, so that no
    // code passes the row's end.
    const int32_t paired = count & ~1;
    std::vector<uint8_t> pairs(size_t(paired / 2));
    for (size_t i = 0; i < pairs.size(); ++i) {
        // Each byte holds two pixels, the left one in the high nibble.
        pairs[i] = uint8_t(((pixels[2 * i] & 0x0F) << 4) | (pixels[2 * i + 1] & 0x0F));
    }
    // RLE4 counts are in pixels, so runs and literals stop at 127 pairs, which is 254 pixels and
    // fits one count byte.
    EmitUnits(pairs.data(), int32_t(pairs.size()), RunLimits{127, 131, 127, 2}, out);
    // The odd last pixel goes in the high nibble of a one-pixel run.
    if (count & 1) out.insert(out.end(), {1, uint8_t((pixels[count - 1] & 0x0F) << 4)});
    g.rleX = g.rleOutX = int16_t(count);
}

void FinishRleCodes(std::vector<uint8_t>& out) {
    out.insert(out.end(), {0, kRleEndOfBitmap});
}

}  // namespace bmp
