// Why a run ended without doing what it was asked, in one line for the programs that roll
// updates out (the result line's "reason"): which entry failed, its path, and what the log said
// about it at level 0, so a fleet's operator need not fetch each machine's log.
//
// The first reason noted in a run is kept: what follows a failure (the rollback, the report)
// is its consequence, not its cause. Any thread may note one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Keeps `reason` unless the run has one already.
void NoteFailureReason(std::string reason);
// The run's reason; none while nothing failed.
std::optional<std::string> FailureReason();
// Forgets the reason (a new run in the same process).
void ClearFailureReason();

// Collects the level-0 messages logged on the creating thread while it lives (the logger hands
// each one over): what a single step said when it failed. Nested collectors each get them.
class LevelZeroMessages {
public:
    LevelZeroMessages();
    ~LevelZeroMessages();
    LevelZeroMessages(const LevelZeroMessages&) = delete;
    LevelZeroMessages& operator=(const LevelZeroMessages&) = delete;

    // The messages so far, joined by "; ".
    std::string text() const;

    // Called by the logger for every level-0 message.
    static void note(std::string_view message);

private:
    std::vector<std::string> messages_;
    LevelZeroMessages* outer_;
};
