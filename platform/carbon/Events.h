// Event records and the event source that feeds modal dialogs.
//
// There is no screen or keyboard: the host hands the toolbox an event source (a scripted list
// in tests and in the command-line host), and ModalDialog takes its events from it.
#pragma once

#include <functional>

#include "platform/carbon/MacTypes.h"

using EventKind = UInt16;
using EventModifiers = UInt16;

constexpr EventKind nullEvent = 0;
constexpr EventKind mouseDown = 1;
constexpr EventKind mouseUp = 2;
constexpr EventKind keyDown = 3;
constexpr EventKind keyUp = 4;
constexpr EventKind autoKey = 5;
constexpr EventKind updateEvt = 6;
constexpr EventKind activateEvt = 8;

constexpr EventModifiers cmdKey = 1 << 8;
constexpr EventModifiers shiftKey = 1 << 9;
constexpr EventModifiers optionKey = 1 << 11;
constexpr EventModifiers controlKey = 1 << 12;

constexpr UInt32 charCodeMask = 0x000000FF;
constexpr UInt32 keyCodeMask = 0x0000FF00;
constexpr UInt16 everyEvent = 0xFFFF;

struct EventRecord {
    EventKind what;
    UInt32 message;  // key events: the character code in the low byte
    UInt32 when;
    Point where;  // window coordinates of the dialog the event is meant for
    EventModifiers modifiers;
    void* window;  // update and activate events: the window concerned
};

// Answers the next event, or false when there are no more.
using EventSource = std::function<bool(EventRecord* event)>;

// Installs the source that modal loops read; an empty function removes it.
void SetEventSource(EventSource source);
// Takes the next event of the installed source; false when it is exhausted or missing.
bool GetNextScriptedEvent(EventRecord* event);
// Puts an event back in front of the source (a tracking loop that read one event too many).
void PushBackEvent(const EventRecord& event);
