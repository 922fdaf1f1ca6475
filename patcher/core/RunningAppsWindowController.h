// The modal window that lists the running applications the user must quit, with Retry and
// Cancel; shown through the platform's alerts.
#pragma once

#include <string>

class RunningAppsWindowController {
public:
    static constexpr int kNoAnswer = 0;
    static constexpr int kRetry = 1;
    static constexpr int kCancel = 2;

    void awakeFromNib();
    // Shows `names` (one a line) and clears the answer.
    void resetRunningApplications(const std::string& names);
    // Runs the window until a button ends it; returns the answer.
    int runModal();
    void retryButtonClicked();
    void cancelButtonClicked();
    int getUserAction() const { return _userAction; }

private:
    std::string _title;
    std::string _heading;
    std::string _names;
    std::string _retryTitle;
    std::string _cancelTitle;
    int _userAction = kNoAnswer;
};
