// The modal window that lists the running applications the user must quit, with Retry (the
// default) and Cancel; shown through platform/ui, which keeps the list current while the
// window is open when given a way to read it, and turns Retry into Continue once none is left.
#pragma once

#include <functional>
#include <string>

class RunningAppsWindowController {
public:
    static constexpr int kNoAnswer = 0;
    static constexpr int kRetry = 1;
    static constexpr int kCancel = 2;

    void awakeFromNib();
    // Shows `names` (one a line) and clears the answer.
    void resetRunningApplications(const std::string& names);
    // How the open window reads the names again; none keeps them as they were shown.
    void setRefresher(std::function<std::string()> refresher) { refresher_ = std::move(refresher); }
    // Runs the window until a button ends it; returns the answer.
    int runModal();
    void retryButtonClicked();
    void cancelButtonClicked();
    int getUserAction() const { return _userAction; }

private:
    std::string title_;
    std::string heading_;
    std::string headingWhenEmpty_;
    std::string names_;
    std::string retryTitle_;
    std::string continueTitle_;
    std::string cancelTitle_;
    std::function<std::string()> refresher_;
    int _userAction = kNoAnswer;
};
