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

const char* OutcomeMeaning(int outcome) {
    switch (outcome) {
        case 0: return "updated";
        case 3: return "already up to date; nothing to do";
        case 4: return "not yet offered";
        case 5: return "the application to update was not found";
        case 6: return "the installed application is not the one this update is for";
        case 7: return "not enough free space";
        case 8: return "applications that must be quit are still running";
        case 9: return "not updated: the update failed or was cancelled and every change was undone";
        case 10: return "the update failed and not every change could be undone";
        default: return "unknown outcome";
    }
}

std::string ResultLine(const RunResult& result) {
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", result.durationSeconds);
    const char* meaning = result.check && result.recovers
                              ? "would recover: an update run that did not finish would be undone first"
                              : OutcomeMeaning(result.outcome);
    return "{\"outcome\":" + std::to_string(result.outcome) + ",\"meaning\":" + Quoted(meaning) +
           ",\"check\":" + (result.check ? "true" : "false") + ",\"application\":" + QuotedOrNull(result.application) +
           ",\"from_version\":" + QuotedOrNull(result.fromVersion) +
           ",\"to_version\":" + QuotedOrNull(result.toVersion) + ",\"duration_seconds\":" + duration +
           ",\"log\":" + Quoted(result.log) + "}";
}
