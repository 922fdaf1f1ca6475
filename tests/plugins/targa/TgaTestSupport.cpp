#include "tests/plugins/targa/TgaTestSupport.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace tga::test {

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string SuitePath(const std::string& relative) {
    return std::string(ZELVAN_TESTDATA_DIR) + "/tga/" + relative;
}

std::optional<Rgba> DecodePng(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Rgba out;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out.width = int32_t(png_get_image_width(png, info));
    out.height = int32_t(png_get_image_height(png, info));
    out.pixels.resize(size_t(out.width) * size_t(out.height) * 4);
    for (int32_t y = 0; y < out.height; ++y) rows.push_back(out.pixels.data() + size_t(y) * size_t(out.width) * 4);
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

// Reads a binary PPM (P6, maxval up to 255, scaled to 255 with rounding) from a pipe.
std::optional<Rgba> DecodeWithNetpbm(const std::string& path) {
    const std::string command = "tgatoppm '" + path + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    if (!pipe) return std::nullopt;
    int width = 0, height = 0, maxval = 0;
    if (std::fscanf(pipe.get(), "P6 %d %d %d", &width, &height, &maxval) != 3 || maxval < 1 || maxval > 255) {
        return std::nullopt;
    }
    std::fgetc(pipe.get());
    Rgba out{width, height, {}};
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    if (std::fread(rgb.data(), 1, rgb.size(), pipe.get()) != rgb.size()) return std::nullopt;
    const auto scaled = [maxval](uint8_t v) { return uint8_t((v * 255 + maxval / 2) / maxval); };
    for (size_t i = 0; i < rgb.size(); i += 3) {
        out.pixels.insert(out.pixels.end(), {scaled(rgb[i]), scaled(rgb[i + 1]), scaled(rgb[i + 2]), 255});
    }
    return out;
}

namespace {

template <typename Sample>
Rgba ColoursOf(uint16_t mode, int32_t rows, int32_t columns, int32_t planes, const uint8_t* red, const uint8_t* green,
               const uint8_t* blue, Sample sample) {
    Rgba out{columns, rows, {}};
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < columns; ++x) {
            const uint8_t s0 = sample(0, y, x);
            if (mode == kModeRGB) {
                out.pixels.insert(out.pixels.end(),
                                  {s0, sample(1, y, x), sample(2, y, x), planes > 3 ? sample(3, y, x) : uint8_t(255)});
            } else if (mode == kModeGrayscale) {
                out.pixels.insert(out.pixels.end(), {s0, s0, s0, 255});
            } else {
                out.pixels.insert(out.pixels.end(), {red[s0], green[s0], blue[s0], 255});
            }
        }
    }
    return out;
}

}  // namespace

Rgba Colours(const HostImage& image) {
    return ColoursOf(image.mode, image.rows, image.columns, image.planeCount, image.lutRed, image.lutGreen,
                     image.lutBlue, [&](int p, int32_t y, int32_t x) {
                         return image.pixels[(size_t(y) * size_t(image.columns) + size_t(x)) * image.planeCount + p];
                     });
}

Rgba Colours(const host::Image& image) {
    return ColoursOf(image.mode, image.rows, image.columns, image.planeCount, image.lutRed.data(),
                     image.lutGreen.data(), image.lutBlue.data(),
                     [&](int p, int32_t y, int32_t x) { return uint8_t(image.sample(p, y, x)); });
}

int64_t FirstColourDifference(const Rgba& got, const Rgba& reference, int tolerance) {
    if (got.width != reference.width || got.height != reference.height) return 0;
    for (size_t i = 0; i < reference.pixels.size(); ++i) {
        if (i % 4 == 3 || reference.pixels[i | 3] == 0) continue;
        if (std::abs(int(got.pixels[i]) - int(reference.pixels[i])) > tolerance) return int64_t(i / 4);
    }
    return -1;
}

TgaBytes& TgaBytes::u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
}
TgaBytes& TgaBytes::u16(uint16_t v) {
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
    for (const char c : std::string("TRUEVISION-XFILE")) u8(uint8_t(c));
    return u8(uint8_t(dot)).u8(0);
}

TgaBytes Header(uint8_t imageType, uint16_t width, uint16_t height, uint8_t depth, uint8_t descriptor,
                uint8_t colourMapType, uint16_t mapFirst, uint16_t mapLength, uint8_t mapEntrySize, uint8_t idLength) {
    TgaBytes t;
    t.u8(idLength).u8(colourMapType).u8(imageType).u16(mapFirst).u16(mapLength).u8(mapEntrySize);
    t.u16(0).u16(0).u16(width).u16(height).u8(depth).u8(descriptor);
    return t;
}

}  // namespace tga::test
