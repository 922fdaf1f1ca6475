// Writing a BMP file: the check that the stored options suit the image, the palette kept,
// the headers, the row encodings with both run-length encoders, the size estimate and the
// closing size fields. The caller owns the file, the document record and the two buffers.
#pragma once

#include <cstdint>
#include <vector>

#include "plugins/bmp-format/BmpFormat.h"
#include "plugins/framework/HostImage.h"
#include "plugins/framework/StreamIo.h"

namespace bmp {

struct PaletteStats {
    int16_t count;       // entries written; a trailing run of black or white entries is dropped
    int16_t firstBlack;  // lowest all-black index, 0 when none
    int16_t firstWhite;  // lowest all-white index, 0 when none
};

PaletteStats ComputePaletteStats(const plugin::ImageDescription& image);

// Checks the stored options against the image and fills the record's header fields, offsets
// and the globals' file row size. Answers 0, kOptionsNeeded, or errFormatUnsupported (which
// it also records in the globals). With forWriting and run-length compression, byteCount
// keeps the running estimate.
int16_t PrepareHeader(BmpGlobals& g, BmpDocumentRecord& record, const plugin::ImageDescription& image, bool forWriting);

// Whether the image has an alpha plane a 32-bit or bit-field file keeps.
bool KeepsAlpha(const plugin::ImageDescription& image);

// After PrepareHeader: at 4 bits, reads the pixels through the host once to see whether they
// fit (grey levels that are multiples of 17, indices below 16 when the palette is longer) and
// prepares the header again. Answers 0, or errFormatUnsupported (recorded in the globals,
// with the reason as the refusal) when they do not.
int16_t CheckPixelsFit(BmpGlobals& g, BmpDocumentRecord& record, const plugin::ImageDescription& image,
                       plugin::HostCalls& host);

// The first estimate of the file's size (both estimates take it) and the final one.
int32_t EstimateSize(BmpGlobals& g, BmpDocumentRecord& record, const plugin::ImageDescription& image);
int32_t FinalSizeEstimate(BmpDocumentRecord& record);

// Writes the file header, the information header and the palette from position 0.
void WriteHeaders(BmpGlobals& g, BmpDocumentRecord& record, plugin::StreamIo& io,
                  const plugin::ImageDescription& image);

// Describes the transfer of the first chunk for the host and sizes the buffers.
int16_t DescribeTransfer(BmpGlobals& g, const BmpDocumentRecord& record, plugin::ImageDescription& image);

// Encodes every row, chunk by chunk, asking the host for the next chunk after each one.
void WriteRows(BmpGlobals& g, const BmpDocumentRecord& record, plugin::StreamIo& io, plugin::ImageDescription& image,
               plugin::HostCalls& host);

// Ends the bitmap, pads the file to a multiple of 4 bytes and fills in the size fields.
void FinishFile(BmpGlobals& g, BmpDocumentRecord& record, plugin::StreamIo& io);

// Run-length encoders of one row of one-byte pixels, rows in file order (rleRow): each codes
// the whole row, after the end of the row before, and appends its codes to `out`.
void EncodeRle8Row(BmpGlobals& g, const uint8_t* pixels, int32_t count, std::vector<uint8_t>& out);
void EncodeRle4Row(BmpGlobals& g, const uint8_t* pixels, int32_t count, std::vector<uint8_t>& out);
// The code after the last row: the end of the bitmap.
void FinishRleCodes(std::vector<uint8_t>& out);

// One channel scaled to its field of a bit-field pixel.
uint32_t PackChannel(uint8_t value, uint32_t mask, uint32_t shift, uint32_t max);

}  // namespace bmp
