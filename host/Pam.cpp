/*
 * Reads any netpbm file (P1 to P7) into an Image and writes an Image back as PAM or as raw PBM,
 * PGM or PPM. On the read path, ReadHeader parses the signature and then either the short
 * PBM/PGM/PPM header or PAM's keyword lines. Describe turns that header into the image's size,
 * mode and bit depth, and ReadSamples allocates the pixels and fills them, scaling every sample to
 * the full range of 1, 8 or 16 bits. On the write path, PAM uses LayoutFor to choose the planes
 * and tuple type, and the older formats use ColoursOf. Pixels go out in one write when the rows
 * match the image's bytes, otherwise as converted rows in batches of about 256 KiB.
 */
#include "host/Pam.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace host {

namespace {

// Every numeric field starts at -1, meaning "not given"; Describe rejects any that stays below 1,
// so a PAM header that omits a key fails there.
struct PamHeader {
    long width = -1, height = -1, depth = -1, maxval = -1;
    std::string tupleType;
    char format = '7';  // the digit of the signature: 1 to 6 are PBM, PGM and PPM
};

// Plain formats store each sample as decimal text rather than as bytes.
bool IsPlain(char format) {
    return format >= '1' && format <= '3';
}

// The next number of a PBM/PGM/PPM header or plain raster, past blanks and comments; a plain
// PBM raster's digits may stand unseparated, so it reads one digit at a time.
bool ReadNumber(std::istream& in, long* value, bool oneDigit = false) {
    // Skips any run of blanks and comments; a comment runs to the end of its line.
    int c = in.get();
    for (;;) {
        if (c == '#') {
            while (c != EOF && c != '\n' && c != '\r') c = in.get();
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            c = in.get();
        } else {
            break;
        }
    }
    // Fails on end of file or any non-digit, so a damaged header or a short plain raster is
    // reported rather than read as zero.
    if (c < '0' || c > '9') return false;
    long number = c - '0';
    // Taking of digits stops once the value reaches 2^30; any digits left over are read as the
    // next number. That value already exceeds every width, height or MAXVAL that Describe accepts.
    // In one-digit mode, "101" gives 1, 0 and 1 over three calls.
    if (!oneDigit)
        while ((c = in.peek()) >= '0' && c <= '9' && number < (1L << 30)) number = number * 10 + (in.get() - '0');
    *value = number;
    return true;
}

// Fills the header from the signature digit: P3/P6 have three planes (RGB), P1/P4 are
// BLACKANDWHITE, and the rest are GRAYSCALE. PBM carries no MAXVAL, so it is set to 1.
bool ReadPnmHeader(std::istream& in, PamHeader* header, std::string* error) {
    char f = header->format;
    bool bits = f == '1' || f == '4';
    header->depth = f == '3' || f == '6' ? 3 : 1;
    header->tupleType = bits ? "BLACKANDWHITE" : header->depth == 3 ? "RGB" : "GRAYSCALE";
    if (!ReadNumber(in, &header->width) || !ReadNumber(in, &header->height) ||
        (!bits && !ReadNumber(in, &header->maxval))) {
        *error = "PBM, PGM or PPM header is damaged";
        return false;
    }
    if (bits) header->maxval = 1;
    // A plain raster needs no separator check, because ReadNumber skips blanks before each sample.
    if (IsPlain(f)) return true;
    // One blank ends the header of a raw raster; a comment there runs to the end of its line,
    // as netpbm's own reader takes it.
    int c = in.get();
    if (c == '#') {
        while (c != EOF && c != '\n' && c != '\r') c = in.get();
    }
    // Exactly one whitespace byte is consumed, so the raw raster starts right after it; in "P5\n4
    // 2\n255\n", the first sample follows the last newline.
    if (c == EOF || !std::isspace(c)) {
        *error = "PBM, PGM or PPM header is damaged";
        return false;
    }
    return true;
}

// A PAM header line; false at the end of the file or past kMaxHeaderLine bytes, which no
// header needs and which would otherwise be held whole.
constexpr std::size_t kMaxHeaderLine = 4096;

// A last line with no newline still counts when it is not empty. *error is set only for an
// over-long line, so callers can tell that case from end of file by checking whether *error is
// empty.
bool ReadHeaderLine(std::istream& in, std::string& line, std::string* error) {
    line.clear();
    for (int c = in.get(); c != '\n'; c = in.get()) {
        if (c == EOF) return !line.empty();
        if (line.size() == kMaxHeaderLine) {
            *error = "PAM header line longer than " + std::to_string(kMaxHeaderLine) + " bytes";
            return false;
        }
        line.push_back(char(c));
    }
    return true;
}

// The tuple types imagehost reads, with the planes each has; an empty type goes by DEPTH.
bool CheckTupleType(const PamHeader& header, std::string* error) {
    // An empty type passes with any DEPTH; Describe then picks grey or RGB from the plane count
    // alone.
    if (header.tupleType.empty()) return true;
    std::string base = header.tupleType;
    // The "_ALPHA" suffix adds one plane, so RGB_ALPHA needs DEPTH 4 and GRAYSCALE_ALPHA needs
    // DEPTH 2. The length test keeps a bare "_ALPHA" from being read as a suffix.
    const bool alpha = base.size() > 6 && base.compare(base.size() - 6, 6, "_ALPHA") == 0;
    if (alpha) base.resize(base.size() - 6);
    const long planes = base == "BLACKANDWHITE" || base == "GRAYSCALE" ? 1 : base == "RGB" ? 3 : 0;
    if (planes == 0) {
        *error = "PAM tuple type " + header.tupleType +
                 " is not one imagehost reads (BLACKANDWHITE, GRAYSCALE or RGB, each also with _ALPHA)";
        return false;
    }
    if (header.depth != planes + (alpha ? 1 : 0)) {
        *error = "PAM tuple type " + header.tupleType + " does not have DEPTH " + std::to_string(header.depth);
        return false;
    }
    return true;
}

bool ReadHeader(std::istream& in, PamHeader* header, std::string* error) {
    char magic[2] = {};
    if (!in.read(magic, 2) || magic[0] != 'P' || magic[1] < '1' || magic[1] > '7') {
        *error = "not a netpbm file (no P1 to P7 signature)";
        return false;
    }
    header->format = magic[1];
    if (header->format != '7') return ReadPnmHeader(in, header, error);
    std::string line;
    // After "P7", the rest of the first line must be empty; anything else there means it is not a
    // PAM signature.
    if (!ReadHeaderLine(in, line, error) || !line.empty()) {
        if (error->empty()) *error = "not a PAM file (no P7 signature)";
        return false;
    }
    while (ReadHeaderLine(in, line, error)) {
        std::istringstream fields(line);
        std::string key;
        // Blank lines and lines whose first word starts with '#' are skipped.
        if (!(fields >> key) || key[0] == '#') continue;
        // ENDHDR leaves the stream at the first raster byte, which ReadSamples expects.
        if (key == "ENDHDR") return CheckTupleType(*header, error);
        // Unknown keys are accepted and ignored, while a known key whose value does not parse as a
        // number fails. A key given twice keeps its last value.
        bool ok = key == "WIDTH"    ? bool(fields >> header->width)
                  : key == "HEIGHT" ? bool(fields >> header->height)
                  : key == "DEPTH"  ? bool(fields >> header->depth)
                  : key == "MAXVAL" ? bool(fields >> header->maxval)
                                    : true;
        // The type is the rest of the line; netpbm joins the lines of a type given more than once.
        if (key == "TUPLTYPE") {
            std::string word;
            while (fields >> word) header->tupleType += (header->tupleType.empty() ? "" : " ") + word;
        }
        if (!ok) {
            *error = "PAM header line not understood: " + line;
            return false;
        }
    }
    // The loop also ends on an over-long line, whose message is already in *error and is kept.
    if (error->empty()) *error = "PAM header has no ENDHDR";
    return false;
}

bool Describe(const PamHeader& header, Image* image, std::string* error) {
    // Each side is capped at 2^24 before ImageGeometryAcceptable judges the whole size, and DEPTH
    // must be 1 to 4 planes.
    if (header.width < 1 || header.height < 1 || header.depth < 1 || header.depth > 4 || header.maxval < 1 ||
        header.maxval > 65535 || header.width > (1L << 24) || header.height > (1L << 24)) {
        *error = "PAM header has missing or impossible WIDTH, HEIGHT, DEPTH or MAXVAL";
        return false;
    }
    image->rows = SInt32(header.height);
    image->columns = SInt32(header.width);
    image->planeCount = SInt16(header.depth);
    // Only a one-plane BLACKANDWHITE file with MAXVAL 1 becomes a bitmap; a PGM with MAXVAL 1 is
    // instead 8-bit grey, with its 1s scaled to 255.
    bool bitmap = header.tupleType == "BLACKANDWHITE" && header.depth == 1 && header.maxval == 1;
    if (header.format != '7' && header.maxval > 65535) {
        *error = "netpbm MAXVAL above 65535";
        return false;
    }
    // Any MAXVAL above 255 takes 16 bits: MAXVAL 1023 gives 16 bits, and MAXVAL 100 gives 8 bits
    // scaled to 0–255.
    image->depth = bitmap ? 1 : header.maxval > 255 ? 16 : 8;
    image->mode = bitmap ? kModeBitmap : header.depth <= 2 ? kModeGrayscale : kModeRGB;
    if (image->depth == 16) image->mode = image->mode == kModeGrayscale ? kModeGray16 : kModeRGB48;
    // With an even plane count, the last plane is alpha: plane 1 for grey, plane 3 for RGB. A
    // value of 0 means no alpha.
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
    // Rounds to the nearest value by adding half of maxval before dividing; for MAXVAL 15, value 7
    // at depth 8: (7·255 + 7) / 15 = 1792 / 15 = 119.
    return UInt32((UInt64(value) * full + UInt64(maxval) / 2) / UInt64(maxval));
}

// One row of samples as stored (before scaling), for the formats whose rows are not the
// image's bytes.
bool ReadRow(std::istream& in, const PamHeader& header, std::vector<UInt8>& raw, std::vector<UInt32>& samples) {
    // `samples` must already hold width × depth entries; the plain branch fills exactly that many.
    const std::size_t count = std::size_t(header.width) * std::size_t(header.depth);
    if (IsPlain(header.format)) {
        for (auto& sample : samples) {
            long value = 0;
            // P1 digits may be packed together, so they are taken one at a time.
            if (!ReadNumber(in, &value, header.format == '1')) return false;
            sample = UInt32(value);
        }
        return true;
    }
    if (header.format == '4') {
        // PBM rows are padded to whole bytes, most significant bit first: a width of 10 reads 2
        // bytes, and the last 6 bits are ignored.
        raw.resize((std::size_t(header.width) + 7) / 8);
        if (!in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()))) return false;
        for (std::size_t x = 0; x < count; ++x) samples[x] = (raw[x / 8] >> (7 - x % 8)) & 1;
        return true;
    }
    // Samples take two bytes, high byte first, whenever MAXVAL is above 255.
    const int sampleBytes = header.maxval > 255 ? 2 : 1;
    raw.resize(count * std::size_t(sampleBytes));
    if (!in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()))) return false;
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = sampleBytes == 2 ? UInt32(raw[2 * i] << 8 | raw[2 * i + 1]) : raw[i];
    return true;
}

bool ReadSamples(std::istream& in, const PamHeader& header, Image* image, std::string* error) {
    if (!image->allocate()) {
        *error = "not enough memory for the image";
        return false;
    }
    const std::string shortFile =
        std::string(header.format == '7' ? "PAM" : "netpbm") + " file ends before its last row";
    // Full-range 8-bit samples are the image's own layout: read straight into it.
    if (header.maxval == 255 && !IsPlain(header.format)) {
        if (!in.read(reinterpret_cast<char*>(image->pixels.data()), std::streamsize(image->byteCount())))
            return *error = shortFile, false;
        return true;
    }
    // PBM stores 1 for black, as the host does; PAM's black-and-white stores 1 for white.
    const bool whiteIsOne = header.format == '7';
    std::vector<UInt8> raw;
    std::vector<UInt32> samples(std::size_t(header.width) * std::size_t(header.depth));
    for (SInt32 y = 0; y < image->rows; ++y) {
        if (!ReadRow(in, header, raw, samples)) return *error = shortFile, false;
        for (SInt32 x = 0; x < image->columns; ++x)
            for (int p = 0; p < header.depth; ++p) {
                UInt32 value = samples[std::size_t(x) * std::size_t(header.depth) + std::size_t(p)];
                // Every sample is checked against MAXVAL, and the error names its row and column
                // counting from 1.
                if (value > UInt32(header.maxval)) {
                    *error = "sample " + std::to_string(value) + " above the file's MAXVAL " +
                             std::to_string(header.maxval) + " (row " + std::to_string(y + 1) + ", column " +
                             std::to_string(x + 1) + ")";
                    return false;
                }
                // Host bitmaps store 1 for black, so a PAM sample is inverted and a PBM sample is
                // kept.
                if (image->depth == 1)
                    image->setSample(p, y, x, whiteIsOne ? (value ? 0 : 1) : (value ? 1 : 0));
                else
                    image->setSample(p, y, x, Scale(value, header.maxval, image->depth));
            }
    }
    return true;
}

// The planes a PAM dump takes, in PAM order, and its tuple type.
struct DumpLayout {
    // Indices of the image planes written for each pixel, in output order; when expandPalette is
    // set, only the index in plane 0 is read, and each pixel is written as its palette colour.
    std::vector<int> planes;
    std::string tupleType;
    bool expandPalette = false;
};

DumpLayout LayoutFor(const Image& image) {
    if (image.mode == kModeBitmap) return {{0}, "BLACKANDWHITE"};
    // A transparentIndex below 256 names a transparent palette entry, which adds an alpha sample
    // to each expanded pixel.
    if (image.mode == kModeIndexed) return {{0}, image.transparentIndex < 256 ? "RGB_ALPHA" : "RGB", true};
    // Images with fewer than three planes are written as grey even when the mode says otherwise;
    // AlphaPlaneOf gives a negative value when there is no alpha plane.
    bool grey = image.mode == kModeGrayscale || image.planeCount < 3;
    DumpLayout layout{grey ? std::vector<int>{0} : std::vector<int>{0, 1, 2}, grey ? "GRAYSCALE" : "RGB"};
    if (int alpha = AlphaPlaneOf(image); alpha >= 0) {
        layout.planes.push_back(alpha);
        layout.tupleType += "_ALPHA";
    }
    return layout;
}

// True when the dump's rows are the image's rows byte for byte: 8-bit samples of every plane
// in the image's order.
bool SameRows(const Image& image, const DumpLayout& layout) {
    // For example, an 8-bit RGB image with alpha, four planes and layout {0,1,2,3}, is written
    // straight from its pixel buffer. A 16-bit image never matches, because its samples must be
    // reordered to high byte first.
    if (image.depth != 8 || layout.expandPalette || int(layout.planes.size()) != image.planeCount) return false;
    for (std::size_t k = 0; k < layout.planes.size(); ++k)
        if (layout.planes[k] != int(k)) return false;
    return true;
}

// One row of the dump in `out` (sized for it), for the layouts that differ from the image's.
void DumpRow(const Image& image, const DumpLayout& layout, SInt32 y, UInt8* out) {
    const UInt8* row = image.row(y);
    const std::size_t pixelBytes = image.pixelBytes();
    // Each palette pixel becomes 3 or 4 bytes, with alpha 0 for the transparent index and 255 for
    // every other index.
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
                // 16-bit samples are read in memory order and written high byte first, as PAM
                // requires.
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
    // Loops over partial writes and retries writes cut short by a signal. A write that returns 0
    // counts as failure, so the loop cannot spin.
    while (size > 0) {
        ssize_t n = write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= std::size_t(n);
    }
    return true;
}

// PBM, PGM and PPM rasters: the image's colour samples without alpha.
enum class Colours { Bits, Grey, Rgb };

// Grey images, and indexed ones whose palette is all grey.
bool IsGrey(const Image& image) {
    if (image.mode == kModeIndexed) {
        // All 256 entries are compared, whether or not any pixel uses them.
        for (int i = 0; i < 256; ++i)
            if (image.lutRed[i] != image.lutGreen[i] || image.lutRed[i] != image.lutBlue[i]) return false;
        return true;
    }
    return image.mode == kModeBitmap || image.mode == kModeGrayscale || image.mode == kModeGray16 ||
           image.planeCount < 3;
}

Colours ColoursOf(const Image& image, NetpbmFormat format) {
    switch (format) {
        case NetpbmFormat::Pbm: return Colours::Bits;
        case NetpbmFormat::Pgm: return Colours::Grey;
        case NetpbmFormat::Ppm: return Colours::Rgb;
        // PNM picks the smallest format that holds the image: PBM for a bitmap, PGM for grey,
        // otherwise PPM. The explicit formats are taken as asked; NetpbmRefusal is where PBM and
        // PGM are checked against the image.
        default: return image.mode == kModeBitmap ? Colours::Bits : IsGrey(image) ? Colours::Grey : Colours::Rgb;
    }
}

bool HasAlpha(const Image& image) {
    if (image.mode == kModeIndexed) return image.transparentIndex < 256;
    if (image.mode == kModeBitmap) return false;
    // Planes beyond the colour planes count as alpha even without alphaPlane, such as grey with 2
    // planes or RGB with 4.
    return image.alphaPlane > 0 || image.planeCount > (IsGrey(image) ? 1 : 3);
}

void PnmRow(const Image& image, Colours colours, SInt32 y, UInt8* out) {
    const UInt8* row = image.row(y);
    const std::size_t pixelBytes = image.pixelBytes();
    if (colours == Colours::Bits) {
        // Padding bits at the end of a row stay 0, and only the first byte of each pixel is
        // tested.
        std::memset(out, 0, (std::size_t(image.columns) + 7) / 8);
        for (SInt32 x = 0; x < image.columns; ++x, row += pixelBytes)
            if (*row) out[x / 8] |= UInt8(0x80 >> (x % 8));  // 1 is black in both
        return;
    }
    const int sampleBytes = image.bytesPerSample();
    const int planes = colours == Colours::Rgb ? 3 : 1;
    for (SInt32 x = 0; x < image.columns; ++x, row += pixelBytes)
        for (int p = 0; p < planes; ++p) {
            if (image.mode == kModeIndexed) {
                *out++ = (p == 0 ? image.lutRed : p == 1 ? image.lutGreen : image.lutBlue)[row[0]];
            } else if (image.mode == kModeBitmap) {
                *out++ = row[0] ? 0 : 255;
            } else {
                // Grey written as RGB repeats its one plane.
                const UInt8* at = row + std::size_t(IsGrey(image) ? 0 : p) * std::size_t(sampleBytes);
                if (sampleBytes == 2) {
                    UInt16 value;
                    std::memcpy(&value, at, 2);
                    *out++ = UInt8(value >> 8);
                    *out++ = UInt8(value);
                } else {
                    *out++ = *at;
                }
            }
        }
}

bool WritePnm(int fd, const Image& image, Colours colours) {
    // 16-bit samples are kept except for indexed images and PBM output, whose rows hold 8-bit or
    // 1-bit values.
    const bool wide = image.depth == 16 && image.mode != kModeIndexed && colours != Colours::Bits;
    std::ostringstream header;
    header << (colours == Colours::Bits   ? "P4"
               : colours == Colours::Grey ? "P5"
                                          : "P6")
           << "\n"
           << image.columns << " " << image.rows << "\n";
    // P4 has no MAXVAL line.
    if (colours != Colours::Bits) header << (wide ? 65535 : 255) << "\n";
    if (!WriteAll(fd, header.str().data(), header.str().size())) return false;
    const std::size_t rowBytes = colours == Colours::Bits
                                     ? (std::size_t(image.columns) + 7) / 8
                                     : std::size_t(image.columns) * (colours == Colours::Rgb ? 3 : 1) * (wide ? 2 : 1);
    const std::size_t batchRows =
        std::clamp<std::size_t>((std::size_t(1) << 18) / rowBytes, 1, std::size_t(image.rows));
    std::vector<UInt8> batch(batchRows * rowBytes);
    for (SInt32 y = 0; y < image.rows;) {
        std::size_t n = 0;
        for (; n < batchRows && y < image.rows; ++n, ++y) PnmRow(image, colours, y, batch.data() + n * rowBytes);
        if (!WriteAll(fd, batch.data(), n * rowBytes)) return false;
    }
    return true;
}

}  // namespace

bool ReadNetpbm(const std::string& path, Image* image, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    PamHeader header;
    *image = Image{};
    // Stops at the first failing step, and *error holds that step's message.
    return ReadHeader(in, &header, error) && Describe(header, image, error) && ReadSamples(in, header, image, error);
}

std::optional<NetpbmFormat> NetpbmFormatFor(const std::string& extension) {
    if (extension == "pbm") return NetpbmFormat::Pbm;
    if (extension == "pgm") return NetpbmFormat::Pgm;
    if (extension == "ppm") return NetpbmFormat::Ppm;
    if (extension == "pnm") return NetpbmFormat::Pnm;
    if (extension == "pam") return NetpbmFormat::Pam;
    return std::nullopt;
}

std::optional<std::string> NetpbmRefusal(const Image& image, NetpbmFormat format) {
    // PPM, PNM and PAM are never refused.
    if (format == NetpbmFormat::Pbm && image.mode != kModeBitmap)
        return "PBM holds black and white only; this image is not (use .pgm, .ppm or .pam)";
    if (format == NetpbmFormat::Pgm && !IsGrey(image))
        return "PGM holds grey only; this image has colours (use .ppm or .pam)";
    return std::nullopt;
}

std::optional<std::string> NetpbmLoss(const Image& image, NetpbmFormat format) {
    if (format == NetpbmFormat::Pam || !HasAlpha(image)) return std::nullopt;
    return "PBM, PGM and PPM have no transparency: the alpha channel was left out (.pam keeps it)";
}

bool WriteNetpbm(int fd, const Image& image, NetpbmFormat format) {
    if (format != NetpbmFormat::Pam) return WritePnm(fd, image, ColoursOf(image, format));
    return WritePam(fd, image);
}

bool WriteNetpbm(const std::string& path, const Image& image, NetpbmFormat format, std::string* error) {
    // errno is cleared so the message adds a system reason only when a call here set one.
    errno = 0;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool written = fd >= 0 && WriteNetpbm(fd, image, format);
    // A failing close also counts as a failed write, since an error from an earlier write can be
    // reported only there.
    if (fd >= 0 && close(fd) != 0) written = false;
    if (!written) *error = "cannot write " + path + (errno ? std::string(": ") + std::strerror(errno) : "");
    return written;
}

bool WritePam(int fd, const Image& image) {
    DumpLayout layout = LayoutFor(image);
    // A palette dump has 3 samples per pixel for "RGB" and 4 for "RGB_ALPHA"; other layouts have
    // one sample per listed plane.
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
    return WriteNetpbm(path, image, NetpbmFormat::Pam, error);
}

}  // namespace host
