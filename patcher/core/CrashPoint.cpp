/*
 * Implements the crash hook. The environment variable is parsed once, on first use, into a point,
 * a count and a signal. Each pass of that exact point is then counted process-wide until the count
 * is reached.
 */
#include "patcher/core/CrashPoint.h"

#include <unistd.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>

namespace {

struct Target {
    std::string point;
    long count = 0;
    int signal = SIGKILL;
};

const Target& ConfiguredTarget() {
    static const Target target = [] {
        Target t;
        const char* value = std::getenv("ZELVAN_CRASH_AT");
        if (!value) return t;
        const std::string text = value;
        const size_t colon = text.find(':');
        if (colon == std::string::npos) return t;
        t.point = text.substr(0, colon);
        char* end = nullptr;
        // A value without a colon, or whose count does not parse to a positive number, leaves the
        // hook off. An unknown signal name keeps SIGKILL.
        t.count = std::strtol(text.c_str() + colon + 1, &end, 10);
        const std::string signal = *end == ':' ? std::string(end + 1) : std::string();
        if (signal == "INT") t.signal = SIGINT;
        if (signal == "TERM") t.signal = SIGTERM;
        if (signal == "HUP") t.signal = SIGHUP;
        if (signal == "STOP") t.signal = SIGSTOP;
        return t;
    }();
    return target;
}

std::atomic<long> passes{0};

}  // namespace

void CrashPointReached(std::string_view point) {
    const Target& target = ConfiguredTarget();
    if (target.count <= 0 || point != target.point) return;
    // The atomic increment lets exactly one pass, on any thread, hit the count. Later passes
    // exceed it and never signal again.
    if (++passes == target.count) ::kill(::getpid(), target.signal);
}
