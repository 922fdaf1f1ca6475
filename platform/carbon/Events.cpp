/*
 * Holds one global event source plus pushed-back events that are handed out before it, the last
 * one pushed coming first; installing a source drops them.
 */
#include "platform/carbon/Events.h"

#include <deque>
#include <utility>

namespace {

EventSource gSource;
std::deque<EventRecord> gPushedBack;

}  // namespace

void SetEventSource(EventSource source) {
    gSource = std::move(source);
    gPushedBack.clear();
}

bool GetNextScriptedEvent(EventRecord* event) {
    if (!gPushedBack.empty()) {
        *event = gPushedBack.front();
        gPushedBack.pop_front();
        return true;
    }
    return gSource && gSource(event);
}

void PushBackEvent(const EventRecord& event) {
    gPushedBack.push_front(event);
}
