// The one seam between the programs and what the user sees. Three back ends, chosen once at
// start: desktop windows when a display is present, the terminal when standard input and
// output are one, otherwise the log (alerts written to the log; a question takes its cancel
// button, since nobody may answer for a person).
//
// Everything here runs on the main thread except ShowProgress, which hands the picture to the
// main thread's run loop itself; back ends therefore never see another thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Alert.h"

namespace platform::ui {

// What the progress window shows.
struct ProgressView {
    std::string title;
    std::string text;
    double value = 0;
    double maxValue = 0;
    bool indeterminate = false;
    bool cancelVisible = false;
    bool cancelEnabled = true;
    std::string cancelTitle;
    bool closed = false;
    std::string count{};  // "12 of 345 files", shown with the percentage when given
};

// A modal window listing names, kept current by `refresh` while it is open (when given).
struct ListWindow {
    std::string title;
    std::string heading;
    std::string names;                            // one a line
    std::vector<std::string> buttons;             // first = default, last = cancel
    std::function<std::string()> refresh;         // the names now
    std::string headingWhenEmpty{};               // the heading once refresh finds none left
    std::vector<std::string> buttonsWhenEmpty{};  // their titles then (same answers), when given
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual int runAlert(const Alert& alert) = 0;
    // Opens the confirmation `alert` over the progress window; `ended` gets the button chosen,
    // on the main thread, possibly before this returns.
    virtual void presentSheet(const Alert& alert, std::function<void(int)> ended) = 0;
    virtual void showProgress(const ProgressView& view) = 0;
    // What the progress window's cancel button (or Ctrl-C) does.
    virtual void setProgressCancelAction(std::function<void()> action) = 0;
    virtual int runListWindow(const ListWindow& window) = 0;
    // The image for the windows of this run (the application's icon); ignored where nothing
    // is drawn.
    virtual void setApplicationIcon(const std::string&) {}
    // Runs the main run loop until it is terminated.
    virtual void runMainLoop();
};

enum class BackendKind { Desktop, Terminal, Log };

// The back end for a run: none but the log when the run is not `interactive` (silent, or under
// the update manager). Desktop windows need their module in the program's bundle.
BackendKind ChooseBackend(bool interactive);

// Whether the environment names a display we can reach (its socket is there).
bool DisplayPresent();

// Makes `kind` the back end; a desktop that cannot be opened falls back to the terminal or the
// log. Returns the kind in use.
BackendKind Start(BackendKind kind);
// Installs a back end made elsewhere (tests).
void Start(std::unique_ptr<Backend> backend);
Backend& Current();

// The icon of the application being updated (an image file), for the windows; none is kept
// when it cannot be read.
void SetApplicationIcon(const std::string& imagePath);

// Draws `view` from any thread: the drawing happens on the main thread.
void ShowProgress(const ProgressView& view);
void PresentSheet(const Alert& alert, std::function<void(int)> ended);
void SetProgressCancelAction(std::function<void()> action);
int RunListWindow(const ListWindow& window);
// Runs the process's main run loop with the back end's event handling.
void RunMainLoop();

}  // namespace platform::ui
