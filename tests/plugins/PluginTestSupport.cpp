/*
 * Gives plug-in tests one picture form, RGBA bytes with rows top first, built from PNG files, host
 * images and in-memory images, and compares two such pictures channel by channel. The two Colours
 * overloads share ColoursOf and differ only in how one sample is fetched and which palette is
 * used. Plug-ins are cached in a function-static map for the life of the program. Regression files
 * are listed from a folder, and ImageMagick or Pillow are read through a shell pipe as independent
 * decoders.
 */
#include "tests/plugins/PluginTestSupport.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>

namespace plugintest {

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, because both iterators are then at end.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The temporary stream is closed at the end of this statement. Write errors are not reported.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::optional<Rgba> DecodePngToRgba(const std::string& path) {
    // The deleter closes the file on every return, including the error path below.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Rgba out;
    std::vector<png_bytep> rows;
    // libpng reports errors by longjmp back to this point. The read structs are freed here and the
    // file closes through its deleter.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    // These transforms expand palettes and low-bit grey, cut 16-bit samples to 8 bits, turn grey
    // into RGB and add an opaque alpha where none exists. Every image therefore arrives as 4 bytes
    // per pixel.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Applies the transforms above, so the sizes read next describe the transformed rows.
    // Interlace handling lets png_read_image assemble all passes.
    png_read_update_info(png, info);
    out.width = int32_t(png_get_image_width(png, info));
    out.height = int32_t(png_get_image_height(png, info));
    out.pixels.resize(size_t(out.width) * size_t(out.height) * 4);
    // Each row pointer aims into out.pixels, so libpng decodes straight into the result, top row
    // first.
    for (int32_t y = 0; y < out.height; ++y) rows.push_back(out.pixels.data() + size_t(y) * size_t(out.width) * 4);
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

namespace {

// One pixel's colour from its first sample (the index or grey level), the palette and, for
// RGB, the other planes.
struct PixelSource {
    // mode selects the RGB, grey or palette path. planeCount decides whether a last plane supplies
    // alpha.
    uint16_t mode;
    int32_t planeCount;
    // Palette tables are indexed by the first sample.
    const uint8_t* lutRed;
    const uint8_t* lutGreen;
    const uint8_t* lutBlue;
};

// sample(plane, y, x) yields one byte, and each pixel appends four. For example, grey with two
// planes, s0 = 100 and plane 1 = 50, gives {100, 100, 100, 50}. Any other mode goes through the
// palette with alpha 255.
template <typename Sample>
Rgba ColoursOf(const PixelSource& p, int32_t rows, int32_t columns, Sample sample) {
    Rgba out{columns, rows, {}};
    out.pixels.reserve(size_t(columns) * size_t(rows) * 4);
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < columns; ++x) {
            const uint8_t s0 = sample(0, y, x);
            if (p.mode == kModeRGB) {
                out.pixels.insert(out.pixels.end(), {s0, sample(1, y, x), sample(2, y, x),
                                                     p.planeCount > 3 ? sample(3, y, x) : uint8_t(255)});
            } else if (p.mode == kModeGrayscale) {
                out.pixels.insert(out.pixels.end(), {s0, s0, s0, p.planeCount > 1 ? sample(1, y, x) : uint8_t(255)});
            } else {
                out.pixels.insert(out.pixels.end(), {p.lutRed[s0], p.lutGreen[s0], p.lutBlue[s0], 255});
            }
        }
    }
    return out;
}

}  // namespace

Rgba Colours(const host::Image& image) {
    // The host's bitmap has white at 0 and black at 1.
    static const uint8_t kBitmapLut[256] = {255, 0};
    const bool bitmap = image.mode == kModeBitmap;
    const PixelSource source{image.mode, image.planeCount, bitmap ? kBitmapLut : image.lutRed.data(),
                             bitmap ? kBitmapLut : image.lutGreen.data(), bitmap ? kBitmapLut : image.lutBlue.data()};
    return ColoursOf(source, image.rows, image.columns,
                     [&](int plane, int32_t y, int32_t x) { return uint8_t(image.sample(plane, y, x)); });
}

Rgba Colours(const plugin::MemoryImage& image) {
    const PixelSource source{image.mode, image.planeCount, image.lutRed, image.lutGreen, image.lutBlue};
    return ColoursOf(source, image.rows, image.columns, [&](int plane, int32_t y, int32_t x) {
        // rowBytes() is the stride of one row in the pixel buffer.
        const uint8_t* row = image.pixels.data() + size_t(y) * size_t(image.rowBytes());
        // Bitmap rows pack eight pixels a byte, most significant bit first: x = 10 reads byte 1
        // shifted right by 5. The resulting 0 or 1 is then looked up in the image's palette.
        if (image.mode == kModeBitmap) return uint8_t((row[x / 8] >> (7 - x % 8)) & 1);
        return row[size_t(x) * size_t(image.planeCount) + size_t(plane)];
    });
}

int64_t FirstColourDifference(const Rgba& got, const Rgba& reference, int tolerance) {
    if (got.width != reference.width || got.height != reference.height) return 0;
    for (size_t i = 0; i < reference.pixels.size(); ++i) {
        // i | 3 is the alpha byte of the pixel holding byte i (i = 6 gives 7). Alpha bytes, and
        // every channel of a pixel whose reference alpha is 0, are skipped.
        if (i % 4 == 3 || reference.pixels[i | 3] == 0) continue;
        // With tolerance 2, 130 against 128 passes and 131 fails. Byte 9 reports pixel 2.
        if (std::abs(int(got.pixels[i]) - int(reference.pixels[i])) > tolerance) return int64_t(i / 4);
    }
    return -1;
}

host::Plugin& LoadedPlugin(const std::string& name) {
    // The map keeps each plug-in alive and at a stable address for the whole program.
    static std::map<std::string, std::unique_ptr<host::Plugin>> loaded;
    // operator[] inserts an empty entry on first use. If Load fails the entry stays empty, so a
    // later call tries again.
    std::unique_ptr<host::Plugin>& plugin = loaded[name];
    if (!plugin) {
        std::string error;
        plugin = host::Plugin::Load(std::string(ZELVAN_BINARY_DIR) + "/plugins/" + name + ".so", &error);
        if (!plugin) throw std::runtime_error(error);
    }
    return *plugin;
}

// directory_iterator throws if the folder cannot be opened. It gives no defined order, hence the
// sort.
std::vector<std::string> RegressionFiles(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

bool MustBeRefused(const std::string& path) {
    // Tests only the final file name, so a folder named "refused-..." does not count.
    return std::filesystem::path(path).filename().string().rfind("refused-", 0) == 0;
}

namespace {

std::optional<Rgba> ReadPipe(const std::string& command, int width, int height) {
    const size_t bytes = size_t(width) * size_t(height) * 4;
    // One spare byte lets output longer than expected show up. For 2×2, 16 bytes are wanted, and
    // reading 17 fails the check below.
    std::vector<uint8_t> out(bytes + 1);
    size_t got = 0;
    {
        // stderr is discarded. Leaving this scope runs pclose, which waits for the command to end.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>/dev/null").c_str(), "r"), &pclose);
        if (pipe) got = std::fread(out.data(), 1, out.size(), pipe.get());
    }
    // Too few bytes covers a missing program, a refused file or a smaller picture.
    if (got != bytes) return std::nullopt;
    out.resize(bytes);
    return Rgba{width, height, std::move(out)};
}

}  // namespace

bool ImageMagickInstalled() {
    // Only checks that the program exists at this fixed path.
    return std::filesystem::exists("/usr/bin/convert");
}

bool PillowInstalled() {
    // system returns 0 only when Python exits normally, that is, when the import succeeded.
    return std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
}

std::optional<Rgba> ReadFileWithImageMagick(const std::string& path, int width, int height) {
    // ImageMagick 6 hands Targa rows over in the file's order; -auto-orient puts them upright.
    const bool targa = std::filesystem::path(path).extension() == ".tga";
    // "-depth 8 rgba:-" writes raw 8-bit RGBA to standard output. The "tga:" prefix forces the TGA
    // reader.
    return ReadPipe("/usr/bin/convert " + std::string(targa ? "tga:'" : "'") + path + "' -auto-orient -depth 8 rgba:-",
                    width, height);
}

std::optional<Rgba> ReadFileWithPillow(const std::string& path, int width, int height) {
    // The path reaches the script as sys.argv[1]. Pillow converts to RGBA and writes the raw bytes
    // to standard output.
    return ReadPipe(
        "/usr/bin/python3 -c 'import sys; from PIL import Image; "
        "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert(\"RGBA\").tobytes())' '" +
            path + "'",
        width, height);
}

}  // namespace plugintest
