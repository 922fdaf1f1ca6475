// Basic types, records and result codes of the classic toolbox, as the plug-ins and the host
// use them. Header-only and valid for 32-bit builds too (the host interface is checked there).
#pragma once

#include <cstdint>

using SInt8 = std::int8_t;
using UInt8 = std::uint8_t;
using SInt16 = std::int16_t;
using UInt16 = std::uint16_t;
using SInt32 = std::int32_t;
using UInt32 = std::uint32_t;
using SInt64 = std::int64_t;
using UInt64 = std::uint64_t;
using Boolean = std::uint8_t;
using OSErr = std::int16_t;
using OSStatus = std::int32_t;
using FourCharCode = std::uint32_t;
using OSType = FourCharCode;
using ResType = FourCharCode;
using DescType = FourCharCode;
using Ptr = char*;
using Handle = char**;
using Fixed = std::int32_t;
using StringPtr = unsigned char*;
using ConstStringPtr = const unsigned char*;
using Str255 = unsigned char[256];

struct Point {
    SInt16 v;
    SInt16 h;
};

struct Rect {
    SInt16 top;
    SInt16 left;
    SInt16 bottom;
    SInt16 right;
};

// 'abcd' as the toolbox spells four-character codes: the first character in the high byte.
constexpr FourCharCode FourCC(const char (&code)[5]) {
    return (FourCharCode(UInt8(code[0])) << 24) | (FourCharCode(UInt8(code[1])) << 16) |
           (FourCharCode(UInt8(code[2])) << 8) | FourCharCode(UInt8(code[3]));
}

constexpr OSErr noErr = 0;
constexpr OSErr ioErr = -36;
constexpr OSErr fnOpnErr = -38;
constexpr OSErr eofErr = -39;
constexpr OSErr posErr = -40;
constexpr OSErr tmfoErr = -42;
constexpr OSErr fnfErr = -43;
constexpr OSErr paramErr = -50;
constexpr OSErr rfNumErr = -51;
constexpr OSErr permErr = -54;
constexpr OSErr wrPermErr = -61;
constexpr OSErr memFullErr = -108;
constexpr OSErr nilHandleErr = -109;
constexpr OSErr memLockedErr = -117;
constexpr OSErr dirNFErr = -120;
constexpr OSErr userCanceledErr = -128;
constexpr OSErr resNotFound = -192;
