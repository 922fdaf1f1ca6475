// Where a plug-in stands in the host's read and write sequences, so that a selector called
// out of order is refused instead of working on a file or buffers it does not hold.
//
// Each plug-in keeps one SelectorOrder in its globals (zero-filled: idle) and runs its
// selector handler through RunInOrder:
//
// | state   | entered by                               | read/write rows      | read/write begin |
// |---------|------------------------------------------|----------------------|------------------|
// | idle    | setup, end, the zero fill                | paramErr             | run              |
// | reading | a read begin that succeeded              | read rows run        | paramErr         |
// | writing | a write begin that succeeded             | write rows run       | paramErr         |
// | failed  | a begin or rows step that failed         | the failure's code   | run              |
//
// The end selectors always run: they release only what is held.
#pragma once

#include <cstdint>

#include "plugins/framework/HostParamBlock.h"

namespace plugin {

enum class SequenceState : uint8_t { kIdle = 0, kReading, kWriting, kFailed };

struct SelectorOrder {
    SequenceState state;
    int16_t failure;  // the code of the step that failed
};

// 0 when the selector may run now, else the code it answers without running.
int16_t Refusal(const SelectorOrder& order, int16_t selector);
// The state after the selector ran and answered `result`.
void Advance(SelectorOrder& order, int16_t selector, int16_t result);

// Runs `step` for the selector unless the state refuses it, with `result` cleared first, and
// moves the state on by the result the step left.
template <typename Step>
void RunInOrder(SelectorOrder& order, int16_t& result, int16_t selector, HostParamBlock& block, Step&& step) {
    result = noErr;
    if (const int16_t refusal = Refusal(order, selector)) {
        block.transferBuffer = nullptr;  // nothing of ours to transfer
        result = refusal;
        return;
    }
    step();
    Advance(order, selector, result);
}

}  // namespace plugin
