/*
 * Decodes the 13 IHDR bytes field by field and judges whether the reader can describe the image to
 * the host. The size is checked first, against the 16-bit or 32-bit limit the host allows. Then
 * come the colour type, the bit depth that colour type permits and the interlace method, each
 * refusal going through plugin::Refuse with errFormatDamaged and a reason. ChannelsOf derives
 * samples per pixel from the colour type's bits.
 */
#include "plugins/png-format/PngHeader.h"

#include "plugins/framework/ImageLimits.h"
#include "plugins/framework/Refusal.h"
#include "plugins/framework/StreamIo.h"
#include "plugins/png-format/PngFormat.h"

namespace png {

PngHeader DecodeHeader(const uint8_t (&bytes)[13]) {
    PngHeader header;
    // Width and height are read as big-endian uint32_t without checks; HeaderAcceptable applies
    // the limits.
    header.width = plugin::LoadBE32(bytes);
    header.height = plugin::LoadBE32(bytes + 4);
    header.bitDepth = bytes[8];
    header.colourType = bytes[9];
    header.compressionMethod = bytes[10];
    header.filterMethod = bytes[11];
    header.interlaceMethod = bytes[12];
    return header;
}

namespace {

// Examples: grey at depth 2 passes, indexed at depth 16 fails, and RGB at depth 4 fails.
bool DepthAllowed(uint8_t colourType, uint8_t depth) {
    const bool anyDepth = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    switch (colourType) {
        case kColourGrey: return anyDepth;
        case kColourIndexed: return anyDepth && depth <= 8;
        // The standard forbids small samples with colour or alpha, and the host has no mode for them.
        case kColourRGB:
        case kColourGreyAlpha:
        case kColourRGBA: return depth == 8 || depth == 16;
        default: return false;
    }
}

bool ColourTypeKnown(uint8_t colourType) {
    return colourType == kColourGrey || colourType == kColourRGB || colourType == kColourIndexed ||
           colourType == kColourGreyAlpha || colourType == kColourRGBA;
}

}  // namespace

bool HeaderAcceptable(const PngHeader& header, bool wideGeometry) {
    const auto refuse = [](const char* reason) { return !plugin::Refuse(errFormatDamaged, reason); };
    // Sizes above what the block's 16-bit fields hold need a host that offers the 32-bit ones.
    const int32_t maxDimension = wideGeometry ? kMaxDimension : plugin::kMaxShortDimension;
    // A size refusal returns at once, with no reason given here.
    if (plugin::CheckImageSize(header.width, header.height, maxDimension) != 0) return false;
    if (!ColourTypeKnown(header.colourType)) return refuse("unknown colour type");
    if (!DepthAllowed(header.colourType, header.bitDepth)) return refuse("bit depth the colour type does not allow");
    if (header.interlaceMethod > 1) return refuse("unknown interlace method");
    return true;
}

uint8_t ChannelsOf(uint8_t colourType) {
    // The palette bit makes type 3 one channel. RGB (2) gives 3, RGBA (6) gives 3 + 1 = 4, and
    // grey with alpha (4) gives 2.
    uint8_t channels = (colourType & kColourColour) && !(colourType & kColourPalette) ? 3 : 1;
    return colourType & kColourAlpha ? channels + 1 : channels;
}

}  // namespace png
