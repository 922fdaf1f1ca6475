// The toolbox's modal dialogs drawn as Qt windows, for a person at a display.
//
// DesktopDialogs is an event source (SetEventSource): each time a dialog's modal loop asks for
// an event, the front dialog is drawn as it now stands (every item at its rectangle: push
// buttons, check boxes, radio buttons, static and edit text, user items as frames; values,
// titles, enabled and visible states) in an application-modal window, and what the person
// does becomes the toolbox events a script would give: a click on a control is a mouse down
// and up at its centre, Return and Enter hit the default item, Escape or closing the window the
// cancel item, Tab moves the focus, keys typed into an edit text are key downs. The plug-in's
// own item handling and checks therefore run unchanged; the window only shows their outcome.
//
// Widgets live on the thread that runs the modal loop, which must be the Qt main thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/carbon/Dialogs.h"

class QEventLoop;
class QWidget;

namespace carbon_desktop {

class DialogWindow;

class DesktopDialogs {
public:
    // A QApplication must exist. `stopped` (optional) is asked while the window waits; when it
    // answers true, the dialog is cancelled as by Escape (the host's Ctrl-C).
    explicit DesktopDialogs(std::function<bool()> stopped = {});
    ~DesktopDialogs();
    DesktopDialogs(const DesktopDialogs&) = delete;
    DesktopDialogs& operator=(const DesktopDialogs&) = delete;

    // The event source: waits for the person's next action in the front dialog.
    bool next(EventRecord* event);

    // The window of the dialog shown, once shown (tests and screenshots); null before.
    QWidget* window() const;
    // Whether the window is waiting for the person (the dialog's state is drawn).
    bool waiting() const { return loop_ != nullptr; }

private:
    std::unique_ptr<DialogWindow> window_;
    std::deque<EventRecord> pending_;
    QEventLoop* loop_ = nullptr;  // while waiting
    std::function<bool()> stopped_;
};

// Whether a display can be opened for dialogs; creates the QApplication when it can.
bool OpenDisplay();

}  // namespace carbon_desktop

// For a host that loads the desktop dialogs only when it shows one (they bring in Qt): a plain
// C interface to the same source. Open answers null when no display can be opened; `stopped`
// may be null.
extern "C" {
void* ZelvanDesktopDialogsOpen(bool (*stopped)());
bool ZelvanDesktopDialogsNext(void* dialogs, EventRecord* event);
void ZelvanDesktopDialogsClose(void* dialogs);
}
