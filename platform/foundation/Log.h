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

}  // namespace platform
