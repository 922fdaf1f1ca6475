// Shared helpers of the PNG tests: files made chunk by chunk, chunks and image data read back,
// libpng as the independent decoder, and the plug-in loaded into the host engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/HostEngine.h"
#include "tests/plugins/PluginTestSupport.h"

namespace png::test {

using Bytes = std::vector<uint8_t>;

using plugintest::ReadFileBytes;
using plugintest::WriteFileBytes;
std::string SuitePath(const std::string& name);

// A file made of chunks; each gets its length and CRC unless told otherwise.
class PngBuilder {
public:
    PngBuilder();  // starts with the signature
    PngBuilder& chunk(const char (&type)[5], const Bytes& data);
    // A chunk with a CRC that does not match.
    PngBuilder& badCrcChunk(const char (&type)[5], const Bytes& data);
    PngBuilder& ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, uint8_t interlace = 0);
    // Raw rows (filter byte first) deflated into one IDAT, or split into pieces of `split` bytes.
    PngBuilder& idat(const Bytes& rows, size_t split = 0);
    PngBuilder& iend();
    PngBuilder& raw(const Bytes& bytes);
    Bytes bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

Bytes Deflate(const Bytes& data);
Bytes BigEndian(uint32_t value);

struct Chunk {
    std::string type;
    Bytes data;
};

// The chunks of a file in order; empty when the signature is wrong.
std::vector<Chunk> ReadChunks(const Bytes& file);
// The image data of all IDAT chunks, inflated.
Bytes InflateImageData(const std::vector<Chunk>& chunks);

// What libpng decodes: samples unpacked to one per value but not scaled, palette kept.
struct Reference {
    uint32_t width = 0, height = 0;
    int colourType = 0, bitDepth = 0, channels = 0;
    std::vector<uint16_t> samples;    // row by row, pixel by pixel, channel by channel
    std::vector<uint8_t> palette;     // red, green, blue per entry
    std::vector<uint8_t> alphas;      // tRNS entries of an indexed image
    std::vector<uint16_t> colourKey;  // the tRNS colour key of a grey (1 sample) or RGB (3) image
    uint16_t sample(uint32_t y, uint32_t x, int c) const { return samples[(size_t(y) * width + x) * channels + c]; }
};

std::optional<Reference> DecodeWithLibpng(const std::string& path);

// The plug-in under test, loaded once per test program.
inline host::Plugin& PngPlugin() {
    return plugintest::LoadedPlugin("png-format");
}

// A host image of the given kind filled with varied samples (every value of a small range for
// indices and bitmaps).
struct ImageKind {
    const char* name;
    UInt16 mode;
    SInt16 depth, planes;
    SInt32 alphaPlane;
    UInt32 transparentIndex;
};
host::Image MakeImage(const ImageKind& kind, SInt32 columns, SInt32 rows);

host::DescriptorEntry Enum(const char (&key)[5], const char (&value)[5]);

// The options step with recorded parameters in silent play, then the save.
OSErr SavePng(host::HostEngine& engine, host::Document& document, const host::Descriptor& params,
              const std::string& path);

// The filter byte of every row of the image data, pass rows included, for the IHDR given.
std::vector<uint8_t> FilterBytes(const Bytes& file);

}  // namespace png::test
