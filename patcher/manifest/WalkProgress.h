// How far a walk is, in bytes, for its progress window.
//
// Before the walk, each entry's work is estimated from sizes on disk (EstimatedWork); during
// it, the bytes its digests, copies and patches report move the bar within that entry's
// estimate, so the bar neither stands still in a large file nor runs ahead of the entry. A
// drawing waits for the window's thread, so the bar is drawn at most every kDrawInterval,
// judged by a coarse clock read per piece (no system call).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class ProgressWindowController;
struct FileOperationInfo;

// What every entry costs besides the bytes it reads and writes (opening folders, journal
// records, renames), counted as this many bytes.
inline constexpr std::uint64_t kEntryWork = 64 * 1024;

// What an entry will read and write, as far as sizes on disk tell before it runs: the installed
// file is read for its digest, a copy writes its payload file (`source`), a patch about as many
// bytes as the file it patches; plus kEntryWork.
std::uint64_t EstimatedWork(const FileOperationInfo& info, const std::string& source);

class WalkProgress {
public:
    static constexpr std::chrono::milliseconds kDrawInterval{50};

    // Sets the window's bar to `total` bytes.
    WalkProgress(ProgressWindowController& window, std::uint64_t total);

    // The next entry starts, with `estimate` bytes of work; the one before counts as done. Not
    // drawn: the entry's own progress report draws it.
    void beginEntry(std::uint64_t estimate);
    // `bytes` more of the current entry were read or written; drawn at most every kDrawInterval.
    void advanced(std::uint64_t bytes);
    // Whether the entry should look at the cancel button now: once it has done kAskFrom bytes,
    // and then at most every kDrawInterval. A smaller entry is over within moments, and is let
    // finish, so a cancel stops the walk between entries whenever that is as quick.
    bool askNow();

    static constexpr std::uint64_t kAskFrom = std::uint64_t{4} << 20;

private:
    std::uint64_t done() const;

    ProgressWindowController& window_;
    std::uint64_t before_ = 0;    // the estimates of the entries before this one
    std::uint64_t estimate_ = 0;  // of this entry
    std::uint64_t entry_ = 0;     // reported for this entry
    std::chrono::nanoseconds lastDrawn_{};
    std::optional<std::chrono::nanoseconds> lastAsked_;
};
