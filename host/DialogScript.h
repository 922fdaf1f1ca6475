// Scripted user input for plug-in dialogs: one step a line, turned into events when a modal
// dialog asks for the next one (so a click can find its control in the dialog then in front).
//
//   key return|enter|escape|tab|<character>   [cmd] [option] [shift]   a key press
//   click <vwid> [option]     mouse down and up on the control with that id
//   click-item <n>            mouse down and up on item n
//   mousedown <x> <y> / mouseup <x> <y>   a bare mouse event at window coordinates
//   grow <width> <height>     drag the grow box to make the window that size
//   update / activate         an update or activate event for the host's own window
//
// Lines starting with # are comments.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/carbon/Events.h"

namespace host {

struct ScriptStep {
    std::vector<std::string> words;
};

// The steps of a script; none with a message in *error when a line is not understood.
std::optional<std::vector<ScriptStep>> ParseDialogScript(const std::string& text, std::string* error);

// Feeds the steps to the toolbox's modal loops as events.
class DialogEventFeed {
public:
    explicit DialogEventFeed(std::vector<ScriptStep> steps);
    bool next(EventRecord* event);
    // The host window that update and activate events name.
    static void* HostWindow();

private:
    void expand(const ScriptStep& step);
    std::deque<ScriptStep> steps_;
    std::deque<EventRecord> pending_;
};

}  // namespace host
