// Writing a Targa file: the layout and size computed before writing, the header and colour
// map, the rows bottom first (converted and, with compression, run-length encoded row by row),
// the developer area and the footer. The caller owns the file, the record and the buffers.
#pragma once

#include <cstdint>

#include "plugins/framework/HostImage.h"
#include "plugins/framework/StreamIo.h"
#include "plugins/targa-format/TgaFormat.h"

namespace tga {

// The layout step: image type, pixel depth and descriptor, every part's offset and the file
// size, from the image, the options in the record and the bytes of document data the host
// supplies. An indexed image with a transparent entry (below 256) is written as 32-bit
// colour, which keeps it in every reader. Consumes a confirmed depth choice. Returns the
// first error.
int16_t LayOut(TgaGlobals& g, TgaDocumentRecord& record, plugin::ImageDescription& image, uint32_t developerDataSize,
               uint32_t transparentIndex);

// The transfer of the host's rows and the sizes of the I/O and scratch buffers.
void DescribeWriteTransfer(TgaGlobals& g, plugin::ImageDescription& image);

// Once the buffers are in place: the header and colour map, then the transfer of the bottom
// chunk of rows.
void WriteHeaders(TgaGlobals& g, const TgaDocumentRecord& record, plugin::StreamIo& io,
                  plugin::ImageDescription& image);

// Writes every row, chunk by chunk, then the developer area (when developerData is given) and
// the footer; stops at the first error, which stays in the globals' result code.
void WriteRows(TgaGlobals& g, TgaDocumentRecord& record, plugin::StreamIo& io, plugin::ImageDescription& image,
               plugin::HostCalls& host, const uint8_t* developerData, uint32_t developerDataSize);

// Run-length encodes one row of `pixels` pixels of `bpp` bytes into `out` (room for twice the
// row); answers the bytes written. Packets never leave the row.
int32_t EncodeRleRow(const uint8_t* row, int32_t pixels, int32_t bpp, uint8_t* out);

}  // namespace tga
