// libFuzzer target: any text as a dialog script is parsed or refused with a message, and the
// steps it gives play without a dialog in front, never throwing or reading past a step.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/DialogScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    auto steps = host::ParseDialogScript(std::string(reinterpret_cast<const char*>(data), size), &error);
    if (!steps) {
        if (error.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    const std::size_t count = steps->size();
    host::DialogEventFeed feed(std::move(*steps));
    EventRecord event{};
    std::size_t events = 0;
    while (feed.next(&event))
        if (++events > 2 * count) std::abort();  // a step makes at most two events
    return 0;
}
