#include "patcher/core/RunningAppsWindowController.h"

#include "platform/foundation/LocalizedStrings.h"
#include "platform/ui/Alert.h"

void RunningAppsWindowController::awakeFromNib() {
    _userAction = kNoAnswer;
    _title = platform::LocalizedString("ProgressWindowTitle");
    _heading = platform::LocalizedString("RunningAppsMessage");
    _cancelTitle = platform::LocalizedString("Cancel");
    _retryTitle = platform::LocalizedString("Retry");
}

void RunningAppsWindowController::resetRunningApplications(const std::string& names) {
    _names = names;
    _userAction = kNoAnswer;
}

// Cancel is the default button: an alert nobody can answer must not retry for ever.
int RunningAppsWindowController::runModal() {
    const int button = platform::ui::RunAlert(
        {platform::ui::AlertStyle::Standard, _title, _heading + "\n" + _names, {_cancelTitle, _retryTitle}});
    if (button == 1) {
        retryButtonClicked();
    } else {
        cancelButtonClicked();
    }
    return _userAction;
}

void RunningAppsWindowController::retryButtonClicked() { _userAction = kRetry; }

void RunningAppsWindowController::cancelButtonClicked() { _userAction = kCancel; }
