// Helpers of the BMP tests beside the shared ones: the suites' files, and other programs'
// readings of a BMP file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugins/bmp-format/BmpMemoryHost.h"
#include "tests/plugins/PluginTestSupport.h"

namespace bmp::test {

using plugintest::Colours;
using plugintest::DecodePngToRgba;
using plugintest::FirstColourDifference;
using plugintest::ReadFileBytes;
using plugintest::Rgba;

std::string SuitePath(const std::string& relative);

// Other programs' readings of a BMP file, as RGBA rows top first (alpha 255 from Pillow);
// none when the program fails or refuses the file.
bool ImageMagickPresent();
std::optional<Rgba> ReadWithImageMagick(const std::vector<uint8_t>& file, int width, int height);
bool PillowPresent();
std::optional<Rgba> ReadWithPillow(const std::vector<uint8_t>& file, int width, int height);
bool NetpbmPresent();
std::optional<Rgba> ReadWithNetpbm(const std::vector<uint8_t>& file, int width, int height);

}  // namespace bmp::test
