/*
 * Keeps the localized texts and the list of running applications' names, shows them in a modal
 * list window through platform/ui, and turns the button pressed into one of kRetry or kCancel.
 * awakeFromNib fills the titles and resetRunningApplications the names, so both come before
 * runModal; the answer stays in _userAction, which getUserAction reads.
 */
#include "patcher/core/RunningAppsWindowController.h"

#include "platform/foundation/LocalizedStrings.h"
#include "platform/ui/UserInterface.h"

void RunningAppsWindowController::awakeFromNib() {
    _userAction = kNoAnswer;
    title_ = platform::LocalizedString("ProgressWindowTitle");
    heading_ = platform::LocalizedString("RunningAppsMessage");
    headingWhenEmpty_ = platform::LocalizedString("RunningAppsNoneLeft");
    cancelTitle_ = platform::LocalizedString("Cancel");
    retryTitle_ = platform::LocalizedString("Retry");
    continueTitle_ = platform::LocalizedString("Continue");
}

void RunningAppsWindowController::resetRunningApplications(const std::string& names) {
    names_ = names;
    _userAction = kNoAnswer;
}

int RunningAppsWindowController::runModal() {
    const int button = platform::ui::RunListWindow({title_,
                                                    heading_,
                                                    names_,
                                                    {retryTitle_, cancelTitle_},
                                                    refresher_,
                                                    headingWhenEmpty_,
                                                    // With none left, Retry goes on with the update: it says so.
                                                    {continueTitle_, cancelTitle_}});
    // Index 0 is the first button of either pair, Retry or Continue, so both give kRetry; any
    // other index, Cancel included, gives kCancel.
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
