// A host that keeps the whole image in memory: the in-process driver of the reader and writer
// for the fuzz target, the tests and the benchmarks. It runs the same steps, in the same order,
// as the plug-in's selectors do for the real host.
#pragma once

#include <cstdint>
#include <vector>

#include "plugins/framework/MemoryImage.h"
#include "plugins/targa-format/TgaFormat.h"

namespace tga {

using HostImage = plugin::MemoryImage;

struct DecodeResult {
    int16_t result = 0;
    HostImage image;
    TgaDocumentRecord record{};
    std::vector<uint8_t> developerData;
};

// Reads a whole file; the image is valid when result is 0. Without keepPixels the rows are
// decoded and dropped (the fuzz target: no memory for images the file cannot fill).
DecodeResult DecodeTga(const std::vector<uint8_t>& file, uint16_t acceptedModes = 0x0F, bool keepPixels = true);

// The options as the options step leaves them; depth 0 takes the depth from the planes.
struct WriteOptions {
    uint8_t depth = 0;
    bool compress = false;
};

struct EncodeResult {
    int16_t result = 0;
    std::vector<uint8_t> file;
    TgaDocumentRecord record{};
    int32_t sizeEstimate = 0;
};

// Writes a whole file with the given options and document data.
EncodeResult EncodeTga(const HostImage& image, const WriteOptions& options,
                       const std::vector<uint8_t>& developerData = {});

}  // namespace tga
