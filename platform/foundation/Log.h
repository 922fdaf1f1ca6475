// The platform's standard logging call.
//
// Each call writes one whole line to the standard error stream, prefixed the way the platform
// prefixes it: "2026-12-13 18:36:10.123 Mendor[4242:4243] text". The line goes out in a single
// write, so lines from two threads never interleave. Failures to write are ignored: logging
// never stops the caller.
#pragma once

#include <string_view>

namespace platform {

void Log(std::string_view text);

// The software update's log, in the home of the user a program runs for ("~" unexpanded).
inline constexpr std::string_view kUpdateLogPath = "~/Library/Logs/Zelvan/SoftwareUpdates/ZelvanSoftwareUpdate.log";

// Appends one line, prefixed as Log prefixes it, to kUpdateLogPath in the home of the user the
// process runs as, making its folders (0755) where missing; for a program that ends before the
// patcher could log anything (the launcher refused the right). Never follows a final symbolic
// link; false when the line could not be written.
bool AppendToPersonsUpdateLog(std::string_view text);

}  // namespace platform
