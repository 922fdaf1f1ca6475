// The run environment: process-wide settings written during start-up and read everywhere.
//
// The setters run on the main thread before any worker thread exists; afterwards the values
// are only read, so no lock is taken.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

void SetENVsilentFlag(bool silent);
bool GetENVsilentFlag();

// Stores ResolveLogLevelString(level).
void SetENVverbosityLevel(std::string_view level);
int GetENVverbosityLevel();

void SetENVcomboFlag(bool combo);
bool GetENVcomboFlag();

void SetENVinstallLanguage(std::string_view language);
// The stored language, or the user's locale when none was stored.
std::string GetENVinstallLanguage();

// What "-logLevel=" accepts, as messages name it.
inline constexpr const char* kLogLevelNames = "error, warning, info, debug or 0-3";

// The level a value of "-logLevel=" names: "error"/"0" → 0, "warning"/"1" → 1, "info"/"2" → 2,
// "debug"/"3" → 3, ignoring case; none for anything else.
std::optional<int> NamedLogLevel(std::string_view level);

// "error"/"0" → 0, "warning"/"1" → 1, "info"/"2" → 2, "debug"/"3" → 3, ignoring case;
// anything else, the empty text included, → 0.
int ResolveLogLevelString(std::string_view level);

// A found range of text: location and length, as the platform's string search reports it.
struct TextRange {
    std::size_t location = 0;
    std::size_t length = 0;
};

// Searches `text` for `find`, ignoring case; stores the range found in `range` and returns
// true when something of non-zero length was found.
bool ContainsString(std::string_view text, std::string_view find, TextRange& range);

// The value of a "key=value" option whose key was found at `location`/`length` in the joined
// arguments: the text from just behind the key up to the next blank (or the end).
std::string GetArgValue(std::string_view arguments, std::size_t location, std::size_t length);

// Reads "-Silent" and "-logLevel=" from the command line into the run environment; a log level
// that names none is level 0 and is named in a warning on the standard error stream.
void ReadCommandLineOptions(int argc, const char* const argv[]);
