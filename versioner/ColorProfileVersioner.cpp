#include "versioner/ColorProfileVersioner.h"

#include <boost/regex.hpp>
#include <vector>

#include "versioner/FileHelpers.h"

namespace zfv {

namespace {

constexpr std::size_t kReadSize = 1024;
constexpr std::size_t kDateTimeOffset = 24;  // year, month, day, hours, minutes, seconds
constexpr std::size_t kDateTimeFields = 6;
constexpr std::size_t kMinimumSize = kDateTimeOffset + 2 * kDateTimeFields;

// Anchored at the end of the path, like the font tests: a dot-name in a folder, or a longer
// extension that starts with one of these (a Type 1 font's ".pfb" starts with ".pf"), is no
// colour profile.
bool HasProfileExtension(const std::string& platformPath) {
    static const boost::regex extension(
        R"(\.(([iI]{1}[cC]{1}[mM]{1})|([cC]{1}[sS]{1}[fF]{1})|([iI]{1}[cC]{2})|([pP]{1}[fF]{1}))\z)");
    return boost::regex_search(platformPath, extension);
}

std::uint16_t BigEndian16(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

}  // namespace

bool ColorProfileVersioner::VersionFile(const std::string& platformPath, ZFV_FileVersion& version, ZFV_FileType& type) {
    if (!HasProfileExtension(platformPath)) return false;
    std::vector<std::uint8_t> bytes;
    if (!ReadFileBytes(platformPath, kReadSize, bytes) || bytes.size() < kMinimumSize) return false;

    std::vector<int> colorProfVers;
    for (std::size_t field = 0; field < kDateTimeFields; ++field)
        colorProfVers.push_back(BigEndian16(bytes, kDateTimeOffset + 2 * field));
    ZFV_ASSERT(6 == colorProfVers.size());

    const int year = colorProfVers[0], month = colorProfVers[1], day = colorProfVers[2];
    const int hours = colorProfVers[3], minutes = colorProfVers[4], seconds = colorProfVers[5];
    version = ZFV_FileVersion{};
    SetVersionPart(0, year, version);
    SetVersionPart(1, month, version);
    SetVersionPart(2, day, version);
    // Minutes of the day; a seconds value of 59 rounds up to the next minute.
    SetVersionPart(3, 60 * hours + minutes + (seconds + 1) / 60, version);
    type = ZFV_TypeColorProfile;
    return true;
}

}  // namespace zfv
