// The first error of a step is the step's answer: later failures are consequences of it.
#pragma once

#include <cstdint>

namespace plugin {

// Records `code` in `result` unless an earlier error is already there.
inline void KeepFirstError(int16_t& result, int16_t code) {
    if (result == 0) result = code;
}

// The same for the step whose result a format's globals hold.
template <typename FormatGlobals>
void Fail(FormatGlobals& g, int16_t code) {
    KeepFirstError(g.result, code);
}

}  // namespace plugin
