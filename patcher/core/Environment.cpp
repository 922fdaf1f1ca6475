/*
 * Keeps the run settings in file-scope variables behind plain setters and getters, and fills them
 * from the command line. The arguments are joined with blanks and searched for option names,
 * ignoring case. An option's value is read up to the next blank.
 */
#include "patcher/core/Environment.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ranges>

#include "patcher/core/LoggerUtility.h"
#include "platform/foundation/Locale.h"

namespace {

bool envSilentInstall = false;
// This is 0 until ReadCommandLineOptions runs, which starts every run at debug (3).
int envVerbosityLevel = 0;
bool envComboUpdater = false;
std::optional<std::string> envinstallLanguage;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

void SetENVsilentFlag(bool silent) {
    envSilentInstall = silent;
}
bool GetENVsilentFlag() {
    return envSilentInstall;
}

void SetENVverbosityLevel(std::string_view level) {
    envVerbosityLevel = ResolveLogLevelString(level);
}
int GetENVverbosityLevel() {
    return envVerbosityLevel;
}

void SetENVcomboFlag(bool combo) {
    envComboUpdater = combo;
}
bool GetENVcomboFlag() {
    return envComboUpdater;
}

void SetENVinstallLanguage(std::string_view language) {
    envinstallLanguage = std::string(language);
}
std::string GetENVinstallLanguage() {
    // A stored empty language is returned as it is. Only when no language was stored does this
    // fall back to the locale, which is read again on each call.
    return envinstallLanguage ? *envinstallLanguage : platform::UserLocale();
}

std::optional<int> NamedLogLevel(std::string_view level) {
    static constexpr std::pair<std::string_view, std::string_view> kLevels[] = {
        {"error", "0"}, {"warning", "1"}, {"info", "2"}, {"debug", "3"}};
    for (int i = 0; i < 4; ++i) {
        // The index is the level. Names ignore case but digits must match exactly, so "02" or " 2"
        // names no level.
        if (EqualsIgnoringCase(level, kLevels[i].first) || level == kLevels[i].second) return i;
    }
    return std::nullopt;
}

int ResolveLogLevelString(std::string_view level) {
    return NamedLogLevel(level).value_or(0);
}

bool ContainsString(std::string_view text, std::string_view find, TextRange& range) {
    range = {};
    // An empty or longer find fails with range left at {0, 0}. Otherwise the first match from the
    // start wins.
    if (find.empty() || find.size() > text.size()) return false;
    for (std::size_t i = 0; i + find.size() <= text.size(); ++i) {
        if (EqualsIgnoringCase(text.substr(i, find.size()), find)) {
            range = {i, find.size()};
            return true;
        }
    }
    return false;
}

std::string GetArgValue(std::string_view arguments, std::size_t location, std::size_t length) {
    // Example: in "-logLevel=info -Silent " with the key at 0 and length 10, the value runs from
    // 10 to the blank at 14, giving "info". A key at the very end gives an empty value.
    const std::size_t start = std::min(location + length, arguments.size());
    const std::size_t blank = arguments.find(' ', start);
    std::string value(
        arguments.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
    NSLevelledLog(3, "%@", value);
    return value;
}

void ReadCommandLineOptions(int argc, const char* const argv[]) {
    SetENVsilentFlag(false);
    SetENVverbosityLevel("debug");
    if (argc <= 1) return;

    std::string joined;
    joined.reserve(1024);
    for (int i = 1; i < argc; ++i) {
        joined += argv[i];
        // Each argument is followed by a blank, so the last value also ends at one. A blank inside
        // an argument cuts its value short.
        joined += ' ';
    }
    TextRange range;
    // This matches anywhere and ignores case, so "-silent", or a longer option beginning with
    // "-Silent", also turns it on.
    SetENVsilentFlag(ContainsString(joined, "-Silent", range));
    if (ContainsString(joined, "-logLevel=", range)) {
        const std::string value = GetArgValue(joined, range.location, range.length);
        SetENVverbosityLevel(value);
        // Still level 0, as it always was, but a typo is not left to pass for a choice.
        if (!NamedLogLevel(value)) {
            std::fprintf(stderr, "warning: -logLevel=%s is not a log level (%s); only errors are logged\n",
                         value.c_str(), kLogLevelNames);
        }
    }
}
