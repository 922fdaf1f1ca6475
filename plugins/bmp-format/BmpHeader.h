// Reading the file and information headers of a BMP file into the document record.
// The headers are decoded from bytes with explicit byte order and then validated on their own.
#pragma once

#include <cstdint>

#include "plugins/bmp-format/BmpFormat.h"
#include "plugins/framework/StreamIo.h"

namespace bmp {

struct FileHeader {
    uint8_t magic[2];
    uint32_t fileSize;
    uint32_t dataOffset;
};

// The information header as stored; fields past a short header read as 0.
struct InfoHeader {
    uint32_t size;
    bool isOS2;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t imageSize;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t colorsUsed;
    uint32_t colorsImportant;
    bool hasMasks;  // red, green and blue masks were stored
    bool hasAlphaMask;
    uint32_t redMask, greenMask, blueMask, alphaMask;
};

// Bytes of the information header that decoding looks at: up to the alpha mask.
constexpr uint32_t kInfoBytesKept = kWinInfoWithMasksSize;

FileHeader DecodeFileHeader(const uint8_t* bytes);
int16_t ValidateFileHeader(const FileHeader& header, int32_t fileLength);
// `bytes` holds kInfoBytesKept bytes of the header from its start, zero past what the file had.
InfoHeader DecodeInfoHeader(const uint8_t* bytes);
int16_t ValidateInfoHeader(const InfoHeader& header, const FileHeader& file, int32_t fileLength);

// Bytes in one stored row, padded to a multiple of 4.
int32_t FileRowBytes(int32_t width, int32_t bitCount);

// Reads both headers from the start of the file into the record: the 124-byte header area,
// paletteOffset, dataOffset, isOS2 and byteCount (the file length). Returns the first error.
int16_t ReadBmpHeader(plugin::StreamIo& io, BmpDocumentRecord& record);

}  // namespace bmp
