// The Targa header, footer and developer directory: decoded from bytes with explicit byte
// order, validated on their own, and encoded for writing.
#pragma once

#include <cstdint>

#include "plugins/targa-format/TgaFormat.h"

namespace tga {

struct Header {
    uint8_t idLength;
    uint8_t colourMapType;
    uint8_t imageType;  // as stored, run-length types included
    uint16_t colourMapFirst;
    uint16_t colourMapLength;
    uint8_t colourMapEntrySize;
    uint16_t xOrigin;
    uint16_t yOrigin;
    uint16_t width;
    uint16_t height;
    uint8_t pixelDepth;
    uint8_t descriptor;
};

struct Footer {
    uint32_t extensionOffset;
    uint32_t developerOffset;
    bool signed_;  // the signature is there
    uint8_t dot;
};

struct DeveloperEntry {
    uint16_t tag;
    uint32_t offset;
    uint32_t size;
};

Header DecodeHeader(const uint8_t (&bytes)[kHeaderSize]);
// errFormatDamaged for a colour map type above 1, an image type other than 1–3 and 9–11, or
// a width or height outside 1 … 32767; else 0.
int16_t ValidateHeader(const Header& header);
void EncodeHeader(const Header& header, uint8_t (&bytes)[kHeaderSize]);

Footer DecodeFooter(const uint8_t (&bytes)[kFooterSize]);
void EncodeFooter(uint32_t extensionOffset, uint32_t developerOffset, uint8_t (&bytes)[kFooterSize]);

DeveloperEntry DecodeDeveloperEntry(const uint8_t (&bytes)[kDeveloperEntrySize]);

// Bytes of the colour map: length × whole bytes per entry; 0 without a colour map.
uint32_t ColourMapBytes(const Header& header);

// An 8-bit channel from a 5-bit one.
inline uint8_t Expand5(uint32_t v) {
    return uint8_t((v << 3) | (v >> 2));
}

}  // namespace tga
