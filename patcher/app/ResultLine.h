// The one line a silent run prints on its standard output when it ends, for programs that roll
// updates out (configuration-management engines, scripts): a JSON object on one line,
//
//   {"outcome":9,"meaning":"not updated: ...","check":false,"reason":"PATCH /Applications/...: ...",
//    "application":"Sample Notes","from_version":"1.0","to_version":"1.1","duration_seconds":1.42,
//    "log":"/root/Library/..."}
//
// "meaning" says what the outcome means, in a check what the update would do ("would update").
// "reason" says why a run that neither updated nor found nothing to do ended as it did (the
// failing entry, its path and what the log said about it; FailureReason.h), null otherwise or
// when nothing more than the meaning is known. "application", "from_version" and "to_version"
// are null when the run ended before its configuration was read.
// A check that finds an update run that did not finish says "would recover" in "meaning".
#pragma once

#include <optional>
#include <string>

struct RunResult {
    int outcome = 9;
    bool check = false;
    std::optional<std::string> reason;
    // A check found an update run that did not finish: a run would undo it first.
    bool recovers = false;
    std::optional<std::string> application;
    std::optional<std::string> fromVersion;
    std::optional<std::string> toVersion;
    double durationSeconds = 0;
    std::string log;
};

// What an outcome code means, as the README's table says it; for a check, what the update
// would do.
const char* OutcomeMeaning(int outcome, bool check = false);

// The line, without its newline.
std::string ResultLine(const RunResult& result);
