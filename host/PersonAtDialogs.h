// A person answering the writers' option dialogs: at a window when a display is there (the Qt
// dialogs, loaded only now: most conversions show no dialog and Qt is large to load), else at
// the numbered text form on the terminal.
#pragma once

#include <memory>

#include "platform/carbon/Events.h"

namespace host {

class PersonAtDialogs {
public:
    // None when standard input is not a terminal: nobody is there to answer.
    static std::unique_ptr<PersonAtDialogs> Open();
    virtual ~PersonAtDialogs() = default;
    // The event source for the dialogs' modal loops.
    virtual EventSource source() = 0;
};

}  // namespace host
