// On-disk constants, header, footer and developer-directory layouts, and the plug-in's two
// records for Targa files. Private to targa-format. All multi-byte fields are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/carbon/MacTypes.h"
#include "plugins/framework/HostParamBlock.h"
#include "plugins/framework/SelectorOrder.h"
#include "plugins/framework/StreamIo.h"

namespace tga {

// Multi-byte fields of a Targa file are little-endian.
constexpr plugin::ByteOrder kByteOrder = plugin::ByteOrder::kLittle;

// File header, 18 bytes at offset 0.
constexpr uint32_t kHeaderSize = 18;
namespace header {
constexpr uint32_t kIdLength = 0;            // u8 bytes of the image ID field after the header
constexpr uint32_t kColourMapType = 1;       // u8 0: none, 1: a colour map follows the ID field
constexpr uint32_t kImageType = 2;           // u8 ImageType below
constexpr uint32_t kColourMapFirst = 3;      // u16 index of the first colour map entry
constexpr uint32_t kColourMapLength = 5;     // u16 entries in the colour map
constexpr uint32_t kColourMapEntrySize = 7;  // u8 bits per entry: 15, 16, 24 or 32
constexpr uint32_t kXOrigin = 8;             // u16, ignored
constexpr uint32_t kYOrigin = 10;            // u16, ignored
constexpr uint32_t kWidth = 12;              // u16 pixels, 1 … 32767
constexpr uint32_t kHeight = 14;             // u16 pixels, 1 … 32767
constexpr uint32_t kPixelDepth = 16;         // u8 bits per pixel
constexpr uint32_t kDescriptor = 17;         // u8 Descriptor bits below
}  // namespace header

enum ImageType : uint8_t {
    kTypeColourMapped = 1,
    kTypeTrueColour = 2,
    kTypeGrey = 3,
    kTypeRle = 8,  // added to the three above for run-length encoded data
};

// Image descriptor bits.
constexpr uint8_t kDescriptorAlphaBits = 0x0F;    // attribute (alpha) bits of a pixel
constexpr uint8_t kDescriptorRightToLeft = 0x10;  // pixels of a row run right to left
constexpr uint8_t kDescriptorTopDown = 0x20;      // rows run top to bottom; clear: bottom to top

// Footer, the file's last 26 bytes.
constexpr uint32_t kFooterSize = 26;
namespace footer {
constexpr uint32_t kExtensionOffset = 0;  // u32 offset of the extension area; 0: none
constexpr uint32_t kDeveloperOffset = 4;  // u32 offset of the developer directory; 0: none
constexpr uint32_t kSignature = 8;        // 16 bytes "TRUEVISION-XFILE"
constexpr uint32_t kDot = 24;             // '.'
constexpr uint32_t kTerminator = 25;      // 0
}  // namespace footer
constexpr char kSignature[] = "TRUEVISION-XFILE";

// Extension area: a u16 size (495), then fields up to the attributes type at byte 494.
constexpr uint32_t kExtensionAreaSize = 495;
namespace extension {
constexpr uint32_t kAttributesType = 494;  // u8: 0 no alpha, 1 and 2 not alpha, 3 alpha, 4 premultiplied alpha
}  // namespace extension
constexpr uint8_t kAttributesAlpha = 3;
constexpr uint32_t kSignatureSize = 16;

// Developer directory: a u16 tag count, then per tag a u16 tag number, a u32 offset and a u32
// size of its data.
constexpr uint32_t kDeveloperCountSize = 2;
constexpr uint32_t kDeveloperEntrySize = 10;
constexpr uint16_t kDocumentDataTag = 20;  // the host's private document data
// What this plug-in writes: count, one entry, two bytes left unwritten, then the data.
constexpr uint32_t kDeveloperAreaHeader = 14;

// A run-length packet: header byte, then one pixel (run) or count pixels (raw).
constexpr uint8_t kRunPacketBit = 0x80;
constexpr int32_t kMaxPacketPixels = 128;

constexpr int32_t kMinFileSize = 18;  // a file must be longer than 17 bytes
constexpr int32_t kMaxDimension = 32767;
constexpr int32_t kMaxChunkBytes = 1048576;    // rows exchanged with the host at once
constexpr int32_t kTagDataPiece = 262144;      // developer data is read and written in pieces
constexpr uint32_t kResolution72 = 72u << 16;  // 16.16 pixels per inch
constexpr int32_t kAbsent = -1;                // offset of a part the file does not have

// The per-document record, kept by the host with the document (zero-filled when created).
// Offsets are from the start of the file, -1 for an absent part; sizes in bytes.
struct TgaDocumentRecord {
    uint32_t fileSize;
    int32_t idOffset;
    int32_t colourMapOffset;
    int32_t imageDataOffset;
    int32_t developerOffset;
    int32_t extensionOffset;
    int32_t footerOffset;
    uint8_t idLength;
    uint32_t colourMapBytes;
    uint32_t imageDataBytes;
    uint32_t developerBytes;
    uint32_t extensionBytes;
    uint8_t optionsConfirmed;  // the options step chose depthChoice for the next save
    uint8_t depthChoice;       // 16, 24 or 32
    uint8_t compress;
};

// The plug-in's globals, kept by the host between calls (zero-filled when created). In the
// plug-in they follow the framework's common globals (parameter block and result code).
struct TgaGlobals {
    int16_t result;      // the first error of the current step
    uint32_t ioUsed;     // bytes of the I/O buffer consumed (reading) or filled (writing)
    uint32_t ioSize;     // bytes of the I/O buffer
    uint32_t ioFilled;   // reading: bytes the I/O buffer holds now
    uint32_t bytesLeft;  // reading: image data not yet read; writing: I/O buffer size
    uint8_t* ioBuffer;
    void* ioBufferHandle;
    uint8_t* chunkBuffer;  // rows exchanged with the host
    void* chunkBufferHandle;
    uint8_t* scratch;  // one decoded (reading) or encoded (writing) row
    void* scratchHandle;
    uint32_t fileRowBytes;  // width × pixel depth / 8
    int16_t rowsPerChunk;
    int16_t rowsThisChunk;
    int16_t rowsDone;
    uint8_t rle;
    uint8_t rightToLeft;
    uint8_t bottomUp;
    uint8_t hasFooter;
    uint8_t pixelDepth;
    uint8_t descriptor;
    uint8_t imageType;  // reading: base type 1, 2 or 3; writing: plus 8 when compressed
    uint8_t colourMapType;
    int16_t colourMapFirst;
    int16_t colourMapLength;
    uint8_t colourMapEntrySize;
    uint8_t attributesNotAlpha;     // reading: the extension area says the attribute bits hold no alpha
    uint8_t mapAlpha;               // reading: the colour map's alpha is used; pixels become RGBA
    uint8_t colourMapBgra[256][4];  // reading, with mapAlpha: entries by file index
    char signature[17];
    uint32_t scratchUsed;  // decoded bytes held in scratch
    uint32_t scratchSize;
    uint32_t tagDataOffset;  // the document data's place and size in the file
    uint32_t tagDataSize;
    uint8_t* tagData;  // reading: the document data, until the host takes it
    void* tagDataHandle;
    int16_t developerTagCount;
    uint8_t showDialog;
    uint8_t laidOut;              // the layout step ran for the coming save
    uint8_t keyedIndices;         // writing: indices become 32-bit colour, the transparent entry clear
    uint8_t clearEntry;           // writing, with keyedIndices: the transparent entry
    int32_t rowStride;            // bytes of one row in the chunk buffer
    void* file;                   // the open buffered file (FastFile)
    plugin::SelectorOrder order;  // where the read or write sequence stands
};

// The buffers a read or a write needs, in bytes (0: none), and the rows per chunk.
struct BufferPlan {
    int16_t rowsPerChunk;
    int32_t chunkBytes;
    int32_t ioBytes;
    int32_t scratchBytes;
    int32_t tagDataBytes;
};

// Chunks of at most kMaxChunkBytes and at least one row of rowStride bytes; the I/O buffer of
// ioSize bytes, the scratch buffer of scratchSize bytes and the document data of tagDataSize.
BufferPlan PlanBuffers(const TgaGlobals& g, int32_t imageRows, int32_t rowStride);

}  // namespace tga
