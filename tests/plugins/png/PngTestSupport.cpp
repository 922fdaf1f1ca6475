/*
 * Makes PNG files byte by byte, reads their chunks and image data back, decodes files with libpng
 * into a Reference, and drives the plug-in through the host engine. PngBuilder keeps one growing
 * byte vector that starts with the signature, and every other builder call goes through chunk, so
 * the calls must be made in file order. ReadChunks splits a file into typed chunks, and
 * InflateImageData and FilterBytes build on it to show what a writer laid down. MakeImage and
 * SavePng produce and save host images, and DecodeWithLibpng gives the independent decoding that
 * suite files and saved files are compared against.
 */
#include "tests/plugins/png/PngTestSupport.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace png::test {

std::string SuitePath(const std::string& name) {
    // An empty name gives the suite directory itself, with a trailing slash, which is how the
    // suite test lists every file.
    return std::string(ZELVAN_TESTDATA_DIR) + "/pngsuite/png/" + name;
}

Bytes BigEndian(uint32_t v) {
    // Most significant byte first, as PNG stores lengths, sizes and CRCs; e.g. 2835 gives 0, 0,
    // 11, 19.
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

Bytes Deflate(const Bytes& data) {
    // compressBound is the worst case for a single compress2 call, so the buffer always suffices;
    // compress2 then sets size to the bytes actually written, which trims the buffer. It runs at
    // level 9 and throws rather than return a partial stream.
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), uLong(data.size()), 9) != Z_OK) throw std::runtime_error("compress");
    out.resize(size);
    return out;
}

// The eight signature bytes, so chunk calls can follow at once.
PngBuilder::PngBuilder() : bytes_{137, 80, 78, 71, 13, 10, 26, 10} {}

namespace {

uint32_t ChunkCrc(const char (&type)[5], const Bytes& data) {
    // The CRC covers the four type bytes and then the data but not the length, as PNG defines it;
    // a seed of 0 starts a fresh CRC.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    return uint32_t(crc32(crc, data.data(), uInt(data.size())));
}

void Append(Bytes& to, const Bytes& from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

PngBuilder& PngBuilder::chunk(const char (&type)[5], const Bytes& data) {
    // Each chunk is length (4 bytes), type (4), data, CRC (4); the type array holds a terminator,
    // of which only the first four characters are copied.
    Append(bytes_, BigEndian(uint32_t(data.size())));
    bytes_.insert(bytes_.end(), type, type + 4);
    Append(bytes_, data);
    Append(bytes_, BigEndian(ChunkCrc(type, data)));
    return *this;
}

PngBuilder& PngBuilder::badCrcChunk(const char (&type)[5], const Bytes& data) {
    chunk(type, data);
    // Flipping bits in the last CRC byte leaves length, type and data valid, so only the CRC is
    // wrong; 0x5A is nonzero, so the byte always changes.
    bytes_.back() ^= 0x5A;
    return *this;
}

PngBuilder& PngBuilder::ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, uint8_t interlace) {
    Bytes data = BigEndian(width);
    Append(data, BigEndian(height));
    // Compression and filter method are 0, so the IHDR data is always 13 bytes.
    Append(data, {depth, colourType, 0, 0, interlace});
    return chunk("IHDR", data);
}

PngBuilder& PngBuilder::idat(const Bytes& rows, size_t split) {
    const Bytes compressed = Deflate(rows);
    // With a split, each piece is followed by an empty IDAT, so a reader must cope with
    // zero-length IDATs between pieces; e.g. 25 compressed bytes at split 10 give pieces of 10, 10
    // and 5, each followed by an empty chunk.
    if (split == 0) return chunk("IDAT", compressed);
    for (size_t at = 0; at < compressed.size(); at += split) {
        chunk("IDAT",
              Bytes(compressed.begin() + long(at), compressed.begin() + long(std::min(at + split, compressed.size()))));
        chunk("IDAT", {});
    }
    return *this;
}

PngBuilder& PngBuilder::iend() {
    return chunk("IEND", {});
}

// Bytes go in without a length or CRC, to make truncated or trailing data.
PngBuilder& PngBuilder::raw(const Bytes& bytes) {
    Append(bytes_, bytes);
    return *this;
}

std::vector<Chunk> ReadChunks(const Bytes& file) {
    std::vector<Chunk> chunks;
    // A short file or a wrong signature yields no chunks, which FilterBytes turns into no filter
    // bytes.
    if (file.size() < 8 || std::memcmp(file.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return chunks;
    size_t at = 8;
    // Each chunk needs at least 12 bytes of framing; a chunk whose declared data runs past the end
    // stops the walk, so a truncated last chunk is dropped rather than read out of range. CRCs are
    // neither checked nor kept.
    while (at + 12 <= file.size()) {
        const uint32_t length = uint32_t(file[at] << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3]);
        if (at + 12 + length > file.size()) break;
        chunks.push_back({std::string(file.begin() + long(at) + 4, file.begin() + long(at) + 8),
                          Bytes(file.begin() + long(at) + 8, file.begin() + long(at) + 8 + long(length))});
        at += 12 + length;
    }
    return chunks;
}

Bytes InflateImageData(const std::vector<Chunk>& chunks) {
    Bytes compressed;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT") Append(compressed, c.data);
    // The concatenated IDAT data is inflated in one call into a 1 MiB buffer, and the result is
    // cut to total_out, the bytes actually produced.
    z_stream z{};
    inflateInit(&z);
    Bytes out(1 << 20);
    z.next_in = compressed.data();
    z.avail_in = uInt(compressed.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

std::optional<Reference> DecodeWithLibpng(const std::string& path) {
    // The deleter closes the file on every return, the longjmp path included.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Reference ref;
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    // libpng reports errors by a longjmp back here, so any decoding error leaves the structs
    // destroyed and gives nullopt.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    ref.width = png_get_image_width(png, info);
    ref.height = png_get_image_height(png, info);
    ref.colourType = png_get_color_type(png, info);
    ref.bitDepth = png_get_bit_depth(png, info);
    ref.channels = png_get_channels(png, info);
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &palette, &count))
        for (int i = 0; i < count; ++i)
            ref.palette.insert(ref.palette.end(), {palette[i].red, palette[i].green, palette[i].blue});
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    // tRNS is read as an alpha table only for palette images, as a grey key only for colour type 0
    // and as an RGB key only for type 2; other types keep both empty.
    if (ref.colourType == PNG_COLOR_TYPE_PALETTE && png_get_tRNS(png, info, &alphas, &alphaCount, nullptr))
        ref.alphas.assign(alphas, alphas + alphaCount);
    png_color_16p key = nullptr;
    if (ref.colourType == PNG_COLOR_TYPE_GRAY && png_get_tRNS(png, info, nullptr, nullptr, &key))
        ref.colourKey = {key->gray};
    if (ref.colourType == PNG_COLOR_TYPE_RGB && png_get_tRNS(png, info, nullptr, nullptr, &key))
        ref.colourKey = {key->red, key->green, key->blue};
    // Packing spreads 1, 2 and 4-bit samples to a byte each without scaling, and interlace
    // handling makes png_read_image run all passes into whole rows; update_info applies both
    // before rowbytes is read.
    png_set_packing(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    pixels.resize(rowBytes * ref.height);
    for (uint32_t y = 0; y < ref.height; ++y) rows.push_back(pixels.data() + y * rowBytes);
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    // Rows have no padding after these transforms, so samples run on from row to row; 16-bit
    // samples are big-endian pairs, e.g. 0x12, 0x34 give 0x1234.
    const size_t count16 = size_t(ref.width) * ref.height * ref.channels;
    ref.samples.resize(count16);
    for (size_t i = 0; i < count16; ++i)
        ref.samples[i] = ref.bitDepth == 16 ? uint16_t(pixels[2 * i] << 8 | pixels[2 * i + 1]) : pixels[i];
    return ref;
}

host::Image MakeImage(const ImageKind& kind, SInt32 columns, SInt32 rows) {
    host::Image image;
    image.mode = kind.mode;
    image.depth = kind.depth;
    image.planeCount = kind.planes;
    image.alphaPlane = kind.alphaPlane;
    image.transparentIndex = kind.transparentIndex;
    image.rows = rows;
    image.columns = columns;
    // A fixed palette with distinct-looking entries, so that palette comparisons catch misplaced
    // entries.
    for (int i = 0; i < 256; ++i) {
        image.lutRed[i] = UInt8(i * 7);
        image.lutGreen[i] = UInt8(255 - i);
        image.lutBlue[i] = UInt8(i * 13 + 5);
    }
    image.allocate();
    // A fixed seed makes every run produce the same image.
    uint32_t state = 12345;
    for (int p = 0; p < kind.planes; ++p)
        for (SInt32 y = 0; y < rows; ++y)
            for (SInt32 x = 0; x < columns; ++x) {
                // The arithmetic wraps modulo 2^32; the shift drops the low bits, which repeat
                // with short periods.
                state = state * 1103515245u + 12345u;
                const UInt32 noise = state >> 8;
                // Smooth areas next to noisy ones, so that every filter type has something to win.
                const UInt32 smooth = UInt32(x * 9 + y * 5 + p * 40);
                const UInt32 value = (x + y) % 3 == 0 ? noise : smooth;
                // Masking to the depth keeps each sample in range, e.g. only the lowest bit at
                // depth 1.
                image.setSample(p, y, x,
                                kind.depth == 1    ? value & 1
                                : kind.depth == 16 ? value & 0xFFFF
                                                   : value & 0xFF);
            }
    return image;
}

host::DescriptorEntry Enum(const char (&key)[5], const char (&value)[5]) {
    // The key fills both of the first two fields, and the value travels as its four-character code
    // with the enumeration kind.
    return {FourCC(key), FourCC(key), host::ValueKind::Enumeration, SInt32(FourCC(value))};
}

OSErr SavePng(host::HostEngine& engine, host::Document& document, const host::Descriptor& params,
              const std::string& path) {
    // The parameters are set before the options step so that silent play takes them without a
    // dialog; the write only runs when options succeed, otherwise its error is returned.
    engine.setScriptParams(params, kPlayModeSilent);
    OSErr err = engine.options(PngPlugin(), document);
    return err != noErr ? err : engine.write(PngPlugin(), document, path);
}

std::vector<uint8_t> FilterBytes(const Bytes& file) {
    const auto chunks = ReadChunks(file);
    if (chunks.empty() || chunks[0].type != "IHDR") return {};
    const Bytes& h = chunks[0].data;
    const uint32_t width = uint32_t(h[0] << 24 | h[1] << 16 | h[2] << 8 | h[3]);
    const uint32_t height = uint32_t(h[4] << 24 | h[5] << 16 | h[6] << 8 | h[7]);
    // Samples per pixel from the IHDR colour type: 2 (RGB) has 3, 4 (grey with alpha) 2, 6 (RGBA)
    // 4, and grey or palette 1.
    const int channels = h[9] == 2 ? 3 : h[9] == 4 ? 2 : h[9] == 6 ? 4 : 1;
    const int bits = h[8] * channels;
    const Bytes data = InflateImageData(chunks);
    // A nonzero interlace byte means the seven Adam7 passes, described by the start and step
    // tables below.
    const int passes = h[12] ? 7 : 1;
    const int startRow[7] = {0, 0, 4, 0, 2, 0, 1}, startColumn[7] = {0, 4, 0, 2, 0, 1, 0};
    const int rowStep[7] = {8, 8, 8, 4, 4, 2, 2}, columnStep[7] = {8, 8, 4, 4, 2, 2, 1};
    std::vector<uint8_t> types;
    size_t at = 0;
    for (int pass = 0; pass < passes; ++pass) {
        const uint32_t sr = passes == 1 ? 0 : startRow[pass], sc = passes == 1 ? 0 : startColumn[pass];
        const uint32_t rs = passes == 1 ? 1 : rowStep[pass], cs = passes == 1 ? 1 : columnStep[pass];
        // Columns of a pass are the ceiling of (width − start) / step; e.g. width 13 in the second
        // pass (start 4, step 8) gives (13 − 4 − 1) / 8 + 1 = 2.
        const uint32_t columns = width > sc ? (width - sc - 1) / cs + 1 : 0;
        const uint32_t rows = height > sr ? (height - sr - 1) / rs + 1 : 0;
        // A pass with no columns has no rows in the data at all, so it is skipped even when it has
        // rows.
        if (columns == 0) continue;
        // Row bytes round up to whole bytes; every row is preceded by its filter byte, hence the
        // step of rowBytes + 1, and the walk ends early if the data is short.
        const size_t rowBytes = (size_t(columns) * bits + 7) / 8;
        for (uint32_t r = 0; r < rows && at < data.size(); ++r, at += rowBytes + 1) types.push_back(data[at]);
    }
    return types;
}

}  // namespace png::test
