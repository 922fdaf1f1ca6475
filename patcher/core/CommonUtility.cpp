/*
 * Implements the shared helpers. Dotted versions are split into four numeric parts and compared
 * part by part. Patterns are compiled once with Boost.Regex and searched for anywhere in a text.
 * Paths are joined, or walked upwards to the enclosing ".app" bundle. Folders are created level by
 * level, and FolderOwnership hands the new ones to the console user that GetUserName reports.
 */
#include "patcher/core/CommonUtility.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <filesystem>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <boost/regex.hpp>

#include "patcher/core/LoggerUtility.h"
#include "platform/foundation/ConsoleUser.h"
#include "platform/foundation/Volume.h"

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Leading blanks, an optional sign, then digits; no digits gives 0; out of range saturates.
std::int32_t ParseVersionPart(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Stopping just past INT32_MAX + 1 keeps the sum from overflowing on long digit runs while
        // still letting "-2147483648" negate to exactly INT32_MIN; the clamp below saturates
        // anything larger. Example: " -12abc" skips the blank, takes the sign, reads 12, stops at
        // 'a' and gives -12.
        if (value > static_cast<long long>(INT32_MAX) + 1) break;
    }
    if (negative) value = -value;
    return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// Folders the patcher creates belong to the console user only inside that user's own home
// folder; anywhere else a user-owned folder would let the user steer root's later writes.
class FolderOwnership {
public:
    // Without a console user or a home folder, home_ stays empty and apply does nothing. The group
    // is wheel when it exists, else the user's primary group.
    FolderOwnership() {
        const std::optional<std::string> user = GetUserName();
        const passwd* pw = user ? getpwnam(user->c_str()) : nullptr;
        if (!pw || !pw->pw_dir || !*pw->pw_dir) return;
        home_ = std::filesystem::path(pw->pw_dir).lexically_normal().string();
        uid_ = pw->pw_uid;
        const group* wheel = getgrnam("wheel");
        gid_ = wheel ? wheel->gr_gid : pw->pw_gid;
    }

    void apply(const std::string& folder) const {
        if (home_.empty() || home_ == "/") return;
        // The added slash keeps "/Users/ann" from matching "/Users/anna/x", and it leaves the home
        // folder itself untouched.
        if (!std::filesystem::path(folder).lexically_normal().string().starts_with(home_ + "/")) return;
        // lchown does not follow a symbolic link at this level; a failure is only logged and
        // creation goes on.
        if (lchown(folder.c_str(), uid_, gid_) != 0)
            NSLevelledLog(1, "Failed to set the owner of directory: %@", folder);
    }

private:
    std::string home_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

}  // namespace

bool GetDotSeparatedVersion(std::string_view version, DottedVersion& parts) {
    parts = {0, 0, 0, 0};
    if (version.empty()) return false;
    std::size_t filled = 0;
    std::size_t start = 0;
    // The search starts at index 1, so a dot in the first position is not a separator. Example:
    // "1.2.3" fills {1, 2, 3, 0}, "1.2." fills {1, 2, 0, 0}, and in "1.2.3.4.5" the fifth part is
    // ignored.
    std::size_t dot = version.find('.', 1);
    while (dot != std::string_view::npos && filled < 4) {
        parts[filled++] = ParseVersionPart(version.substr(start, dot - start));
        start = dot + 1;
        dot = version.find('.', start);
    }
    if (filled < 4 && start < version.size()) parts[filled] = ParseVersionPart(version.substr(start));
    return true;
}

int DotSeparatedVersionCompare(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a) return 0;
    if (b && EqualsIgnoringCase(*a, *b)) return 0;
    DottedVersion partsA, partsB;
    if (!GetDotSeparatedVersion(*a, partsA) || !GetDotSeparatedVersion(b.value_or(""), partsB)) return 1;
    for (std::size_t i = 0; i < partsA.size(); ++i) {
        if (partsA[i] > partsB[i]) return 1;
        if (partsA[i] < partsB[i]) return -1;
    }
    return 0;
}

bool DotSeparatedVersionCompareAllowsReplace(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return DotSeparatedVersionCompare(a, b) >= 0;
}

struct RegExPattern::Compiled {
    boost::regex re;
};

// If Boost rejects the pattern, compiled_ is left empty instead of the constructor throwing, so
// matches then returns false for every subject.
RegExPattern::RegExPattern(const std::string& pattern) : text_(pattern) {
    try {
        compiled_ = std::make_unique<Compiled>(Compiled{boost::regex(pattern)});
    } catch (...) {
        compiled_.reset();
    }
}

RegExPattern::~RegExPattern() = default;
RegExPattern::RegExPattern(RegExPattern&&) noexcept = default;
RegExPattern& RegExPattern::operator=(RegExPattern&&) noexcept = default;

bool RegExPattern::matches(const char* subject) const {
    if (!subject || !compiled_) return false;
    try {
        // regex_search finds the pattern anywhere in subject. Only std::runtime_error is caught
        // below; any other exception reaches the caller.
        return boost::regex_search(subject, compiled_->re);
    } catch (const std::runtime_error& error) {
        // A pattern the engine gives up on (too complex, too deep) may well have matched: a
        // running application must never pass for a quit one.
        NSLevelledLog(0, "The pattern \"%@\" could not be matched against \"%@\" (%@); counted as matching", text_,
                      subject, error.what());
        return true;
    }
}

bool IsStrEqualToRegEx(const char* subject, const char* pattern) {
    if (!subject || !pattern) return false;
    return RegExPattern(pattern).matches(subject);
}

std::string AppendPathComponent(const std::string& dir, const std::string& name) {
    if (name.empty()) return dir;
    if (dir.empty()) return name;
    // Example: "/a//" and "/b" join to "/a/b". A dir of "/" keeps its single slash, so "/" and "b"
    // give "/b".
    std::string joined = dir;
    while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
    std::string_view rest = name;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (joined != "/") joined += '/';
    return joined + std::string(rest);
}

std::optional<std::string> GetPathToAppGivenSubDirPath(const std::string& path) {
    // Example: "/Applications/Foo.app/Contents/MacOS/Foo" passes Foo, MacOS and Contents. It then
    // returns "/Applications/Foo.app" after three of the four steps.
    static constexpr std::string_view kStops[] = {"/",        "/Applications", "/Library",  "/Users",
                                                  "/Volumes", "/System",       "/Developer"};
    std::string current = path;
    int steps = 4;
    int dottedNames = 2;
    while (true) {
        while (current.size() > 1 && current.back() == '/') current.pop_back();
        const std::size_t slash = current.find_last_of('/');
        const std::string_view last = std::string_view(current).substr(slash == std::string::npos ? 0 : slash + 1);
        // The extension is all the text after the first dot, so "My.Tool.app" counts as another
        // dotted name, not a bundle. The third such name ends the walk.
        if (const std::size_t dot = last.find('.'); dot != std::string_view::npos) {
            if (EqualsIgnoringCase(last.substr(dot + 1), "app")) return current;
            if (dottedNames == 0) return std::nullopt;
            --dottedNames;
        }
        if (steps == 0 ||
            std::ranges::any_of(kStops, [&](std::string_view stop) { return EqualsIgnoringCase(current, stop); }))
            return std::nullopt;
        --steps;
        if (slash == std::string::npos) return std::nullopt;
        // A slash at index 0 keeps the root: "/Foo" becomes "/", which then ends the walk as a
        // stop folder.
        current.erase(slash == 0 ? 1 : slash);
    }
}

bool CreateDirectoryAtPath(const std::string& path) {
    const FolderOwnership ownership;
    // The added slash makes the loop visit the full path as its last level. Starting the search at
    // index 1 skips the root.
    const std::string withSlash = path + "/";
    for (std::size_t slash = withSlash.find('/', 1); slash != std::string::npos;
         slash = withSlash.find('/', slash + 1)) {
        const std::string level = withSlash.substr(0, slash);
        struct stat st {};
        // Anything already at this level, even a file, is left alone and is not re-owned. A file
        // here makes the next level's mkdir fail.
        if (stat(level.c_str(), &st) == 0) continue;
        // EEXIST with a directory in place is accepted, which covers a folder made by someone else
        // between stat and mkdir. The umask further reduces the mode.
        if (mkdir(level.c_str(), 0755) != 0 &&
            !(errno == EEXIST && stat(level.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
            NSLevelledLog(0, "Failed to create directory: %@", level);
            return false;
        }
        ownership.apply(level);
    }
    return true;
}

std::optional<std::string> GetUserName() {
    return platform::ConsoleUserName();
}

std::uint64_t GetFreeDiskSpaceInBytes(const std::string& path) {
    const std::string standardized = std::filesystem::path(path).lexically_normal().string();
    return platform::VolumeFreeBytes(standardized).value_or(0);
}
