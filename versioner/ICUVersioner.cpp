#include "versioner/ICUVersioner.h"

#include <algorithm>
#include <array>
#include <vector>

#include "versioner/FileHelpers.h"

namespace zfv {

namespace {

constexpr std::size_t kReadSize = 1024;
constexpr std::size_t kMinimumSize = 25;

// The data-info block of the header, at file offsets 4 to 23.
constexpr std::size_t kInfoOffset = 4;
constexpr std::size_t kInfoSize = 20;
constexpr std::size_t kFormatTagOffset = 12;      // four ASCII bytes
constexpr std::size_t kFormatVersionOffset = 16;  // four bytes, most significant first
constexpr std::size_t kDataVersionOffset = 20;    // four bytes, most significant first

using DataInfo = std::array<std::uint8_t, kInfoSize>;

std::uint8_t InfoByte(const DataInfo& info, std::size_t fileOffset) {
    return info[fileOffset - kInfoOffset];
}

// Converter data, or failing that common data.
bool HasKnownFormatTag(const DataInfo& info) {
    const auto tag = info.begin() + (kFormatTagOffset - kInfoOffset);
    return std::equal(tag, tag + 4, "cnvt") || std::equal(tag, tag + 4, "CmnD");
}

// The four version bytes as one decimal number: 6.1.0.0 gives 6100.
int VersionNumber(const DataInfo& info, std::size_t fileOffset) {
    return 1000 * InfoByte(info, fileOffset) + 100 * InfoByte(info, fileOffset + 1) +
           10 * InfoByte(info, fileOffset + 2) + InfoByte(info, fileOffset + 3);
}

}  // namespace

bool ICUVersioner::VersionFile(const std::string& platformPath, ZFV_FileVersion& version, ZFV_FileType& type) {
    std::vector<std::uint8_t> bytes;
    if (!ReadFileBytes(platformPath, kReadSize, bytes) || bytes.size() < kMinimumSize) return false;

    DataInfo info;
    std::copy_n(bytes.begin() + kInfoOffset, kInfoSize, info.begin());
    if (!HasKnownFormatTag(info)) return false;

    version = ZFV_FileVersion{};
    SetVersionPart(0, VersionNumber(info, kFormatVersionOffset), version);
    SetVersionPart(1, VersionNumber(info, kDataVersionOffset), version);
    SetVersionPart(2, 0, version);
    SetVersionPart(3, 0, version);
    type = ZFV_TypeICU;
    return true;
}

}  // namespace zfv
