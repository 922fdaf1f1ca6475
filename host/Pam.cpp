#include "host/Pam.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace host {

namespace {

struct PamHeader {
    long width = -1, height = -1, depth = -1, maxval = -1;
    std::string tupleType;
};

bool ReadHeader(std::istream& in, PamHeader* header, std::string* error) {
    std::string line;
    if (!std::getline(in, line) || line != "P7") {
        *error = "not a PAM file (no P7 signature)";
        return false;
    }
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        if (!(fields >> key) || key[0] == '#') continue;
        if (key == "ENDHDR") return true;
        bool ok = key == "WIDTH"      ? bool(fields >> header->width)
                  : key == "HEIGHT"   ? bool(fields >> header->height)
                  : key == "DEPTH"    ? bool(fields >> header->depth)
                  : key == "MAXVAL"   ? bool(fields >> header->maxval)
                  : key == "TUPLTYPE" ? bool(fields >> header->tupleType)
                                      : true;
        if (!ok) {
            *error = "PAM header line not understood: " + line;
            return false;
        }
    }
    *error = "PAM header has no ENDHDR";
    return false;
}

bool Describe(const PamHeader& header, Image* image, std::string* error) {
    if (header.width < 1 || header.height < 1 || header.depth < 1 || header.depth > 4 || header.maxval < 1 ||
        header.maxval > 65535 || header.width > (1L << 24) || header.height > (1L << 24)) {
        *error = "PAM header has missing or impossible WIDTH, HEIGHT, DEPTH or MAXVAL";
        return false;
    }
    image->rows = SInt32(header.height);
    image->columns = SInt32(header.width);
    image->planeCount = SInt16(header.depth);
    bool bitmap = header.tupleType == "BLACKANDWHITE" && header.depth == 1 && header.maxval == 1;
    image->depth = bitmap ? 1 : header.maxval > 255 ? 16 : 8;
    image->mode = bitmap ? kModeBitmap : header.depth <= 2 ? kModeGrayscale : kModeRGB;
    if (image->depth == 16) image->mode = image->mode == kModeGrayscale ? kModeGray16 : kModeRGB48;
    image->alphaPlane = (header.depth == 2 || header.depth == 4) ? SInt32(header.depth - 1) : 0;
    if (!ImageGeometryAcceptable(*image)) {
        *error = "PAM image too large";
        return false;
    }
    return true;
}

// Scales a sample of `maxval` to the full range of the image's depth.
UInt32 Scale(UInt32 value, long maxval, int depth) {
    UInt32 full = depth == 16 ? 65535 : depth == 8 ? 255 : 1;
    if (value > UInt32(maxval)) value = UInt32(maxval);
    return UInt32((UInt64(value) * full + UInt64(maxval) / 2) / UInt64(maxval));
}

bool ReadSamples(std::istream& in, const PamHeader& header, Image* image, std::string* error) {
    if (!image->allocate()) {
        *error = "not enough memory for the image";
        return false;
    }
    const char* shortFile = "PAM file ends before its last row";
    // Full-range 8-bit samples are the image's own layout: read straight into it.
    if (header.maxval == 255) {
        if (!in.read(reinterpret_cast<char*>(image->pixels.data()), std::streamsize(image->byteCount())))
            return *error = shortFile, false;
        return true;
    }
    int sampleBytes = header.maxval > 255 ? 2 : 1;
    std::vector<UInt8> row(std::size_t(header.width) * std::size_t(header.depth) * sampleBytes);
    for (SInt32 y = 0; y < image->rows; ++y) {
        if (!in.read(reinterpret_cast<char*>(row.data()), std::streamsize(row.size())))
            return *error = shortFile, false;
        for (SInt32 x = 0; x < image->columns; ++x)
            for (int p = 0; p < header.depth; ++p) {
                std::size_t at = (std::size_t(x) * header.depth + p) * sampleBytes;
                UInt32 value = sampleBytes == 2 ? UInt32(row[at] << 8 | row[at + 1]) : row[at];
                if (image->depth == 1)
                    image->setSample(p, y, x, value ? 0 : 1);  // PAM: 1 is white
                else
                    image->setSample(p, y, x, Scale(value, header.maxval, image->depth));
            }
    }
    return true;
}

// The planes a PAM dump takes, in PAM order, and its tuple type.
struct DumpLayout {
    std::vector<int> planes;
    std::string tupleType;
    bool expandPalette = false;
};

DumpLayout LayoutFor(const Image& image) {
    if (image.mode == kModeBitmap) return {{0}, "BLACKANDWHITE"};
    if (image.mode == kModeIndexed) return {{0}, image.transparentIndex < 256 ? "RGB_ALPHA" : "RGB", true};
    bool grey = image.mode == kModeGrayscale || image.planeCount < 3;
    int colours = grey ? 1 : 3;
    int alpha = image.alphaPlane > 0 ? image.alphaPlane : image.planeCount > colours ? colours : -1;
    DumpLayout layout{grey ? std::vector<int>{0} : std::vector<int>{0, 1, 2}, grey ? "GRAYSCALE" : "RGB"};
    if (alpha >= colours && alpha < image.planeCount) {
        layout.planes.push_back(alpha);
        layout.tupleType += "_ALPHA";
    }
    return layout;
}

// True when the dump's rows are the image's rows byte for byte: 8-bit samples of every plane
// in the image's order.
bool SameRows(const Image& image, const DumpLayout& layout) {
    if (image.depth != 8 || layout.expandPalette || int(layout.planes.size()) != image.planeCount) return false;
    for (std::size_t k = 0; k < layout.planes.size(); ++k)
        if (layout.planes[k] != int(k)) return false;
    return true;
}

// One row of the dump in `out` (sized for it), for the layouts that differ from the image's.
void DumpRow(const Image& image, const DumpLayout& layout, SInt32 y, UInt8* out) {
    const UInt8* row = image.row(y);
    const std::size_t pixelBytes = image.pixelBytes();
    if (layout.expandPalette) {
        for (SInt32 x = 0; x < image.columns; ++x, row += pixelBytes) {
            UInt8 index = row[0];
            *out++ = image.lutRed[index];
            *out++ = image.lutGreen[index];
            *out++ = image.lutBlue[index];
            if (image.transparentIndex < 256) *out++ = index == image.transparentIndex ? 0 : 255;
        }
        return;
    }
    const int sampleBytes = image.bytesPerSample();
    for (SInt32 x = 0; x < image.columns; ++x, row += pixelBytes)
        for (int plane : layout.planes) {
            const UInt8* at = row + std::size_t(plane) * sampleBytes;
            if (image.depth == 1) {
                *out++ = *at ? 0 : 1;  // PAM: 1 is white
            } else if (sampleBytes == 2) {
                UInt16 value;
                std::memcpy(&value, at, 2);
                *out++ = UInt8(value >> 8);
                *out++ = UInt8(value);
            } else {
                *out++ = *at;
            }
        }
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    auto* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= std::size_t(n);
    }
    return true;
}

}  // namespace

bool ReadPam(const std::string& path, Image* image, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    PamHeader header;
    *image = Image{};
    return ReadHeader(in, &header, error) && Describe(header, image, error) && ReadSamples(in, header, image, error);
}

bool WritePam(int fd, const Image& image) {
    DumpLayout layout = LayoutFor(image);
    std::size_t depth = layout.expandPalette ? layout.tupleType.size() == 3 ? 3 : 4 : layout.planes.size();
    UInt32 maxval = image.depth == 16 ? 65535 : image.depth == 1 ? 1 : 255;
    std::ostringstream header;
    header << "P7\nWIDTH " << image.columns << "\nHEIGHT " << image.rows << "\nDEPTH " << depth << "\nMAXVAL " << maxval
           << "\nTUPLTYPE " << layout.tupleType << "\nENDHDR\n";
    if (!WriteAll(fd, header.str().data(), header.str().size())) return false;
    if (SameRows(image, layout)) return WriteAll(fd, image.pixels.data(), image.byteCount());
    // Other layouts go through a batch of converted rows of about 256 KiB.
    const std::size_t rowBytes = std::size_t(image.columns) * depth * (image.depth == 16 ? 2 : 1);
    const std::size_t batchRows =
        std::clamp<std::size_t>((std::size_t(1) << 18) / rowBytes, 1, std::size_t(image.rows));
    std::vector<UInt8> batch(batchRows * rowBytes);
    for (SInt32 y = 0; y < image.rows;) {
        std::size_t n = 0;
        for (; n < batchRows && y < image.rows; ++n, ++y) DumpRow(image, layout, y, batch.data() + n * rowBytes);
        if (!WriteAll(fd, batch.data(), n * rowBytes)) return false;
    }
    return true;
}

bool WritePam(const std::string& path, const Image& image, std::string* error) {
    errno = 0;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool written = fd >= 0 && WritePam(fd, image);
    if (fd >= 0 && close(fd) != 0) written = false;
    if (!written) *error = "cannot write " + path + (errno ? std::string(": ") + std::strerror(errno) : "");
    return written;
}

}  // namespace host
