#include "versioner/TextVersionMatcher.h"

#include <charconv>
#include <limits>
#include <vector>

#include "versioner/FileHelpers.h"

namespace zfv {

namespace {

std::optional<boost::regex> CompileOptional(const char* pattern) {
    if (!pattern) return std::nullopt;
    return boost::regex(pattern);
}

bool Contains(const std::vector<std::uint8_t>& bytes, const boost::regex& pattern) {
    const char* first = reinterpret_cast<const char*>(bytes.data());
    return boost::regex_search(first, first + bytes.size(), pattern);
}

// The digits of a matched part; nothing gives 0. A number too large for a part is capped rather
// than wrapped, so that a huge version never turns into a small or negative one.
std::int32_t PartValue(const boost::csub_match& digits) {
    std::int32_t value = 0;
    if (!digits.matched) return value;
    if (std::from_chars(digits.first, digits.second, value).ec == std::errc::result_out_of_range)
        return std::numeric_limits<std::int32_t>::max();
    return value;
}

}  // namespace

TextVersionMatcher::TextVersionMatcher(const TextVersionRule& rule)
    : pathTest_(CompileOptional(rule.pathTest)),
      readSize_(rule.readSize),
      marker_(CompileOptional(rule.marker)),
      version_(rule.version),
      type_(rule.type) {}

std::optional<VersionParts> TextVersionMatcher::Find(const std::string& platformPath) const {
    if (pathTest_ && !boost::regex_search(platformPath, *pathTest_)) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    if (!ReadFileBytes(platformPath, readSize_, bytes) || bytes.empty()) return std::nullopt;
    if (marker_ && !Contains(bytes, *marker_)) return std::nullopt;

    // Searched as a byte range: binary fonts hold zero bytes before their version string.
    const char* first = reinterpret_cast<const char*>(bytes.data());
    boost::cmatch match;
    if (!boost::regex_search(first, first + bytes.size(), match, version_)) return std::nullopt;
    VersionParts parts{};
    for (int part = 0; part < 4; ++part) parts[part] = PartValue(match[part + 1]);
    return parts;
}

}  // namespace zfv
