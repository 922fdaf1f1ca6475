// What the tests of the three formats share: file bytes, pictures as RGBA rows with their
// comparison, libpng as an independent decoder, and each plug-in loaded once per test program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/HostEngine.h"
#include "plugins/framework/MemoryImage.h"

namespace plugintest {

struct Rgba {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // 4 bytes per pixel, rows top first
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Decoded with libpng, reduced to 8 bits per channel; none when the file cannot be read.
std::optional<Rgba> DecodePngToRgba(const std::string& path);

// The colours the host shows for an image: bitmap pixels black or white, indices by the
// palette, alpha 255 unless the image has a fourth plane (RGB) or a second one (grey).
Rgba Colours(const host::Image& image);
// The same for the in-memory host of the format cores, whose bitmap rows are packed and
// shown through the palette.
Rgba Colours(const plugin::MemoryImage& image);

// Index of the first pixel whose red, green or blue differ by more than tolerance, compared
// where `reference` is not fully transparent; -1 if none, 0 when the sizes differ.
int64_t FirstColourDifference(const Rgba& got, const Rgba& reference, int tolerance = 0);

// What ImageMagick (its TGA reader for .tga files, rows put upright) and Pillow read from a file,
// as RGBA rows;
// none when the program is not installed, refuses the file or gives another size.
bool ImageMagickInstalled();
bool PillowInstalled();
std::optional<Rgba> ReadFileWithImageMagick(const std::string& path, int width, int height);
std::optional<Rgba> ReadFileWithPillow(const std::string& path, int width, int height);

// The files of a decoder's regressions folder (inputs it once got wrong or failed on), sorted;
// a name starting "refused-" must be refused, every other must read.
std::vector<std::string> RegressionFiles(const std::string& folder);
bool MustBeRefused(const std::string& path);

// build/plugins/<name>.so, loaded at the first call.
host::Plugin& LoadedPlugin(const std::string& name);

}  // namespace plugintest
