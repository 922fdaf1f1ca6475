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
constexpr FourCharCode FourCC(const char (&code)[5])
{
    return (FourCharCode(UInt8(code[0])) << 24) | (FourCharCode(UInt8(code[1])) << 16) |
           (FourCharCode(UInt8(code[2])) << 8) | FourCharCode(UInt8(code[3]));
}

enum : OSErr {
    noErr = 0,
    ioErr = -36,
    fnOpnErr = -38,
    eofErr = -39,
    posErr = -40,
    tmfoErr = -42,
    fnfErr = -43,
    paramErr = -50,
    rfNumErr = -51,
    wrPermErr = -61,
    memFullErr = -108,
    nilHandleErr = -109,
    memLockedErr = -117,
    userCanceledErr = -128,
    resNotFound = -192,
};
