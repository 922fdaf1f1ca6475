// Writing a PNG file: the host's image mode as a colour type and depth, the chunks before the
// image data, the rows fetched from the host, filtered and deflated into one IDAT chunk (Adam7
// pass by pass when interlaced), and the closing of the file. The caller owns the file and
// the document record; buffers come from the host.
#pragma once

#include <cstdint>

#include "plugins/framework/HostImage.h"
#include "plugins/framework/StreamIo.h"
#include "plugins/png-format/PngFormat.h"

namespace png {

// The file's description of the host's image into the record; false with
// errFormatUnsupported in g.result for an image the format cannot hold.
bool DescribeForWriting(PngGlobals& g, PngDocumentRecord& record, const plugin::ImageDescription& image,
                        const PngHostExtras& extras);

// Writes everything before the image data and sets up the transfer of the first rows.
void WriteBegin(PngGlobals& g, PngDocumentRecord& record, plugin::ImageDescription& image, const PngHostExtras& extras,
                plugin::ByteStream& stream);

// Fetches, filters and compresses every row; the first error stays in g.result.
void WriteRows(PngGlobals& g, PngDocumentRecord& record, plugin::ImageDescription& image, plugin::HostCalls& host,
               plugin::ByteStream& stream);

// Releases what the write holds; with the stream, completes the IDAT chunk and writes IEND.
void WriteEnd(PngGlobals& g, const PngHostExtras& extras, plugin::ByteStream* stream);

// The size estimate both bounds of the host take.
int32_t EstimateSize(PngGlobals& g, PngDocumentRecord& record, const plugin::ImageDescription& image,
                     const PngHostExtras& extras);

// Pixels per metre from 16.16 pixels per inch, rounded and clamped.
uint32_t PixelsPerMetreFromResolution(uint32_t resolution);

}  // namespace png
