#include "host/Pam.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace host {

namespace {

struct PamHeader {
    long width = -1, height = -1, depth = -1, maxval = -1;
    std::string tupleType;
};

bool ReadHeader(std::istream& in, PamHeader* header, std::string* error)
{
    std::string line;
    if (!std::getline(in, line) || line != "P7") {
        *error = "not a PAM file (no P7 signature)";
        return false;
    }
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        if (!(fields >> key) || key[0] == '#')
            continue;
        if (key == "ENDHDR")
            return true;
        bool ok = key == "WIDTH"    ? bool(fields >> header->width)
                  : key == "HEIGHT" ? bool(fields >> header->height)
                  : key == "DEPTH"  ? bool(fields >> header->depth)
                  : key == "MAXVAL" ? bool(fields >> header->maxval)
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

bool Describe(const PamHeader& header, Image* image, std::string* error)
{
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
    if (image->depth == 16)
        image->mode = image->mode == kModeGrayscale ? kModeGray16 : kModeRGB48;
    image->alphaPlane = (header.depth == 2 || header.depth == 4) ? SInt32(header.depth - 1) : 0;
    if (!ImageGeometryAcceptable(*image)) {
        *error = "PAM image too large";
        return false;
    }
    return true;
}

// Scales a sample of `maxval` to the full range of the image's depth.
UInt32 Scale(UInt32 value, long maxval, int depth)
{
    UInt32 full = depth == 16 ? 65535 : depth == 8 ? 255 : 1;
    if (value > UInt32(maxval))
        value = UInt32(maxval);
    return UInt32((UInt64(value) * full + UInt64(maxval) / 2) / UInt64(maxval));
}

// Splits one row of full-range 8-bit samples into the planes, the common case.
void TakeRow8(const std::vector<UInt8>& row, SInt32 y, Image* image)
{
    const std::size_t columns = std::size_t(image->columns);
    const std::size_t stride = std::size_t(image->planeCount);
    for (std::size_t k = 0; k < stride; ++k) {
        UInt8* plane = image->planes[k].data() + std::size_t(y) * columns;
        const UInt8* at = row.data() + k;
        for (std::size_t x = 0; x < columns; ++x, at += stride)
            plane[x] = *at;
    }
}

bool ReadSamples(std::istream& in, const PamHeader& header, Image* image, std::string* error)
{
    if (!image->allocate()) {
        *error = "not enough memory for the image";
        return false;
    }
    int sampleBytes = header.maxval > 255 ? 2 : 1;
    std::vector<UInt8> row(std::size_t(header.width) * std::size_t(header.depth) * sampleBytes);
    for (SInt32 y = 0; y < image->rows; ++y) {
        if (!in.read(reinterpret_cast<char*>(row.data()), std::streamsize(row.size()))) {
            *error = "PAM file ends before its last row";
            return false;
        }
        if (header.maxval == 255) {
            TakeRow8(row, y, image);
            continue;
        }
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

DumpLayout LayoutFor(const Image& image)
{
    if (image.mode == kModeBitmap)
        return {{0}, "BLACKANDWHITE"};
    if (image.mode == kModeIndexed)
        return {{0}, image.transparentIndex < 256 ? "RGB_ALPHA" : "RGB", true};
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

void PutSample(std::vector<UInt8>* out, UInt32 value, bool wide)
{
    if (wide)
        out->push_back(UInt8(value >> 8));
    out->push_back(UInt8(value));
}

void PutPixel(const Image& image, const DumpLayout& layout, SInt32 y, SInt32 x, std::vector<UInt8>* out)
{
    bool wide = image.depth == 16;
    if (layout.expandPalette) {
        UInt32 index = image.sample(0, y, x) & 0xFF;
        out->push_back(image.lutRed[index]);
        out->push_back(image.lutGreen[index]);
        out->push_back(image.lutBlue[index]);
        if (image.transparentIndex < 256)
            out->push_back(index == image.transparentIndex ? 0 : 255);
        return;
    }
    for (int plane : layout.planes) {
        UInt32 value = image.sample(plane, y, x);
        PutSample(out, image.depth == 1 ? (value ? 0 : 1) : value, wide);
    }
}

// Interleaves one row of 8-bit planes, the common case, without per-sample calls.
void PutRow8(const Image& image, const DumpLayout& layout, SInt32 y, std::vector<UInt8>* out)
{
    const std::size_t columns = std::size_t(image.columns);
    const std::size_t stride = layout.planes.size();
    out->resize(columns * stride);
    for (std::size_t k = 0; k < stride; ++k) {
        const UInt8* plane = image.planes[std::size_t(layout.planes[k])].data() + std::size_t(y) * columns;
        UInt8* at = out->data() + k;
        for (std::size_t x = 0; x < columns; ++x, at += stride)
            *at = plane[x];
    }
}

}  // namespace

bool ReadPam(const std::string& path, Image* image, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    PamHeader header;
    *image = Image{};
    return ReadHeader(in, &header, error) && Describe(header, image, error) && ReadSamples(in, header, image, error);
}

bool WritePam(const std::string& path, const Image& image, std::string* error)
{
    DumpLayout layout = LayoutFor(image);
    std::size_t depth = layout.expandPalette ? layout.tupleType.size() == 3 ? 3 : 4 : layout.planes.size();
    UInt32 maxval = image.depth == 16 ? 65535 : image.depth == 1 ? 1 : 255;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "P7\nWIDTH " << image.columns << "\nHEIGHT " << image.rows << "\nDEPTH " << depth << "\nMAXVAL " << maxval
        << "\nTUPLTYPE " << layout.tupleType << "\nENDHDR\n";
    std::vector<UInt8> row;
    for (SInt32 y = 0; y < image.rows && out; ++y) {
        row.clear();
        if (image.depth == 8 && !layout.expandPalette)
            PutRow8(image, layout, y, &row);
        else
            for (SInt32 x = 0; x < image.columns; ++x)
                PutPixel(image, layout, y, x, &row);
        out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
    }
    if (!out.flush()) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace host
