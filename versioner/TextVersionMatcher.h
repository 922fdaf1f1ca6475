// The shared search of the text family: versioners that find a "major.minor[.x[.y]]" statement
// with a regular expression in the first bytes of a file. Each versioner keeps its matcher in a
// function-local static: compiling the patterns on every call cost more than the search itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/regex.hpp>

#include "versioner/ZelvanFileVersioner.h"

namespace zfv {

// One member of the text family. Patterns use the default (Perl) syntax; null means "no such test".
struct TextVersionRule {
    const char* pathTest;  // must match somewhere in the full path
    std::size_t readSize;  // bytes read from the start of the file
    const char* marker;    // must match somewhere in the bytes read
    const char* version;   // sub-expressions 1 to 4 are parts 0 to 3
    ZFV_FileType type;
};

using VersionParts = std::array<std::int32_t, 4>;

// A rule with its patterns compiled. Matching never changes it, so one instance may be shared
// by threads. Compiling or searching may throw (the regular-expression library's limits).
class TextVersionMatcher {
public:
    explicit TextVersionMatcher(const TextVersionRule& rule);

    // The parts of the leftmost version statement in the first bytes of the file, when the path,
    // the marker and the statement all match; a part whose sub-expression matched nothing is 0.
    std::optional<VersionParts> Find(const std::string& platformPath) const;

    ZFV_FileType Type() const { return type_; }

private:
    std::optional<boost::regex> pathTest_;
    std::size_t readSize_;
    std::optional<boost::regex> marker_;
    boost::regex version_;
    ZFV_FileType type_;
};

// Writes the version `matcher` finds in the file, for the versioner T, and the matcher's type.
// False, with both outputs untouched, when it finds none.
template <typename T>
bool VersionFromText(const TextVersionMatcher& matcher, const std::string& platformPath, ZFV_FileVersion& version,
                     ZFV_FileType& type) {
    const std::optional<VersionParts> parts = matcher.Find(platformPath);
    if (!parts) return false;
    version = ZFV_FileVersion{};
    for (int part = 0; part < 4; ++part) T::SetVersionPart(part, (*parts)[part], version);
    type = matcher.Type();
    return true;
}

}  // namespace zfv
