// Reading a BMP file: the palette and image description for the host, then the rows in
// chunks. The caller owns the file, the document record and the two row buffers.
#pragma once

#include <cstdint>

#include "plugins/bmp-format/BmpFormat.h"
#include "plugins/framework/ByteSource.h"
#include "plugins/framework/HostImage.h"
#include "plugins/framework/StreamIo.h"

namespace bmp {

// Reads the palette and describes the image to the host; fills the globals' row sizes, chunk
// size, row order and channel shifts. Returns the first error; nothing is allocated.
int16_t DescribeImage(BmpGlobals& g, BmpDocumentRecord& record, plugin::StreamIo& io, plugin::ImageDescription& image);

// Moves to the pixel data and resets the row counters, once the buffers are in place.
void StartReadingRows(BmpGlobals& g, const BmpDocumentRecord& record, plugin::StreamIo& io);

// Decodes every row, chunk by chunk, exchanging each chunk with the host; stops at the first
// error, which stays in the globals' result code.
void ReadRows(BmpGlobals& g, const BmpDocumentRecord& record, plugin::StreamIo& io, plugin::ImageDescription& image,
              plugin::HostCalls& host);

// Decodes the next row in file order into one buffer row of bufferRowBytes bytes; run-length
// codes come from `codes`, the rows of the other encodings straight from `io`.
void DecodeRow(BmpGlobals& g, const BmpDocumentRecord& record, plugin::StreamIo& io, plugin::ByteSource& codes,
               uint8_t* bufferRow);

// Rows of one chunk: at most 1 MiB, at least one row.
int16_t RowsPerChunk(int32_t height, int32_t rowBytes);

// 16.16 dots per inch from pixels per metre, and back (rounded).
uint32_t PelsPerMeterToResolution(int32_t pelsPerMeter);
int32_t ResolutionToPelsPerMeter(uint32_t resolution);
uint32_t RoundResolution(uint32_t resolution);

}  // namespace bmp
