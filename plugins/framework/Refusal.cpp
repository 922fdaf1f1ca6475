/*
 * Keeps each thread's latest refusal reason as a pointer the caller owns. Refuse stores it and may
 * print it, LastRefusal reads it, and ForgetRefusal resets it.
 */
#include "plugins/framework/Refusal.h"

#include <cstdio>
#include <cstdlib>

namespace plugin {
namespace {

thread_local const char* gLastRefusal = "";

bool DebugLogWanted() {
    // The environment is read once, on the first refusal.
    static const bool wanted = std::getenv("ZELVAN_PLUGIN_DEBUG") != nullptr;
    return wanted;
}

}  // namespace

int16_t Refuse(int16_t code, const char* reason) {
    gLastRefusal = reason;
    if (DebugLogWanted()) std::fprintf(stderr, "plug-in refused the file (%d): %s\n", code, reason);
    return code;
}

const char* LastRefusal() {
    return gLastRefusal;
}

void ForgetRefusal() {
    gLastRefusal = "";
}

}  // namespace plugin
