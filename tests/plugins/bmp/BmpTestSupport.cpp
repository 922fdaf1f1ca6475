#include "tests/plugins/bmp/BmpTestSupport.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "tests/support/TempDir.h"

namespace bmp::test {

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string SuitePath(const std::string& relative) {
    return std::string(ZELVAN_TESTDATA_DIR) + "/" + relative;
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

Rgba ToRgba(const HostImage& image) {
    Rgba out{image.columns, image.rows, {}};
    out.pixels.reserve(size_t(image.columns) * size_t(image.rows) * 4);
    for (int32_t y = 0; y < image.rows; ++y) {
        const uint8_t* row = image.pixels.data() + size_t(y) * size_t(image.rowBytes());
        for (int32_t x = 0; x < image.columns; ++x) {
            if (image.mode == kModeRGB) {
                const uint8_t* p = row + x * image.planeCount;
                out.pixels.insert(out.pixels.end(), {p[0], p[1], p[2], image.planeCount > 3 ? p[3] : uint8_t(255)});
                continue;
            }
            const int index = image.mode == kModeBitmap ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x];
            if (image.mode == kModeGrayscale) {
                out.pixels.insert(out.pixels.end(), {uint8_t(index), uint8_t(index), uint8_t(index), 255});
            } else {
                out.pixels.insert(out.pixels.end(),
                                  {image.lutRed[index], image.lutGreen[index], image.lutBlue[index], 255});
            }
        }
    }
    return out;
}

int64_t FirstColourDifference(const Rgba& a, const Rgba& b, int tolerance) {
    if (a.width != b.width || a.height != b.height) return 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const size_t alpha = i | 3;
        if (i == alpha || (a.pixels[alpha] == 0 && b.pixels[alpha] == 0)) continue;
        if (std::abs(int(a.pixels[i]) - int(b.pixels[i])) > tolerance) return int64_t(i / 4);
    }
    return -1;
}

namespace {

// The bytes a command prints for the file, expected to be exactly `bytes` long.
std::optional<std::vector<uint8_t>> ConvertWith(const std::string& commandBefore, const std::string& commandAfter,
                                                const std::vector<uint8_t>& file, size_t bytes) {
    const testsupport::TempDir dir;
    const std::string path = dir / "in.bmp";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    const std::string command = commandBefore + path + commandAfter + " 2>/dev/null";
    std::vector<uint8_t> out(bytes + 1);
    size_t got = 0;
    {
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
        if (pipe) got = std::fread(out.data(), 1, out.size(), pipe.get());
    }
    if (got != bytes) return std::nullopt;
    out.resize(bytes);
    return out;
}

}  // namespace

bool ImageMagickPresent() {
    return std::filesystem::exists("/usr/bin/convert");
}

std::optional<Rgba> ReadWithImageMagick(const std::vector<uint8_t>& file, int width, int height) {
    const size_t bytes = size_t(width) * size_t(height) * 4;
    auto pixels = ConvertWith("/usr/bin/convert bmp:", " -depth 8 rgba:-", file, bytes);
    if (!pixels) return std::nullopt;
    return Rgba{width, height, std::move(*pixels)};
}

bool PillowPresent() {
    return std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
}

std::optional<Rgba> ReadWithPillow(const std::vector<uint8_t>& file, int width, int height) {
    const size_t bytes = size_t(width) * size_t(height) * 4;
    auto pixels = ConvertWith(
        "/usr/bin/python3 -c 'import sys; from PIL import Image; "
        "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert(\"RGBA\").tobytes())' ",
        "", file, bytes);
    if (!pixels) return std::nullopt;
    return Rgba{width, height, std::move(*pixels)};
}

}  // namespace bmp::test
