// Reading a Targa file: footer, developer directory, header and colour map into the image
// description for the host, then the rows in chunks. The caller owns the file, the document
// record and the buffers (sized by PlanBuffers after ReadHeaders).
#pragma once

#include <cstdint>

#include "plugins/framework/HostImage.h"
#include "plugins/framework/StreamIo.h"
#include "plugins/targa-format/TgaFormat.h"

namespace tga {

// Reads everything before the image data and describes the image to the host; fills the
// globals' row sizes and the buffer sizes reading needs. Returns the first error; nothing is
// allocated.
int16_t ReadHeaders(TgaGlobals& g, TgaDocumentRecord& record, plugin::StreamIo& io, plugin::ImageDescription& image);

// Once the buffers are in place: reads the document data into g.tagData, moves to the image
// data and describes the transfer of the first chunk.
void StartReadingRows(TgaGlobals& g, const TgaDocumentRecord& record, plugin::StreamIo& io,
                      plugin::ImageDescription& image);

// Decodes every row, chunk by chunk, exchanging each chunk with the host; stops at the first
// error, which stays in the globals' result code.
void ReadRows(TgaGlobals& g, plugin::StreamIo& io, plugin::ImageDescription& image, plugin::HostCalls& host);

}  // namespace tga
