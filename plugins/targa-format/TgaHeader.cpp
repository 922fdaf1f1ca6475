/*
 * Converts the Targa header, footer and developer-directory entry between raw bytes and structs,
 * using the little-endian load and store helpers, and checks a decoded header. Decoding accepts
 * any bytes. Only ValidateHeader refuses a bad colour map type, an unknown image type or an
 * out-of-range size, so callers must run it before trusting a Header. ColourMapBytes derives the
 * colour map's length in bytes from a header.
 */
#include "plugins/targa-format/TgaHeader.h"

#include <cstring>

#include "plugins/framework/ImageLimits.h"
#include "plugins/framework/Refusal.h"
#include "plugins/framework/StreamIo.h"

namespace tga {

Header DecodeHeader(const uint8_t (&b)[kHeaderSize]) {
    Header h{};
    h.idLength = b[header::kIdLength];
    h.colourMapType = b[header::kColourMapType];
    h.imageType = b[header::kImageType];
    h.colourMapFirst = plugin::LoadLE16(b + header::kColourMapFirst);
    h.colourMapLength = plugin::LoadLE16(b + header::kColourMapLength);
    h.colourMapEntrySize = b[header::kColourMapEntrySize];
    h.xOrigin = plugin::LoadLE16(b + header::kXOrigin);
    h.yOrigin = plugin::LoadLE16(b + header::kYOrigin);
    h.width = plugin::LoadLE16(b + header::kWidth);
    h.height = plugin::LoadLE16(b + header::kHeight);
    h.pixelDepth = b[header::kPixelDepth];
    h.descriptor = b[header::kDescriptor];
    return h;
}

int16_t ValidateHeader(const Header& h) {
    // Run-length types 9–11 fold back to 1–3. Type 8 itself is not above kTypeRle, so it stays 8
    // and is refused below, as are 0 and anything from 12 up.
    const int baseType = h.imageType > kTypeRle ? h.imageType - kTypeRle : h.imageType;
    if (h.colourMapType > 1) return plugin::Refuse(errFormatDamaged, "colour map type above 1");
    if (baseType < kTypeColourMapped || baseType > kTypeGrey)
        return plugin::Refuse(errFormatDamaged, "unknown image type");
    return plugin::CheckImageSize(h.width, h.height, kMaxDimension);
}

void EncodeHeader(const Header& h, uint8_t (&b)[kHeaderSize]) {
    b[header::kIdLength] = h.idLength;
    b[header::kColourMapType] = h.colourMapType;
    b[header::kImageType] = h.imageType;
    plugin::StoreLE16(b + header::kColourMapFirst, h.colourMapFirst);
    plugin::StoreLE16(b + header::kColourMapLength, h.colourMapLength);
    b[header::kColourMapEntrySize] = h.colourMapEntrySize;
    plugin::StoreLE16(b + header::kXOrigin, h.xOrigin);
    plugin::StoreLE16(b + header::kYOrigin, h.yOrigin);
    plugin::StoreLE16(b + header::kWidth, h.width);
    plugin::StoreLE16(b + header::kHeight, h.height);
    b[header::kPixelDepth] = h.pixelDepth;
    b[header::kDescriptor] = h.descriptor;
}

Footer DecodeFooter(const uint8_t (&b)[kFooterSize]) {
    Footer f{};
    f.extensionOffset = plugin::LoadLE32(b + footer::kExtensionOffset);
    f.developerOffset = plugin::LoadLE32(b + footer::kDeveloperOffset);
    // Only the 16 signature bytes are compared. The dot byte is handed back for the caller to
    // judge, and the terminator byte is not read.
    f.signed_ = std::memcmp(b + footer::kSignature, kSignature, kSignatureSize) == 0;
    f.dot = b[footer::kDot];
    return f;
}

void EncodeFooter(uint32_t extensionOffset, uint32_t developerOffset, uint8_t (&b)[kFooterSize]) {
    plugin::StoreLE32(b + footer::kExtensionOffset, extensionOffset);
    plugin::StoreLE32(b + footer::kDeveloperOffset, developerOffset);
    // The signature is copied without its string terminator, which is why byte 25 is set to zero
    // explicitly on the next lines.
    std::memcpy(b + footer::kSignature, kSignature, kSignatureSize);
    b[footer::kDot] = '.';
    b[footer::kTerminator] = 0;
}

DeveloperEntry DecodeDeveloperEntry(const uint8_t (&b)[kDeveloperEntrySize]) {
    // The fields sit at offsets 0, 2 and 6: a u16 tag, then a u32 offset and a u32 size.
    return {plugin::LoadLE16(b), plugin::LoadLE32(b + 2), plugin::LoadLE32(b + 6)};
}

uint32_t ColourMapBytes(const Header& h) {
    if (h.colourMapType != 1) return 0;
    // Entry sizes round up to whole bytes, so 256 entries of 15 bits take 256 × 2 = 512 bytes. A
    // colour map type other than 1 gives 0 even when the length field is set.
    return uint32_t(h.colourMapLength) * ((uint32_t(h.colourMapEntrySize) + 7) / 8);
}

}  // namespace tga
