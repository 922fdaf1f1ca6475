// A host that keeps the whole image in memory: the in-process driver of the reader and writer
// for the fuzz target, the tests and the benchmarks. It runs the same steps, in the same order,
// as the plug-in's selectors do for the real host.
#pragma once

#include <cstdint>
#include <vector>

#include "plugins/bmp-format/BmpFormat.h"
#include "plugins/framework/MemoryImage.h"

namespace bmp {

using HostImage = plugin::MemoryImage;

struct DecodeResult {
    int16_t result = 0;
    HostImage image;
    BmpDocumentRecord record{};
};

// Reads a whole file; the image is valid when result is 0. Without keepPixels the rows are
// decoded and dropped (the fuzz target: no memory for images the file cannot fill).
DecodeResult DecodeBmp(const std::vector<uint8_t>& file, uint16_t acceptedModes = 0x0F, bool keepPixels = true);

// The options as the options step stores them.
struct WriteOptions {
    uint32_t layout = kLayout24;
    bool compress = false;
    bool os2 = false;
    bool topDown = false;
};

struct EncodeResult {
    int16_t result = 0;
    std::vector<uint8_t> file;
    BmpDocumentRecord record{};
    int32_t sizeEstimate = 0;
};

// Writes a whole file with the given options.
EncodeResult EncodeBmp(const HostImage& image, const WriteOptions& options);

}  // namespace bmp
