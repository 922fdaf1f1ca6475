// The PNG file layout as the plug-in reads and writes it, the per-document record that carries
// the header and the save options between steps, and the state of one read or write.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "plugins/framework/HostImage.h"
#include "plugins/framework/HostParamBlock.h"
#include "plugins/framework/SelectorOrder.h"
#include "plugins/framework/StreamIo.h"

namespace png {

// Multi-byte fields of a PNG file are big-endian.
constexpr plugin::ByteOrder kByteOrder = plugin::ByteOrder::kBig;

// The eight bytes every PNG file starts with.
constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

constexpr uint32_t kChunkIHDR = FourCC("IHDR");
constexpr uint32_t kChunkPLTE = FourCC("PLTE");
constexpr uint32_t kChunkIDAT = FourCC("IDAT");
constexpr uint32_t kChunkIEND = FourCC("IEND");
constexpr uint32_t kChunkTRNS = FourCC("tRNS");
constexpr uint32_t kChunkPHYS = FourCC("pHYs");
constexpr uint32_t kChunkICCP = FourCC("iCCP");
constexpr uint32_t kChunkTEXT = FourCC("tEXt");
constexpr uint32_t kChunkCHRM = FourCC("cHRM");
// A private chunk whose presence the user is told about before the image opens.
constexpr uint32_t kChunkMKTS = FourCC("mkTS");

// IHDR data: 13 bytes, big-endian.
//   0  width               u32, 1 … 2^31 - 1
//   4  height              u32, 1 … 2^31 - 1
//   8  bit depth           u8, 1 2 4 8 16
//   9  colour type         u8, bit 0 palette, bit 1 colour, bit 2 alpha
//  10  compression method  u8, 0 deflate
//  11  filter method       u8, 0 adaptive with five types
//  12  interlace method    u8, 0 none, 1 Adam7
constexpr uint32_t kIhdrLength = 13;
constexpr int32_t kMaxDimension = 0x7FFFFFFF;  // the largest width and height
// pHYs data: X pixels per unit (u32), Y pixels per unit (u32), unit (u8, 1 = metre).
constexpr uint32_t kPhysLength = 9;
// cHRM data: white x, y, red x, y, green x, y, blue x, y, each u32 × 100000.
constexpr uint32_t kChrmLength = 32;

constexpr uint8_t kColourPalette = 1;
constexpr uint8_t kColourColour = 2;
constexpr uint8_t kColourAlpha = 4;
constexpr uint8_t kColourGrey = 0;
constexpr uint8_t kColourRGB = 2;
constexpr uint8_t kColourIndexed = 3;
constexpr uint8_t kColourGreyAlpha = 4;
constexpr uint8_t kColourRGBA = 6;

// Row filter types; kFilterAdaptive picks one per row when writing.
constexpr uint8_t kFilterNone = 0;
constexpr uint8_t kFilterSub = 1;
constexpr uint8_t kFilterUp = 2;
constexpr uint8_t kFilterAverage = 3;
constexpr uint8_t kFilterPaeth = 4;
constexpr uint8_t kFilterAdaptive = 5;
// Left in the record while reading until the first row tells.
constexpr uint8_t kFilterUnknown = 100;

// Pixels per inch per pixel per metre.
constexpr double kInchesPerMetre = 39.37007874;

// Adam7, pass 1 first.
constexpr int32_t kAdam7StartRow[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr int32_t kAdam7StartColumn[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr int32_t kAdam7RowStep[7] = {8, 8, 8, 4, 4, 2, 2};
constexpr int32_t kAdam7ColumnStep[7] = {8, 8, 4, 4, 2, 2, 1};
// Pass rows of Adam7 per image row: 15 of every 8.
constexpr double kAdam7RowFactor = 1.875;

// Dialogs: about box, options, the notice about mkTS chunks.
constexpr int16_t kOptionsDialogId = 16001;
constexpr int16_t kNoticeDialogId = 16002;

// The IPTC-NAA block built from a Copyright text: record version 2 (dataset 2:0), then the
// notice (dataset 2:116) of at most this many bytes.
constexpr int32_t kNoticeHeaderLength = 12;
constexpr int32_t kNoticeMaxText = 128;

// The per-document record, kept in the host's document handle between steps.
struct PngDocumentRecord {
    uint8_t optionsConfirmed;  // the options step completed
    uint32_t width, height;
    uint32_t chunkLength, chunkType;  // the chunk header last read or written
    uint8_t bitDepth;
    uint8_t colourType;
    uint8_t compressionMethod;
    uint8_t interlace;  // 0 none, 1 Adam7
    uint8_t filterMethod;
    uint8_t filterChoice;  // kFilterNone … kFilterAdaptive; kFilterUnknown while reading
    uint8_t hasTransparentEntry;
    uint8_t transparentEntry;
    uint8_t invert;  // 1-bit grey: black is 0 in the file and 1 in the host's bitmap
};

// What PNG exchanges with the host beside the image description and the per-row calls: the
// host's memory, the colour profile, the transparent palette entry, chromaticities and what the
// host takes. The plug-in fills it from the parameter block and gives back what a read sets.
struct PngHostExtras {
    BufferProcs* bufferProcs;
    HandleProcs* handleProcs;
    bool wideSizes;             // sizes up to 2^31 - 1, else up to 32767
    bool profilesAccepted;      // a read may hand over a colour profile
    bool suppressNotices;       // a file with an mkTS chunk opens without asking
    uint32_t transparentIndex;  // of an indexed image; 256 or more: none
    Handle profile;             // the colour profile: a read hands one over, a write takes the host's
    uint32_t profileSize;
    Fixed chromaticities[8];  // white, red, green and blue, x then y; all zero when unknown
};

// Buffers of one read or write, from the host's buffer procedures.
enum BufferSlot { kCompressed, kRow, kConvert, kPrior, kRaw, kImage, kBufferSlots };

// The state of one read or write; zero is the state before either.
struct PngGlobals {
    int16_t result;                  // the first error of the step; sticky
    uint32_t fileLength;             // bytes in the file being read
    int32_t rowsDone;                // rows or pass rows completed; also the progress counter
    uint8_t channels;                // samples per pixel in the file
    uint8_t bytesPerPixel;           // filter distance: max(1, depth × channels / 8)
    int16_t paletteCount;            // palette entries read; a later PLTE is passed over
    int16_t trnsCount;               // palette alphas, or colour-key samples, the tRNS chunk gave
    uint16_t colourKey[3];           // grey, or red, green and blue, of the tRNS colour key
    uint8_t paletteAlpha[256];       // alpha of each palette entry (255 past the tRNS entries)
    uint8_t addsAlpha;               // rows gain an alpha sample from the tRNS chunk
    uint8_t paletteRgba[256][4];     // with addsAlpha on an indexed image: each entry's colour
    uint8_t described;               // the first IDAT was reached and the image described to the host
    uint32_t idatRemaining;          // bytes of the current IDAT not yet read
    z_stream inflateStream;          // reading
    uint8_t inflating;               // inflateStream is initialised
    z_stream deflateStream;          // writing
    uint8_t deflating;               // deflateStream is initialised
    uint8_t* buffers[kBufferSlots];  // locked addresses of the host buffers, null when absent
    BufferID bufferIds[kBufferSlots];
    int32_t rowBytes;            // one file row without its filter byte
    int32_t rowLength;           // rowBytes + 1
    int32_t convertRowLength;    // the host's row + 8 for the samples a last byte expands past the width
    int32_t convertRows;         // rows the conversion buffer holds
    int32_t rowsPerChunk;        // rows exchanged with the host at a time
    int32_t compressedSize;      // bytes of compressed data read or written at a time
    int32_t hostRowStride;       // bytes of one row in the host's layout
    uint8_t convertsRows;        // reading: file rows are turned into host rows, not passed as they are
    uint32_t idatCrc;            // CRC of the IDAT chunk so far, type included
    uint32_t idatLength;         // compressed bytes written
    int32_t idatLengthPosition;  // file position of the IDAT length, filled in at the end
    int32_t pass;                // current Adam7 pass, 0 … 6
    int32_t packedBytes;         // writing: one file row of indexes packed below 8 bits
    uint8_t* whole;              // writing: every filtered row, compressed at the end; null when streaming
    int64_t wholeSize, wholeCapacity;
    uint8_t* plain;  // writing: the same rows unfiltered, tried too for an indexed image
    int64_t plainSize, plainCapacity;
    uint8_t writeFilter;          // writing: the filter choice the rows get
    uint8_t showDialog;           // the options step shows its dialog
    Handle noticeText;            // the caption made from a Copyright text, until the read ends
    void* file;                   // the framework's FastFile of this read or write
    plugin::SelectorOrder order;  // where the read or write sequence stands
};

}  // namespace png
