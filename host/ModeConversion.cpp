/*
 * Moves an image toward 8-bit RGB one step per call, and packs 8-bit RGB into an indexed image
 * when it uses at most 256 colours. Each conversion starts from Described, allocates the new
 * samples and fills them from the source. The result is moved over the source only at the end, so
 * a failed step leaves the image untouched. Repeated ConvertOneStep calls go from 16 bits to 8,
 * then bitmap to grey, then grey or indexed to RGB.
 */
#include "host/ModeConversion.h"

#include <array>
#include <cstring>

namespace host {

namespace {

// The image's description without its samples.
Image Described(const Image& image) {
    // Copied field by field because the pixel block can only be moved; the copy holds no samples.
    Image copy;
    copy.mode = image.mode;
    copy.rows = image.rows;
    copy.columns = image.columns;
    copy.depth = image.depth;
    copy.planeCount = image.planeCount;
    copy.hResolution = image.hResolution;
    copy.vResolution = image.vResolution;
    copy.lutRed = image.lutRed;
    copy.lutGreen = image.lutGreen;
    copy.lutBlue = image.lutBlue;
    copy.alphaPlane = image.alphaPlane;
    copy.transparentIndex = image.transparentIndex;
    copy.iccProfile = image.iccProfile;
    return copy;
}

bool NarrowTo8Bits(Image& image) {
    Image narrow = Described(image);
    narrow.depth = 8;
    narrow.mode = image.mode == kModeGray16 ? kModeGrayscale : image.mode == kModeRGB48 ? kModeRGB : image.mode;
    if (!narrow.allocate()) return false;
    // One output byte per 16-bit sample, so count covers every sample of every plane.
    const std::size_t count = image.byteCount() / 2;
    const UInt8* from = image.pixels.data();
    UInt8* to = narrow.pixels.data();
    for (std::size_t i = 0; i < count; ++i) {
        UInt16 value;
        std::memcpy(&value, from + 2 * i, 2);
        // Rounds to nearest: 65535 gives 255, 32768 gives (32768 * 255 + 32767) / 65535 = 128, and
        // 0 gives 0.
        to[i] = UInt8((UInt32(value) * 255 + 32767) / 65535);
    }
    image = std::move(narrow);
    return true;
}

// Black and white become grey levels 0 and 255: a writer that wants 8 bits takes them as they are.
bool WidenToGrey(Image& image) {
    Image grey = Described(image);
    grey.mode = kModeGrayscale;
    grey.depth = 8;
    if (!grey.allocate()) return false;
    for (SInt32 y = 0; y < image.rows; ++y)
        for (SInt32 x = 0; x < image.columns; ++x)
            for (int plane = 0; plane < image.planeCount; ++plane) {
                UInt32 v = image.sample(plane, y, x);
                // A bitmap stores 1 for black, so plane 0 turns 1 into 0 and 0 into 255; other
                // planes are copied unchanged.
                grey.setSample(plane, y, x, plane == 0 ? (v ? 0 : 255) : v);
            }
    image = std::move(grey);
    return true;
}

// One colour plane (grey or indexed) becomes three; an alpha plane stays, and an
// indexed image's transparent entry becomes one.
bool WidenToRgb(Image& image) {
    bool indexed = image.mode == kModeIndexed;
    bool keyed = indexed && image.transparentIndex < 256;
    bool alpha = image.alphaPlane > 0 && image.alphaPlane < image.planeCount;
    Image rgb = Described(image);
    rgb.mode = kModeRGB;
    // A fourth plane is added when there is a usable alpha plane or a transparent entry; the
    // result never keeps a transparent index.
    rgb.planeCount = SInt16(alpha || keyed ? 4 : 3);
    rgb.alphaPlane = alpha || keyed ? 3 : 0;
    rgb.transparentIndex = 256;
    if (!rgb.allocate()) return false;
    for (SInt32 y = 0; y < image.rows; ++y) {
        for (SInt32 x = 0; x < image.columns; ++x) {
            UInt32 v = image.sample(0, y, x);
            UInt32 r = v, g = v, b = v;
            if (indexed) {
                r = image.lutRed[v & 255];
                g = image.lutGreen[v & 255];
                b = image.lutBlue[v & 255];
            }
            rgb.setSample(0, y, x, r);
            rgb.setSample(1, y, x, g);
            rgb.setSample(2, y, x, b);
            // A named alpha plane wins over a transparent entry; with only the entry, its pixels
            // get alpha 0 and every other pixel 255.
            if (alpha)
                rgb.setSample(3, y, x, image.sample(image.alphaPlane, y, x));
            else if (keyed)
                rgb.setSample(3, y, x, v == image.transparentIndex ? 0 : 255);
        }
    }
    image = std::move(rgb);
    return true;
}

}  // namespace

std::optional<std::string> ConvertOneStep(Image& image) {
    static const char* kModeNames[] = {"bitmap", "grey", "indexed", "RGB"};
    // Narrowing comes first, so the later steps always see depth 8; none is returned both when no
    // step applies, as for 8-bit RGB, and when an allocation fails.
    if (image.depth == 16)
        return NarrowTo8Bits(image) ? std::optional<std::string>("16 to 8 bits per sample") : std::nullopt;
    if (image.mode == kModeBitmap)
        return WidenToGrey(image) ? std::optional<std::string>("bitmap to grey") : std::nullopt;
    if (image.mode == kModeGrayscale || image.mode == kModeIndexed) {
        std::string from = kModeNames[image.mode];
        return WidenToRgb(image) ? std::optional<std::string>(from + " to RGB") : std::nullopt;
    }
    return std::nullopt;
}

bool IndexWhenColoursFit(Image& image) {
    // Only 8-bit RGB with three planes and samples already present is indexed.
    if (image.mode != kModeRGB || image.depth != 8 || image.planeCount != 3 || !image.allocated()) return false;
    // Open addressing over twice the most colours kept; a colour is its 24 bits plus one, so
    // that zero marks a free slot. Runs of one colour skip the table.
    constexpr std::size_t kSlots = 512;
    std::array<UInt32, kSlots> keys{};
    std::array<UInt8, kSlots> entries{};
    std::array<UInt32, 256> colours{};
    std::size_t count = 0;
    auto entryOf = [&](UInt32 key) -> int {
        // The 32-bit product shifted right by 23 leaves 9 bits, a slot from 0 to 511; a taken slot
        // moves on to the next one, wrapping at 512.
        std::size_t slot = (key * 2654435761u) >> 23;
        while (keys[slot] != 0 && keys[slot] != key) slot = (slot + 1) % kSlots;
        if (keys[slot] == key) return entries[slot];
        // A 257th distinct colour makes the whole conversion give up, leaving the image as it was.
        if (count == 256) return -1;
        keys[slot] = key;
        entries[slot] = UInt8(count);
        colours[count] = key - 1;
        return int(count++);
    };
    Image indexed = Described(image);
    indexed.mode = kModeIndexed;
    indexed.planeCount = 1;
    indexed.alphaPlane = 0;
    indexed.transparentIndex = 256;
    if (!indexed.allocate()) return false;
    const std::size_t pixels = std::size_t(image.rows) * std::size_t(image.columns);
    UInt8* indexes = indexed.pixels.data();
    const UInt8* from = image.pixels.data();
    // lastKey starts at 0, which no colour key equals, so the first pixel always goes through the
    // table.
    UInt32 lastKey = 0;
    int lastEntry = -1;
    for (std::size_t i = 0; i < pixels; ++i, from += 3) {
        const UInt32 key = (UInt32(from[0]) << 16 | UInt32(from[1]) << 8 | from[2]) + 1;
        if (key != lastKey) {
            lastEntry = entryOf(key);
            if (lastEntry < 0) return false;
            lastKey = key;
        }
        indexes[i] = UInt8(lastEntry);
    }
    // Table entries past count keep the values Described copied from the source.
    for (std::size_t e = 0; e < count; ++e) {
        indexed.lutRed[e] = UInt8(colours[e] >> 16);
        indexed.lutGreen[e] = UInt8(colours[e] >> 8);
        indexed.lutBlue[e] = UInt8(colours[e]);
    }
    image = std::move(indexed);
    return true;
}

}  // namespace host
