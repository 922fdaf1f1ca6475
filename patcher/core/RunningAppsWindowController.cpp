#include "patcher/core/RunningAppsWindowController.h"

#include "platform/foundation/LocalizedStrings.h"
#include "platform/ui/UserInterface.h"

void RunningAppsWindowController::awakeFromNib() {
    _userAction = kNoAnswer;
    _title = platform::LocalizedString("ProgressWindowTitle");
    _heading = platform::LocalizedString("RunningAppsMessage");
    _headingWhenEmpty = platform::LocalizedString("RunningAppsNoneLeft");
    _cancelTitle = platform::LocalizedString("Cancel");
    _retryTitle = platform::LocalizedString("Retry");
}

void RunningAppsWindowController::resetRunningApplications(const std::string& names) {
    _names = names;
    _userAction = kNoAnswer;
}

int RunningAppsWindowController::runModal() {
    const int button = platform::ui::RunListWindow(
        {_title, _heading, _names, {_retryTitle, _cancelTitle}, _refresher, _headingWhenEmpty});
    if (button == 0) {
        retryButtonClicked();
    } else {
        cancelButtonClicked();
    }
    return _userAction;
}

void RunningAppsWindowController::retryButtonClicked() {
    _userAction = kRetry;
}

void RunningAppsWindowController::cancelButtonClicked() {
    _userAction = kCancel;
}
