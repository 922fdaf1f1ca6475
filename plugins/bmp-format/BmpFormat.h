// On-disk constants, header layouts and the plug-in's two records for BMP files.
// Private to bmp-format. All multi-byte fields of a BMP file are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/carbon/MacTypes.h"
#include "plugins/framework/HostParamBlock.h"
#include "plugins/framework/RowLoop.h"
#include "plugins/framework/SelectorOrder.h"
#include "plugins/framework/StreamIo.h"

namespace bmp {

constexpr plugin::ByteOrder kByteOrder = plugin::ByteOrder::kLittle;

// Result codes of this plug-in beside the host's (errFormatDamaged, errFormatUnsupported, eofErr,
// memFullErr, userCanceledErr).
constexpr int16_t kErrNoRowBytes = -1;  // an image without a pixel row
constexpr int16_t kOptionsNeeded = 99;  // the stored options do not suit the image

// File header, 14 bytes at offset 0.
constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kFileSizeFieldPos = 2;     // u32 file size: written, ignored when reading
constexpr uint32_t kDataOffsetFieldPos = 10;  // u32 offset of the pixel data
// Field offsets inside the information header (Windows form).
namespace info {
constexpr uint32_t kSize = 0;              // u32 header size; 12 means the OS/2 form
constexpr uint32_t kWidth = 4;             // i32 pixels
constexpr uint32_t kHeight = 8;            // i32 pixels; negative: top row stored first
constexpr uint32_t kPlanes = 12;           // u16, 1
constexpr uint32_t kBitCount = 14;         // u16 bits per pixel
constexpr uint32_t kCompression = 16;      // u32, Compression below
constexpr uint32_t kImageSize = 20;        // u32 bytes of pixel data
constexpr uint32_t kXPelsPerMeter = 24;    // i32
constexpr uint32_t kYPelsPerMeter = 28;    // i32
constexpr uint32_t kColorsUsed = 32;       // u32; 0: the full 2, 16 or 256
constexpr uint32_t kColorsImportant = 36;  // u32; 0: all
constexpr uint32_t kRedMask = 40;          // u32 masks, inside headers of 56 bytes or more,
constexpr uint32_t kGreenMask = 44;        //   or just after a 40-byte header with bit fields
constexpr uint32_t kBlueMask = 48;
constexpr uint32_t kAlphaMask = 52;  // only inside headers of 56 bytes or more
}  // namespace info
// OS/2 form: u32 size 12, then u16 width, height, planes, bits per pixel.
namespace os2 {
constexpr uint32_t kWidth = 4;
constexpr uint32_t kHeight = 6;
constexpr uint32_t kPlanes = 8;
constexpr uint32_t kBitCount = 10;
}  // namespace os2

constexpr uint32_t kOs2InfoSize = 12;
constexpr uint32_t kWinInfoSize = 40;
constexpr uint32_t kWinInfoWithMasksSize = 56;
// What we write for bit fields: the 108-byte form, the one every common reader takes with masks.
constexpr uint32_t kWinInfoV4Size = 108;
constexpr uint32_t kColourSpaceSRGB = 0x73524742;  // "sRGB", at offset 56 of that form
constexpr uint32_t kMasksSize = 12;                // red, green and blue masks after a 40-byte header
constexpr uint32_t kOs2PaletteEntrySize = 3;       // blue, green, red
constexpr uint32_t kWinPaletteEntrySize = 4;       // blue, green, red, reserved 0
constexpr int32_t kMaxDimension = 30000;           // the largest width and row count read
constexpr int32_t kMinFileLength = 18;             // file header and the header-size field
constexpr int32_t kMaxChunkBytes = 1048576;

enum Compression : uint32_t {
    kCompressNone = 0,
    kCompressRle8 = 1,
    kCompressRle4 = 2,
    kCompressBitFields = 3,
};

// RLE escape codes (second byte after a zero count).
constexpr uint8_t kRleEndOfRow = 0;
constexpr uint8_t kRleEndOfBitmap = 1;
constexpr uint8_t kRleMove = 2;

// Pixel layout codes of the options; the four-character names are the scripting values.
enum Layout : uint32_t {
    kLayout1 = 102,     // "BD1 "
    kLayout4 = 103,     // "BD4 "
    kLayout8 = 104,     // "BD8 "
    kLayout16 = 105,    // "BD16", 5-5-5 without masks
    kLayout24 = 106,    // "BD24"
    kLayout32 = 107,    // "BD32", 8-8-8 with the fourth byte as alpha
    kLayout1555 = 201,  // "1565", 5-5-5 with one alpha bit
    kLayoutX565 = 202,  // "x565"
    kLayoutX444 = 203,  // "x444"
    kLayout4444 = 204,  // "4444"
    kLayoutX888 = 206,  // "x888", 32 bits without alpha
};

// The per-document record, kept by the host with the document (zero-filled when created).
// The first 56 bytes mirror the Windows information header so that reading and writing fill
// it field by field; the header-size word and the rest of the 124-byte area stay 0.
struct BmpDocumentRecord {
    uint32_t headerSize;  // always 0 here
    int32_t width;
    int32_t height;  // kept positive after reading
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t imageSize;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t colorsUsed;
    uint32_t colorsImportant;
    uint32_t redMask;
    uint32_t greenMask;
    uint32_t blueMask;
    uint32_t alphaMask;
    uint8_t unusedHeaderArea[124 - 56];
    int32_t byteCount;      // reading: the file length; writing: the running size estimate
    int32_t paletteOffset;  // 14 + information-header size
    uint32_t dataOffset;    // offset of the pixel data
    uint8_t isOS2;
    uint8_t topDown;
};
static_assert(offsetof(BmpDocumentRecord, byteCount) == 124);

// The plug-in's globals, kept by the host between calls (zero-filled when created). In the
// plug-in they follow the framework's common globals (parameter block and result code).
struct BmpGlobals {
    int16_t result;          // the first error of the current step
    int32_t fileRowBytes;    // bytes of one row in the file
    int32_t bufferRowBytes;  // bytes of one row in the buffer exchanged with the host
    uint8_t* chunkBuffer;    // rows exchanged with the host
    void* chunkHandle;
    uint8_t* rowBuffer;  // one file row
    void* rowHandle;
    int32_t sizeFieldPos;  // writing: file position of the data-size field
    uint8_t dialogWanted;
    void* file;  // the open buffered file (FastFile)
    int16_t rowsPerChunk;
    int16_t chunkRows;  // rows in the current chunk
    int16_t rowsDone;
    int16_t rleRow;      // the current row in file order
    int16_t rleNextRow;  // reading: the row at which RLE decoding resumes
    int16_t rleOutRow;   // writing: the row the RLE output has reached
    int16_t rleX;
    int16_t rleSavedX;     // reading: column at which the next decoded row resumes
    int16_t rleOutX;       // writing: column the RLE output has reached
    int16_t paletteCount;  // writing: palette entries kept
    int16_t firstBlack;
    int16_t firstWhite;
    int16_t depthChoice;    // chosen bits per pixel, -1 for none
    uint32_t layoutChoice;  // Layout
    uint8_t compressChoice;
    uint8_t os2Choice;
    uint8_t invertBits;  // 1-bit rows are inverted because the palette was exchanged
    uint8_t expandBits;  // 1-bit rows of a coloured palette are read as indices
    uint8_t topDownRows;
    uint8_t depthGiven;  // the recorded parameters named a depth
    int8_t fourBitFit;   // writing grey or indexed at 4 bits: 0 pixels not seen yet, 1 they fit, -1 they do not
    uint32_t redShift, greenShift, blueShift, alphaShift;
    uint32_t redMax, greenMax, blueMax, alphaMax;
    plugin::SelectorOrder order;  // where the read or write sequence stands
};

// Files store the bottom row first unless their height is negative (written so when asked).
inline plugin::RowOrder RowOrderOf(const BmpGlobals& g) {
    return g.topDownRows ? plugin::RowOrder::kTopFirst : plugin::RowOrder::kBottomFirst;
}

constexpr int16_t kRleAfterEnd = 32767;  // rleNextRow once the end of bitmap was met

// What one pixel layout stores: depth, compression and per channel mask, shift and maximum.
struct ChannelLayout {
    uint32_t mask;
    uint32_t shift;
    uint32_t max;
};
struct LayoutInfo {
    Layout code;
    uint32_t fourCC;
    int16_t bitCount;
    bool hasMasks;         // false: depth and compression only
    uint32_t compression;  // for layouts with masks
    ChannelLayout red, green, blue, alpha;
};

// One layout a line.
// clang-format off
inline constexpr LayoutInfo kLayouts[] = {
    {kLayout1, FourCC("BD1 "), 1, false, 0, {}, {}, {}, {}},
    {kLayout4, FourCC("BD4 "), 4, false, 0, {}, {}, {}, {}},
    {kLayout8, FourCC("BD8 "), 8, false, 0, {}, {}, {}, {}},
    {kLayout16, FourCC("BD16"), 16, true, kCompressNone, {0x7C00, 10, 31}, {0x03E0, 5, 31}, {0x001F, 0, 31}, {0, 15, 31}},
    {kLayout24, FourCC("BD24"), 24, false, 0, {}, {}, {}, {}},
    {kLayout32, FourCC("BD32"), 32, true, kCompressNone, {0x00FF0000, 16, 255}, {0x0000FF00, 8, 255}, {0x000000FF, 0, 255}, {0xFF000000, 24, 255}},
    {kLayout1555, FourCC("1565"), 16, true, kCompressBitFields, {0x7C00, 10, 31}, {0x03E0, 5, 31}, {0x001F, 0, 31}, {0x8000, 15, 1}},
    {kLayoutX565, FourCC("x565"), 16, true, kCompressBitFields, {0xF800, 11, 31}, {0x07E0, 5, 63}, {0x001F, 0, 31}, {0, 0, 31}},
    {kLayoutX444, FourCC("x444"), 16, true, kCompressBitFields, {0x0F00, 8, 15}, {0x00F0, 4, 15}, {0x000F, 0, 15}, {0, 0, 15}},
    {kLayout4444, FourCC("4444"), 16, true, kCompressBitFields, {0x0F00, 8, 15}, {0x00F0, 4, 15}, {0x000F, 0, 15}, {0xF000, 12, 15}},
    {kLayoutX888, FourCC("x888"), 32, true, kCompressBitFields, {0x00FF0000, 16, 255}, {0x0000FF00, 8, 255}, {0x000000FF, 0, 255}, {0, 0, 255}},
};
// clang-format on

// Null when the code names no layout.
const LayoutInfo* FindLayout(uint32_t code);
const LayoutInfo* FindLayoutByFourCC(uint32_t fourCC);

}  // namespace bmp
