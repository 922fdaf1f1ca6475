/*
 * Reads the 14-byte file header and the information header after it into the document record,
 * refusing damaged files with errFormatDamaged. ReadBmpHeader drives the path: it decodes and
 * checks the file header, reads the header-size word, pulls in the rest of the header, decodes it
 * from bytes, validates it in its OS/2 or Windows form, and copies the fields into the record.
 * Decoding and validating work on plain bytes or a decoded struct and never touch the stream. At
 * most the first 56 header bytes are decoded; the rest of a longer header is not read.
 */
#include "plugins/bmp-format/BmpHeader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "plugins/framework/ImageLimits.h"
#include "plugins/framework/Refusal.h"

namespace bmp {
namespace {

// Pixels per metre above this would not fit the host's 16.16 dots-per-inch field.
constexpr int32_t kMaxPelsPerMeter = int32_t((0xFFFFFFFFu - 4096u) / 1665u);
// A Windows header must at least hold the width, height, planes and depth.
constexpr uint32_t kMinWinInfoSize = 16;

int16_t Damaged(const char* reason) {
    return plugin::Refuse(errFormatDamaged, reason);
}

// Run-length coding is only allowed at the depth it encodes (RLE4 at 4 bits, RLE8 at 8), and bit
// fields only at 16 or 32 bits.
bool CompressionFitsDepth(uint32_t compression, uint16_t bitCount) {
    switch (bitCount) {
        case 1:
        case 24: return compression == kCompressNone;
        case 4: return compression == kCompressNone || compression == kCompressRle4;
        case 8: return compression == kCompressNone || compression == kCompressRle8;
        case 16:
        case 32: return compression == kCompressNone || compression == kCompressBitFields;
        default: return true;  // an unknown depth is refused later as unsupported
    }
}

bool IsKnownDepth(uint16_t bitCount) {
    return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32;
}

// Indexed depths get a full palette, e.g. 4 bits gives 1 << 4 = 16 entries; deeper images have
// none.
uint32_t FullPaletteCount(uint16_t bitCount) {
    return bitCount <= 8 ? (1u << bitCount) : 0;
}

int16_t ValidateOs2Header(const InfoHeader& h, int32_t fileLength) {
    // The OS/2 width and height are unsigned 16-bit fields, so they can never be negative here.
    if (kFileHeaderSize + kOs2InfoSize > uint32_t(fileLength)) return Damaged("OS/2 header past the end of the file");
    if (int16_t err = plugin::CheckImageSize(h.width, h.height, kMaxDimension)) return err;
    if (h.planes != 1) return Damaged("planes other than 1");
    if (h.bitCount != 1 && h.bitCount != 4 && h.bitCount != 8 && h.bitCount != 24) {
        return Damaged("OS/2 depth other than 1, 4, 8 or 24");
    }
    return noErr;
}

int16_t ValidateWinHeader(const InfoHeader& h, const FileHeader& file, int32_t fileLength) {
    if (h.size < kMinWinInfoSize) return Damaged("header shorter than 16 bytes");
    // The sum is widened to 64 bits so that a huge header size cannot wrap around and pass the
    // check.
    if (kFileHeaderSize + uint64_t(h.size) > uint64_t(fileLength)) return Damaged("header past the end of the file");
    // A negative height only says that the top row comes first.
    if (int16_t err = plugin::CheckImageSize(h.width, std::abs(int64_t(h.height)), kMaxDimension)) return err;
    if (h.planes != 1) return Damaged("planes other than 1");
    if (h.bitCount == 0 || h.bitCount > 32) return Damaged("depth 0 or above 32");
    // Only depths of 8 bits or fewer use a palette count, so an unknown depth at or below 8 bits
    // gets through here only when it names one.
    const uint32_t colorsUsed = h.bitCount <= 8 ? h.colorsUsed : 0;
    if (colorsUsed == 0 && !IsKnownDepth(h.bitCount)) return Damaged("unknown depth without a palette count");
    if (!CompressionFitsDepth(h.compression, h.bitCount)) return Damaged("compression that does not suit the depth");
    const bool rle = h.compression == kCompressRle8 || h.compression == kCompressRle4;
    if (rle && h.height < 0) return Damaged("top-down run-length rows");  // they have no top-down form
    if (h.xPelsPerMeter < 0 || h.xPelsPerMeter > kMaxPelsPerMeter) return Damaged("horizontal density out of range");
    if (h.yPelsPerMeter < 0 || h.yPelsPerMeter > kMaxPelsPerMeter) return Damaged("vertical density out of range");
    // A palette count the space before the pixel data cannot hold is damage, not a palette.
    if (h.bitCount <= 8 && h.colorsUsed != 0) {
        // For example, a 40-byte header with 256 colours ends its palette at 14 + 40 + 256 × 4 =
        // 1078, so the pixel data must start at 1078 or later.
        const uint64_t paletteEnd = kFileHeaderSize + uint64_t(h.size) + uint64_t(h.colorsUsed) * kWinPaletteEntrySize;
        if (paletteEnd > file.dataOffset) return Damaged("palette past the pixel data");
    }
    return noErr;
}

void StoreOs2Fields(const InfoHeader& h, BmpDocumentRecord& r) {
    r.width = h.width;
    r.height = h.height;
    r.planes = h.planes;
    r.bitCount = h.bitCount;
    r.compression = kCompressNone;
    // The OS/2 form stores no image size, so it is worked out; e.g. 10 pixels at 24 bits give
    // 32-byte rows, and 5 rows give 160 bytes.
    r.imageSize = uint32_t(int64_t(h.height) * FileRowBytes(h.width, h.bitCount));
    r.colorsUsed = FullPaletteCount(h.bitCount);
    r.colorsImportant = r.colorsUsed;
}

void StoreWinFields(const InfoHeader& h, BmpDocumentRecord& r) {
    r.width = h.width;
    // The height is copied signed, just as it was decoded.
    r.height = h.height;
    r.planes = h.planes;
    r.bitCount = h.bitCount;
    r.compression = h.compression;
    r.imageSize = h.imageSize;
    r.xPelsPerMeter = h.xPelsPerMeter;
    r.yPelsPerMeter = h.yPelsPerMeter;
    // Palette fields are kept only for indexed depths; deeper images keep the zeros that
    // ReadBmpHeader cleared.
    if (h.bitCount <= 8) {
        r.colorsUsed = std::min(h.colorsUsed, 256u);
        r.colorsImportant = h.colorsImportant;
    }
    if (h.hasMasks) {
        r.redMask = h.redMask;
        r.greenMask = h.greenMask;
        r.blueMask = h.blueMask;
    }
    if (h.hasAlphaMask) r.alphaMask = h.alphaMask;
    if (r.colorsUsed == 0) r.colorsUsed = FullPaletteCount(h.bitCount);
    if (r.colorsImportant == 0) r.colorsImportant = r.colorsUsed;
    // Without bit fields, 16 and 32 bits always get the fixed 5-5-5 and 8-8-8-8 masks, replacing
    // any masks a long header stored.
    if (h.compression != kCompressBitFields && h.bitCount == 16) {
        r.redMask = 0x7C00, r.greenMask = 0x03E0, r.blueMask = 0x001F, r.alphaMask = 0;
    } else if (h.compression != kCompressBitFields && h.bitCount == 32) {
        r.redMask = 0x00FF0000, r.greenMask = 0x0000FF00, r.blueMask = 0x000000FF, r.alphaMask = 0xFF000000;
    }
}

// Reads the information header's bytes; with bit fields the masks follow even a short header.
InfoHeader ReadInfoHeader(plugin::StreamIo& io, uint32_t size) {
    // Zero-filled so that fields past a short header decode as 0.
    uint8_t bytes[kInfoBytesKept] = {};
    // The caller has already read the size word, so it is put back at offset 0 for
    // DecodeInfoHeader.
    plugin::StoreLE32(bytes, size);
    if (size == kOs2InfoSize) {
        io.readBytes(int32_t(kOs2InfoSize - 4), bytes + 4);
        return DecodeInfoHeader(bytes);
    }
    // A 40-byte header reads 36 more bytes; a 124-byte header reads only up to 56, leaving the
    // rest unread; a size below 4 reads nothing.
    const uint32_t inHeader = std::clamp(size, 4u, kInfoBytesKept);
    io.readBytes(int32_t(inHeader - 4), bytes + 4);
    const uint32_t masksEnd = info::kAlphaMask;
    // The compression field is checked only if the header reached it (20 bytes); then a 40-byte
    // header has the three 4-byte masks read from file offsets 54 to 65 into bytes 40 to 51.
    if (inHeader >= info::kCompression + 4 && plugin::LoadLE32(bytes + info::kCompression) == kCompressBitFields &&
        inHeader < masksEnd) {
        io.readBytes(int32_t(masksEnd - inHeader), bytes + inHeader);
    }
    return DecodeInfoHeader(bytes);
}

}  // namespace

int32_t FileRowBytes(int32_t width, int32_t bitCount) {
    // Width times depth in bits, rounded up to 32-bit words: 10 pixels at 24 bits is 240 bits,
    // (240 + 31) / 32 = 8 words, 32 bytes. The 64-bit product keeps a large width from
    // overflowing.
    return int32_t(((int64_t(width) * bitCount + 31) / 32) * 4);
}

FileHeader DecodeFileHeader(const uint8_t* bytes) {
    FileHeader h{};
    h.magic[0] = bytes[0];
    h.magic[1] = bytes[1];
    h.fileSize = plugin::LoadLE32(bytes + kFileSizeFieldPos);
    h.dataOffset = plugin::LoadLE32(bytes + kDataOffsetFieldPos);
    return h;
}

int16_t ValidateFileHeader(const FileHeader& header, int32_t fileLength) {
    if (header.magic[0] != 'B' || header.magic[1] != 'M') return Damaged("no \"BM\"");
    // A data offset equal to the file length passes; the stored file size is not checked at all.
    if (header.dataOffset > uint32_t(fileLength)) return Damaged("pixel data past the end of the file");
    return noErr;
}

InfoHeader DecodeInfoHeader(const uint8_t* b) {
    InfoHeader h{};
    h.size = plugin::LoadLE32(b + info::kSize);
    if (h.size == kOs2InfoSize) {
        h.isOS2 = true;
        h.width = plugin::LoadLE16(b + os2::kWidth);
        h.height = plugin::LoadLE16(b + os2::kHeight);
        h.planes = plugin::LoadLE16(b + os2::kPlanes);
        h.bitCount = plugin::LoadLE16(b + os2::kBitCount);
        return h;
    }
    h.width = int32_t(plugin::LoadLE32(b + info::kWidth));
    h.height = int32_t(plugin::LoadLE32(b + info::kHeight));
    h.planes = plugin::LoadLE16(b + info::kPlanes);
    h.bitCount = plugin::LoadLE16(b + info::kBitCount);
    h.compression = plugin::LoadLE32(b + info::kCompression);
    h.imageSize = plugin::LoadLE32(b + info::kImageSize);
    h.xPelsPerMeter = int32_t(plugin::LoadLE32(b + info::kXPelsPerMeter));
    h.yPelsPerMeter = int32_t(plugin::LoadLE32(b + info::kYPelsPerMeter));
    h.colorsUsed = plugin::LoadLE32(b + info::kColorsUsed);
    h.colorsImportant = plugin::LoadLE32(b + info::kColorsImportant);
    // Bit-field compression implies masks even in a 40-byte header, since ReadInfoHeader placed
    // them right after it.
    h.hasMasks = h.size >= kWinInfoWithMasksSize || h.compression == kCompressBitFields;
    h.hasAlphaMask = h.size >= kWinInfoWithMasksSize;
    h.redMask = plugin::LoadLE32(b + info::kRedMask);
    h.greenMask = plugin::LoadLE32(b + info::kGreenMask);
    h.blueMask = plugin::LoadLE32(b + info::kBlueMask);
    h.alphaMask = h.hasAlphaMask ? plugin::LoadLE32(b + info::kAlphaMask) : 0;
    return h;
}

int16_t ValidateInfoHeader(const InfoHeader& header, const FileHeader& file, int32_t fileLength) {
    return header.isOS2 ? ValidateOs2Header(header, fileLength) : ValidateWinHeader(header, file, fileLength);
}

int16_t ReadBmpHeader(plugin::StreamIo& io, BmpDocumentRecord& record) {
    const int32_t length = io.stream().length();
    if (length < 0) return Damaged("file length unknown");
    // Recorded before the length check, and outside the area cleared below, so it survives.
    record.byteCount = length;
    if (length < kMinFileLength) return Damaged("file of 17 bytes or less");
    io.setPosition(0);
    uint8_t fileBytes[kFileHeaderSize];
    io.readBytes(int32_t(kFileHeaderSize), fileBytes);
    const FileHeader file = DecodeFileHeader(fileBytes);
    if (int16_t err = ValidateFileHeader(file, length)) return err;
    // The memset below stops at byteCount, so this offset, stored past it, is kept.
    record.dataOffset = file.dataOffset;

    // The header-size word at offset 14 decides how many more bytes ReadInfoHeader reads.
    const uint32_t size = io.readU32();
    std::memset(&record, 0, offsetof(BmpDocumentRecord, byteCount));
    const InfoHeader header = ReadInfoHeader(io, size);
    // The reads above are checked together here through the stream's failure state.
    if (io.failed()) return io.result();
    if (int16_t err = ValidateInfoHeader(header, file, length)) return err;
    record.isOS2 = header.isOS2;
    if (header.isOS2) {
        StoreOs2Fields(header, record);
    } else {
        StoreWinFields(header, record);
    }
    // The palette follows the information header directly, e.g. 14 + 40 = 54, or 14 + 12 = 26 for
    // OS/2; for a 124-byte header this is 138 even though only 56 bytes were read.
    record.paletteOffset = int32_t(header.size + kFileHeaderSize);
    return noErr;
}

}  // namespace bmp
