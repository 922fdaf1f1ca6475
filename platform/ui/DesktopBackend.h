// The user interface as desktop windows (Qt Widgets): alerts are message boxes, the progress
// window a small window with its status line, bar and cancel button, the cancel confirmation a
// window-modal box over it, the list of running applications a modal dialog that re-reads the
// list while it is open.
//
// Widgets live on the main thread only: the main run loop is driven by Qt's event loop
// (RunLoop::attach), so work handed to the main thread arrives between Qt events, and every
// entry point checks that it runs there.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/UserInterface.h"

class QApplication;
class QWidget;

namespace platform::ui {

class ProgressWindow;

class DesktopBackend : public Backend {
public:
    DesktopBackend();
    ~DesktopBackend() override;

    // Whether the display can be opened. The window system's library ends the process when it
    // cannot (no X authority for root, a display gone), so a child process tries first.
    static bool CanOpen();

    int runAlert(const Alert& alert) override;
    void presentSheet(const Alert& alert, std::function<void(int)> ended) override;
    void showProgress(const ProgressView& view) override;
    void setProgressCancelAction(std::function<void()> action) override;
    int runListWindow(const ListWindow& window) override;
    void setApplicationIcon(const std::string& imagePath) override;
    void runMainLoop() override;

    // The progress window, once shown (tests and screenshots).
    QWidget* progressWindow() const;

    // How often the running-applications list is read again while its window is open.
    static constexpr int kListRefreshMilliseconds = 1000;

private:
    std::unique_ptr<QApplication> ownedApplication_;
    std::unique_ptr<ProgressWindow> progress_;
    std::function<void()> cancelAction_;
};

// Stops the process when a widget is about to be touched from a thread other than the main one.
void RequireMainThread(const char* what);

}  // namespace platform::ui
