/*
 * Checks and advances a plug-in's place in the host's read and write sequences. Refusal decides
 * before a selector runs whether it may run at all. Advance moves the state on by the code that
 * selector answered. The two belong around the same step, as RunInOrder calls them.
 */
#include "plugins/framework/SelectorOrder.h"

namespace plugin {
namespace {

int16_t RowsRefusal(const SelectorOrder& order, SequenceState needed) {
    if (order.state == needed) return noErr;
    // In the failed state a rows call answers the failing step's own code again: a begin that
    // failed with eofErr makes every later rows call answer eofErr, until a setup or end resets
    // the order to idle with failure 0.
    return order.state == SequenceState::kFailed ? order.failure : paramErr;
}

void Fail(SelectorOrder& order, int16_t result) {
    order.state = SequenceState::kFailed;
    order.failure = result;
}

}  // namespace

int16_t Refusal(const SelectorOrder& order, int16_t selector) {
    switch (selector) {
        case SEL_READ_ROWS: return RowsRefusal(order, SequenceState::kReading);
        case SEL_WRITE_ROWS: return RowsRefusal(order, SequenceState::kWriting);
        case SEL_READ_BEGIN:
        case SEL_WRITE_BEGIN:
            // A second begin would drop the file and buffers the first one holds.
            return order.state == SequenceState::kReading || order.state == SequenceState::kWriting ? paramErr : noErr;
        default: return noErr;
    }
}

void Advance(SelectorOrder& order, int16_t selector, int16_t result) {
    switch (selector) {
        case SEL_READ_SETUP:
        case SEL_WRITE_SETUP:
        case SEL_READ_END:
        case SEL_WRITE_END: order = SelectorOrder{}; break;
        case SEL_READ_BEGIN:
        case SEL_WRITE_BEGIN:
            if (result != noErr) {
                Fail(order, result);
            } else {
                order.state = selector == SEL_READ_BEGIN ? SequenceState::kReading : SequenceState::kWriting;
            }
            break;
        case SEL_READ_ROWS:
        case SEL_WRITE_ROWS:
            if (result != noErr) Fail(order, result);
            break;
        default: break;
    }
}

}  // namespace plugin
