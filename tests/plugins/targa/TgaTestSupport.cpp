/*
 * Gives the Targa tests three helpers: paths into the shared test data, an independent decode
 * through netpbm's tgatoppm read from a pipe, and Targa files assembled byte by byte. TgaBytes
 * appends little-endian fields: u32 is two u16 calls and u16 is two u8 calls, so every multi-byte
 * field goes out low byte first. Header writes the 18 header bytes in the format's field order.
 * footer appends the two offsets, the signature, the dot and a closing zero byte.
 */
#include "tests/plugins/targa/TgaTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tga::test {

std::string SuitePath(const std::string& relative) {
    return std::string(ZELVAN_TESTDATA_DIR) + "/tga/" + relative;
}

// Reads a binary PPM (P6, maxval up to 255, scaled to 255 with rounding) from a pipe.
std::optional<Rgba> DecodeWithNetpbm(const std::string& path) {
    // Standard error is discarded, so a failing decode shows up only as missing or short output on
    // the pipe.
    const std::string command = "tgatoppm '" + path + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    if (!pipe) return std::nullopt;
    int width = 0, height = 0, maxval = 0;
    // The spaces in the format match any run of whitespace between the fields. A maxval outside 1
    // to 255 is refused, which also rules out rasters with two-byte samples.
    if (std::fscanf(pipe.get(), "P6 %d %d %d", &width, &height, &maxval) != 3 || maxval < 1 || maxval > 255) {
        return std::nullopt;
    }
    // Consumes the single whitespace byte that separates maxval from the raster, so the read below
    // starts at the first sample.
    std::fgetc(pipe.get());
    Rgba out{width, height, {}};
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    // A raster shorter than width times height times 3 bytes, for example from truncated output,
    // counts as a failed decode.
    if (std::fread(rgb.data(), 1, rgb.size(), pipe.get()) != rgb.size()) return std::nullopt;
    // Rounds to the nearest value out of 255. For example, maxval 31 and v 16 give (4080 + 15) /
    // 31 = 132.
    const auto scaled = [maxval](uint8_t v) { return uint8_t((v * 255 + maxval / 2) / maxval); };
    for (size_t i = 0; i < rgb.size(); i += 3) {
        out.pixels.insert(out.pixels.end(), {scaled(rgb[i]), scaled(rgb[i + 1]), scaled(rgb[i + 2]), 255});
    }
    return out;
}

TgaBytes& TgaBytes::u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
}
TgaBytes& TgaBytes::u16(uint16_t v) {
    // Low byte first: 0x1234 becomes 0x34, then 0x12.
    return u8(uint8_t(v)).u8(uint8_t(v >> 8));
}
TgaBytes& TgaBytes::u32(uint32_t v) {
    return u16(uint16_t(v)).u16(uint16_t(v >> 16));
}
TgaBytes& TgaBytes::raw(std::initializer_list<uint8_t> v) {
    bytes.insert(bytes.end(), v);
    return *this;
}
TgaBytes& TgaBytes::footer(uint32_t extensionOffset, uint32_t developerOffset, char dot) {
    u32(extensionOffset).u32(developerOffset);
    // The string's 16 characters are written without a terminator. The dot and the zero byte
    // follow, for 26 footer bytes in all.
    for (const char c : std::string("TRUEVISION-XFILE")) u8(uint8_t(c));
    return u8(uint8_t(dot)).u8(0);
}

TgaBytes Header(uint8_t imageType, uint16_t width, uint16_t height, uint8_t depth, uint8_t descriptor,
                uint8_t colourMapType, uint16_t mapFirst, uint16_t mapLength, uint8_t mapEntrySize, uint8_t idLength) {
    TgaBytes t;
    // Field order of the header: ID length, colour map type, image type, then the first map entry,
    // the map length and the entry size.
    t.u8(idLength).u8(colourMapType).u8(imageType).u16(mapFirst).u16(mapLength).u8(mapEntrySize);
    // The x and y origins are both 0. The descriptor byte ends the 18 bytes.
    t.u16(0).u16(0).u16(width).u16(height).u8(depth).u8(descriptor);
    return t;
}

}  // namespace tga::test
