// Reading a PNG file: the chunks up to the first image data, the description of the image for
// the host, then every row inflated, reconstructed, expanded to the host's samples and handed
// over. The caller owns the file and the document record; buffers come from the host.
#pragma once

#include <cstdint>
#include <functional>

#include "plugins/framework/HostImage.h"
#include "plugins/framework/StreamIo.h"
#include "plugins/png-format/PngFormat.h"

namespace png {

// Asked when the file carries an mkTS chunk; false declines the file.
using NoticeConfirm = std::function<bool()>;

// Reads up to the first image data, describes the image (the profile and transparent entry in
// `extras`) and starts inflating. On error nothing stays allocated.
void ReadBegin(PngGlobals& g, PngDocumentRecord& record, plugin::ImageDescription& image, PngHostExtras& extras,
               plugin::ByteStream& stream, const NoticeConfirm& confirmNotice);

// Decodes every row and exchanges them with the host; the first error stays in g.result.
void ReadRows(PngGlobals& g, PngDocumentRecord& record, plugin::ImageDescription& image, plugin::HostCalls& host,
              plugin::ByteStream& stream);

// Releases what the read still holds, the copyright notice (g.noticeText) included.
void ReadEnd(PngGlobals& g, const PngHostExtras& extras);

// Undoes one row filter in place: row and prior start with their filter byte, then `bytes`
// bytes. Answers the filter type, None for types the format does not define.
uint8_t ReconstructRow(uint8_t* row, const uint8_t* prior, int32_t bytes, int32_t bytesPerPixel);

// 16.16 pixels per inch from pixels per metre, rounded and clamped.
uint32_t ResolutionFromPixelsPerMetre(uint32_t pixelsPerMetre);

}  // namespace png
