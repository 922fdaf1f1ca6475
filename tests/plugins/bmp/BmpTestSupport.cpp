/*
 * Helpers that find the suite data and read a BMP with outside decoders, so the tests can compare
 * results. Each reader writes the bytes to a temporary in.bmp and runs a command on that file
 * through a shell pipe, with stderr discarded. Output is accepted only when it is exactly the
 * expected number of RGBA bytes (RGB for netpbm); any other length gives no image. The Present
 * checks look for each tool at a fixed path.
 */
#include "tests/plugins/bmp/BmpTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/support/TempDir.h"

namespace bmp::test {

std::string SuitePath(const std::string& relative) {
    return std::string(ZELVAN_TESTDATA_DIR) + "/" + relative;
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
    // The buffer is one byte longer than expected, so output that runs long reads bytes + 1 and is
    // refused.
    std::vector<uint8_t> out(bytes + 1);
    size_t got = 0;
    {
        // pclose waits for the command to finish. The inner block closes the pipe before dir, and
        // in.bmp with it, is removed at the end of the function.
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
    // The size is width × height × 4 bytes of 8-bit RGBA, computed in size_t so the product cannot
    // overflow int.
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

bool NetpbmPresent() {
    return std::filesystem::exists("/usr/bin/bmptopnm") && std::filesystem::exists("/usr/bin/ppmtoppm");
}

// netpbm keeps no alpha from a BMP: its colours, with every pixel opaque.
std::optional<Rgba> ReadWithNetpbm(const std::vector<uint8_t>& file, int width, int height) {
    const size_t pixels = size_t(width) * size_t(height);
    auto raw = ConvertWith("/usr/bin/bmptopnm ",
                           " | /usr/bin/ppmtoppm | /usr/bin/tail -c " + std::to_string(pixels * 3), file, pixels * 3);
    if (!raw) return std::nullopt;
    Rgba out{width, height, {}};
    for (size_t i = 0; i < pixels; ++i)
        out.pixels.insert(out.pixels.end(), {(*raw)[3 * i], (*raw)[3 * i + 1], (*raw)[3 * i + 2], 255});
    return out;
}

}  // namespace bmp::test
