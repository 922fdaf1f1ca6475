// Helpers of the Targa tests: files, independent decoders (libpng, netpbm's tgatoppm) and
// images as RGBA.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/Image.h"
#include "plugins/targa-format/TgaMemoryHost.h"

namespace tga::test {

struct Rgba {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // 4 bytes per pixel, rows top first
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::string SuitePath(const std::string& relative);

// Decoded with libpng, reduced to 8 bits per channel; none when the file cannot be read.
std::optional<Rgba> DecodePng(const std::string& path);
// Decoded by netpbm's tgatoppm (alpha 255); none when it fails.
std::optional<Rgba> DecodeWithNetpbm(const std::string& path);

// The colours an image shows (alpha 255 unless it has a fourth plane).
Rgba Colours(const HostImage& image);
Rgba Colours(const host::Image& image);

// Index of the first pixel whose red, green or blue differ by more than tolerance, compared
// where `reference` is not fully transparent; -1 if none, 0 when the sizes differ.
int64_t FirstColourDifference(const Rgba& got, const Rgba& reference, int tolerance = 0);

// A little-endian Targa file built field by field.
struct TgaBytes {
    std::vector<uint8_t> bytes;
    TgaBytes& u8(uint8_t v);
    TgaBytes& u16(uint16_t v);
    TgaBytes& u32(uint32_t v);
    TgaBytes& raw(std::initializer_list<uint8_t> v);
    TgaBytes& footer(uint32_t extensionOffset, uint32_t developerOffset, char dot = '.');
};

// An 18-byte header.
TgaBytes Header(uint8_t imageType, uint16_t width, uint16_t height, uint8_t depth, uint8_t descriptor = 0,
                uint8_t colourMapType = 0, uint16_t mapFirst = 0, uint16_t mapLength = 0, uint8_t mapEntrySize = 0,
                uint8_t idLength = 0);

}  // namespace tga::test
