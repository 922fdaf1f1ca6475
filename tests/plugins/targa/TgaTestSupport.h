// Helpers of the Targa tests beside the shared ones: the test files, netpbm's tgatoppm as an
// independent decoder, and files built field by field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugins/targa-format/TgaMemoryHost.h"
#include "tests/plugins/PluginTestSupport.h"

namespace tga::test {

using plugintest::Colours;
using plugintest::DecodePngToRgba;
using plugintest::FirstColourDifference;
using plugintest::ReadFileBytes;
using plugintest::Rgba;
using plugintest::WriteFileBytes;

std::string SuitePath(const std::string& relative);

// Decoded by netpbm's tgatoppm (alpha 255); none when it fails.
std::optional<Rgba> DecodeWithNetpbm(const std::string& path);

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
