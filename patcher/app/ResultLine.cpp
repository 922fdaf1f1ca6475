/*
 * Turns a run's outcome into the single JSON line and gives each outcome code its wording. Quoted
 * escapes text as a JSON string. ResultLine writes the fields in a fixed order, with null for each
 * empty optional. It takes the meaning from OutcomeMeaning unless a check found an unfinished run
 * to recover.
 */
#include "patcher/app/ResultLine.h"

#include <cstdio>

namespace {

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string QuotedOrNull(const std::optional<std::string>& text) {
    return text ? Quoted(*text) : "null";
}

}  // namespace

// A check falls back to the run's words when ofCheck is null: outcome 7 in a check gives "would
// not update: not enough free space", while outcome 3 gives "already up to date; nothing to do"
// either way. A code absent from the table, such as 1, gives "unknown outcome".
const char* OutcomeMeaning(int outcome, bool check) {
    struct Meaning {
        int outcome;
        const char* ofRun;
        const char* ofCheck;  // none: the same words
    };
    static constexpr Meaning kMeanings[] = {
        {0, "updated", "would update"},
        {3, "already up to date; nothing to do", nullptr},
        {4, "not yet offered", nullptr},
        {5, "the application to update was not found", nullptr},
        {6, "the installed application is not the one this update is for", nullptr},
        {7, "not enough free space", "would not update: not enough free space"},
        {8, "applications that must be quit are still running",
         "would not update now: applications that must be quit are still running"},
        {9, "not updated: the update failed or was cancelled and every change was undone",
         "would not update: an entry would fail, or the package is refused; nothing was changed"},
        {10, "the update failed and not every change could be undone", nullptr},
    };
    for (const Meaning& meaning : kMeanings) {
        if (meaning.outcome == outcome) return check && meaning.ofCheck ? meaning.ofCheck : meaning.ofRun;
    }
    return "unknown outcome";
}

std::string ResultLine(const RunResult& result) {
    char duration[32];
    // The duration is a bare JSON number with three decimals: 1.4213 seconds is written 1.421.
    std::snprintf(duration, sizeof duration, "%.3f", result.durationSeconds);
    // recovers changes the meaning only in a check; a real run that recovered keeps its outcome's
    // words.
    const char* meaning = result.check && result.recovers
                              ? "would recover: an update run that did not finish would be undone first"
                              : OutcomeMeaning(result.outcome, result.check);
    // log is always quoted, so an empty path is written as "" and never as null.
    return "{\"outcome\":" + std::to_string(result.outcome) + ",\"meaning\":" + Quoted(meaning) +
           ",\"check\":" + (result.check ? "true" : "false") + ",\"reason\":" + QuotedOrNull(result.reason) +
           ",\"application\":" + QuotedOrNull(result.application) +
           ",\"from_version\":" + QuotedOrNull(result.fromVersion) +
           ",\"to_version\":" + QuotedOrNull(result.toVersion) + ",\"duration_seconds\":" + duration +
           ",\"log\":" + Quoted(result.log) + "}";
}
