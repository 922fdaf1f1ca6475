/*
 * Validates mkpatch option values: each Check function returns an empty string for an acceptable
 * value, or a message naming the bad value. VersionKeyWarning and TreeVersion both locate the
 * application bundle through ApplicationBundle and read CFBundleVersion from its Info.plist.
 * TreeVersion passes that value through CheckVersion, so callers get only dotted numeric versions.
 */
#include "tools/mkpatch/OptionChecks.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>

#include "patcher/core/CommonUtility.h"
#include "patcher/target/DirTokenResolver.h"
#include "platform/foundation/PropertyList.h"

namespace fs = std::filesystem;

namespace mkpatch {
namespace {

constexpr const char* kVersionKey = "CFBundleVersion";

// Empty text is not all digits, and only ASCII '0' to '9' count.
bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The application bundle of the new tree: "<app name>.app", or the only bundle at its top.
std::optional<fs::path> ApplicationBundle(const std::string& tree, const std::string& appName) {
    // With a name given, the bundle path is built without checking that it exists.
    if (!appName.empty()) return fs::path(tree) / (appName + ".app");
    std::optional<fs::path> found;
    std::error_code ec;
    // If the tree cannot be listed, ec is set, the loop sees no entries, and the result is none.
    for (const fs::directory_entry& entry : fs::directory_iterator(tree, ec)) {
        if (entry.path().extension() != ".app") continue;
        // A second .app at the top makes the choice ambiguous, so no bundle is returned.
        if (found) return std::nullopt;
        found = entry.path();
    }
    return found;
}

}  // namespace

std::string CheckKilobytes(const std::string& value) {
    if (!AllDigits(value)) return "expected a whole number of kilobytes, not '" + value + "'";
    // Leading zeros are stripped so that they do not count toward the length limit; "000" becomes
    // "0".
    const std::size_t first = value.find_first_not_of('0');
    const std::string digits = first == std::string::npos ? "0" : value.substr(first);
    // The length test runs first so stoull never sees a value too big for it. "2147483647" passes;
    // "2147483648" also has 10 digits but exceeds INT32_MAX and is refused.
    if (digits.size() > 10 || std::stoull(digits) > INT32_MAX) {
        return value + " kilobytes is more than the patcher can hold";
    }
    return "";
}

std::string CheckTokenPath(const std::string& value) {
    if (DirTokenResolver::IsConfinedTokenPath(value)) return "";
    return "'" + value +
           "' must begin with a folder token such as [INSTALLDIR] and stay beneath that folder (no . or ..)";
}

// The first '[', ']' or '/' found after the opening bracket must be the closing one. So "[A]"
// passes, "[A/B]" and "[A]]" fail, and "[]" is too short.
std::string CheckToken(const std::string& value) {
    if (value.size() >= 3 && value.front() == '[' && value.back() == ']' &&
        value.find_first_of("[]/", 1) == value.size() - 1) {
        return "";
    }
    return "expected a token in brackets, such as [INSTALLDIR], not '" + value + "'";
}

std::string CheckPattern(const std::string& value) {
    if (RegExPattern(value).compiles()) return "";
    return "'" + value + "' is not a regular expression the patcher can use";
}

std::string CheckVersion(const std::string& value) {
    std::size_t parts = 0;
    for (std::size_t start = 0; start <= value.size(); ++parts) {
        const std::size_t dot = std::min(value.find('.', start), value.size());
        const std::string part = value.substr(start, dot - start);
        if (!AllDigits(part) || part.size() > 9) parts = 5;
        start = dot + 1;
    }
    if (parts <= 4) return "";
    return "expected a version of up to four numbers separated by dots, not '" + value + "'";
}

std::string CheckVersionOrder(const std::string& oldVersion, const std::string& newVersion) {
    // If either version is missing, the check is skipped. Equal versions fail because the new one
    // must compare strictly higher.
    if (oldVersion.empty() || newVersion.empty() || DotSeparatedVersionCompare(newVersion, oldVersion) > 0) return "";
    return "--new-version " + newVersion + " is not higher than --old-version " + oldVersion;
}

std::optional<std::string> VersionKeyWarning(const PackageOptions& options) {
    // When a config file is given, no warning is produced.
    if (options.configFile) return std::nullopt;
    const std::optional<fs::path> bundle = ApplicationBundle(options.newTree, options.appName);
    if (!bundle) return std::nullopt;
    const fs::path infoPlist = *bundle / "Contents/Info.plist";
    const auto plist = platform::PropertyList::load(infoPlist.string());
    // A missing or unreadable Info.plist is reported the same way as a missing key.
    const std::optional<std::string> version = plist ? plist->stringForKey(kVersionKey) : std::nullopt;
    if (!version) {
        return infoPlist.string() + " has no " + kVersionKey +
               ": the patcher cannot tell that this update is already installed, so running it again "
               "repairs the application instead of answering \"already up to date\"";
    }
    // The two versions are compared as text, so "3.1" and "3.1.0" differ here.
    if (!options.newVersion.empty() && *version != options.newVersion) {
        return infoPlist.string() + " gives " + kVersionKey + " " + *version + ", not --new-version " +
               options.newVersion;
    }
    return std::nullopt;
}

std::optional<std::string> TreeVersion(const std::string& tree, const std::string& appName) {
    const std::optional<fs::path> bundle = ApplicationBundle(tree, appName);
    if (!bundle) return std::nullopt;
    const auto plist = platform::PropertyList::load((*bundle / "Contents/Info.plist").string());
    const std::optional<std::string> version = plist ? plist->stringForKey(kVersionKey) : std::nullopt;
    // A key value that is not a dotted version is treated as absent.
    if (!version || !CheckVersion(*version).empty()) return std::nullopt;
    return version;
}

}  // namespace mkpatch
