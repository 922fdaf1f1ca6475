// The front modal dialog as a numbered text form on a terminal, for a person without a display.
//
// Each time the dialog's modal loop asks for an event, the form prints the dialog as it now
// stands (its controls numbered, their states and what is unavailable) and reads one line:
// a number clicks that control (an edit text then asks for its new text), an empty line is
// Return (the default button), "q" or "cancel" is Escape. The events go through the same modal
// loop as a script's, so the plug-in's own handling and checks decide what happens; the next
// prompt shows the result. End of input or an interrupted read ends the source, which cancels.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/carbon/Dialogs.h"

class DialogTextForm {
public:
    // Reads lines from the descriptor `input` and prints on `output`.
    DialogTextForm(int input, int output);

    // The event source (SetEventSource).
    bool next(EventRecord* event);

private:
    void print(DialogRef dialog);
    bool readLine(std::string* line);
    void say(const std::string& text);
    // The controls a person can choose, in item order (buttons, boxes, edit texts).
    std::vector<DialogItemIndex> choices(DialogRef dialog) const;

    int input_;
    int output_;
    std::string buffered_;  // read but not yet used
    std::deque<EventRecord> pending_;
};
