// The patcher's log: one plain-text file per user, appended to by every run. A run that finds
// it past kLogRotateBytes first moves the older runs to numbered files (name.1 the newest), and
// keeps kKeptLogFiles of them, so the log never grows without bound while the whole current run
// (at the default, debug, level) stays in one file.
//
// Every entry goes through the platform's logging call (one whole line on the standard error
// stream); StartLogging points that stream at the log file. Nothing here ever stops a run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "patcher/core/Environment.h"
#include "patcher/core/FailureReason.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"

// The log file of the user the process runs for, with "~" still unexpanded.
inline constexpr std::string_view kLogFilePath = platform::kUpdateLogPath;

inline constexpr std::uintmax_t kLogRotateBytes = 4 * 1024 * 1024;
inline constexpr int kKeptLogFiles = 3;

// kLogFilePath with "~" expanded for the user the process runs for.
std::string RunLogPath();

// The log a person can open. A root run started by someone through sudo or pkexec first copies
// what this run has logged so far (and not yet copied) to that person's own log, written with
// their rights only, and names it; any other run names RunLogPath(). The copy streams through a
// small buffer, is given up after 30 seconds, and is not made when the person's log is not a
// regular file (a FIFO, say): root never waits on it.
std::string ShareRunLog();

// Creates the log's folder when neither it nor the file exists, then appends the standard
// error stream to the file. A final symbolic link is never followed. False when the log
// cannot be opened; messages then keep going where they went before.
bool StartLogging(const std::string& path);

// The separator line of `type` (0 to 3), 65 characters.
std::string_view GetSeparatorStringGivenType(int type);

// Writes `text` verbatim as one entry; an empty text writes nothing.
void WriteLogEntry(std::string_view text);

// While one lives, the levelled messages of its thread are not written: a look ahead at what
// the walk will do (and log as it does it) is not logged twice.
class QuietLevelledLog {
public:
    QuietLevelledLog() { ++depth(); }
    ~QuietLevelledLog() { --depth(); }
    QuietLevelledLog(const QuietLevelledLog&) = delete;
    QuietLevelledLog& operator=(const QuietLevelledLog&) = delete;
    static bool active() { return depth() > 0; }

private:
    static int& depth() {
        static thread_local int quiet = 0;
        return quiet;
    }
};

// Writes the formatted message when `level` is not above the run's verbosity.
// Level-0 messages are also handed to LevelZeroMessages (FailureReason.h).
template <typename... Args>
void NSLevelledLog(int level, std::string_view format, const Args&... args) {
    if (level > GetENVverbosityLevel() || QuietLevelledLog::active()) return;
    const std::string text = platform::Format(format, args...);
    if (level == 0) LevelZeroMessages::note(text);
    WriteLogEntry(text);
}

// Writes the separator line of `type`, whatever the verbosity.
void NSFormatLog(int type);

// The heading centred in the separator of `type`: "P heading P" when the heading has at most
// 60 characters, else the heading alone.
std::string CenteredHeading(int type, std::string_view heading);

// Writes the formatted heading centred in the separator of `type`, whatever the verbosity.
template <typename... Args>
void NSFormatLogWithHeading(int type, std::string_view format, const Args&... args) {
    WriteLogEntry(CenteredHeading(type, platform::Format(format, args...)));
}

// Starts the log at the user's log file and writes the run banner; when the log cannot be
// started, says so on the original standard error stream.
void StartRunLog();
