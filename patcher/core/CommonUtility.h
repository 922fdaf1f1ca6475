// Small helpers shared across the patcher: dotted versions, pattern matching, the enclosing
// application bundle, folder creation, the console user and free disk space.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// A dotted version "a.b.c.d": four signed parts, most significant first, missing parts 0.
using DottedVersion = std::array<std::int32_t, 4>;

// Splits `version` into `parts`; false only for an empty text (parts are then all 0).
bool GetDotSeparatedVersion(std::string_view version, DottedVersion& parts);

// 1 when `a` is higher, 0 equal, -1 lower. Texts equal ignoring case are equal without being
// split; an absent `a` is equal; an empty text on either side makes `a` higher.
int DotSeparatedVersionCompare(const std::optional<std::string>& a, const std::optional<std::string>& b);

// True when `a` is the same as or higher than `b`.
bool DotSeparatedVersionCompareAllowsReplace(const std::optional<std::string>& a, const std::optional<std::string>& b);

// True when the Perl-style `pattern` matches somewhere in `subject`. Absent texts and patterns
// that do not compile never match; a pattern the engine gives up on while matching counts as a
// match (logged at level 0).
bool IsStrEqualToRegEx(const char* subject, const char* pattern);

// A Perl-style pattern compiled once, for matching against many texts with the rules above.
class RegExPattern {
public:
    explicit RegExPattern(const std::string& pattern);
    ~RegExPattern();
    RegExPattern(RegExPattern&&) noexcept;
    RegExPattern& operator=(RegExPattern&&) noexcept;

    bool matches(const char* subject) const;
    // False when the engine refused the pattern (it then never matches).
    bool compiles() const { return compiled_ != nullptr; }
    const std::string& text() const { return text_; }

private:
    struct Compiled;
    std::string text_;
    std::unique_ptr<Compiled> compiled_;  // none when the pattern does not compile
};

// `name` appended to `dir` as one path component; an empty name leaves `dir` as it is.
std::string AppendPathComponent(const std::string& dir, const std::string& name);

// The application bundle ("Name.app") enclosing `path`: the path itself or one of its four
// nearest ancestors, passing at most two other dotted names and stopping at the top folders.
std::optional<std::string> GetPathToAppGivenSubDirPath(const std::string& path);

// Creates `path` and every missing parent. New folders belong to the console user only inside
// that user's own home folder; elsewhere they stay the creating process's. False (and a
// level-0 log line naming the folder) when a level cannot be created.
bool CreateDirectoryAtPath(const std::string& path);

// The user logged in at the console, or none.
std::optional<std::string> GetUserName();

// Free bytes of the volume holding `path`; 0 when that cannot be determined.
std::uint64_t GetFreeDiskSpaceInBytes(const std::string& path);
