// Helpers of the BMP tests: files, an independent PNG decoder and host images as RGBA.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugins/bmp-format/BmpMemoryHost.h"

namespace bmp::test {

struct Rgba {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // 4 bytes per pixel, rows top first
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
// Decoded with libpng, reduced to 8 bits per channel; none when the file cannot be read.
std::optional<Rgba> DecodePng(const std::string& path);
// The colours the host shows for an image (alpha 255 unless the image has a fourth plane).
Rgba ToRgba(const HostImage& image);
// Index of the first pixel whose red, green or blue differ by more than tolerance; -1 if none.
// Pixels transparent in both images have no colour to compare.
int64_t FirstColourDifference(const Rgba& a, const Rgba& b, int tolerance = 0);

std::string SuitePath(const std::string& relative);

// Other programs' readings of a BMP file, as RGBA rows top first (alpha 255 from Pillow);
// none when the program fails or refuses the file.
bool ImageMagickPresent();
std::optional<Rgba> ReadWithImageMagick(const std::vector<uint8_t>& file, int width, int height);
bool PillowPresent();
std::optional<Rgba> ReadWithPillow(const std::vector<uint8_t>& file, int width, int height);

}  // namespace bmp::test
