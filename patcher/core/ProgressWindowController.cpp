#include "patcher/core/ProgressWindowController.h"

#include <algorithm>
#include <filesystem>

#include "patcher/core/LoggerUtility.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/ui/UserInterface.h"

namespace {

constexpr const char* kProcessingKey = "Processing";
// The buttons of the cancel confirmation, in the order it shows them.
constexpr int kSheetContinueButton = 0;
constexpr int kSheetCancelButton = 1;

// The last component of `path`, also when the path ends in a separator.
std::string LastComponent(const std::string& path) {
    std::filesystem::path p(path);
    if (!p.has_filename()) p = p.parent_path();
    return p.filename().string();
}

}  // namespace

void ProgressWindowController::awakeFromNib() {
    std::lock_guard lock(_viewMutex);
    _view.indeterminate = false;
    _view.animating = true;
    _view.minValue = 0;
    _waitForUser = false;
    cancelUpdate = false;
    _processingText = platform::LocalizedString(kProcessingKey);
    _countFormat = platform::LocalizedString("Progress count");
    _undoing = false;
    _view.windowTitle = platform::LocalizedString("ProgressWindowTitle");
    _view.displayText = _processingText;
    _view.cancelButtonHidden = true;
    _view.cancelButtonTitle = platform::LocalizedString("Cancel");
}

void ProgressWindowController::setProperties(int count) {
    std::lock_guard lock(_viewMutex);
    _view.maxValue = static_cast<double>(count);
    _view.cancelButtonHidden = false;
}

void ProgressWindowController::setProgress(int value, const std::string& workingFile) {
    {
        std::lock_guard lock(_viewMutex);
        _view.displayText = _processingText + LastComponent(workingFile);
        _view.value = static_cast<double>(value);
        // The item being worked on is number value + 1.
        _view.countText = _undoing || _view.maxValue <= 0
                              ? std::string()
                              : platform::Format(_countFormat, std::min(value + 1, static_cast<int>(_view.maxValue)),
                                                 static_cast<int>(_view.maxValue));
    }
    redraw();
}

void ProgressWindowController::setTextToDisplay(const std::string& text) {
    {
        std::lock_guard lock(_viewMutex);
        _view.displayText = _processingText + text;
        _view.cancelButtonHidden = false;
    }
    redraw();
}

void ProgressWindowController::setIndeterminate(bool flag) {
    std::lock_guard lock(_viewMutex);
    _view.indeterminate = flag;
    _view.animating = true;
}

void ProgressWindowController::setCancelButtonEnabled(bool flag) {
    std::lock_guard lock(_viewMutex);
    _view.cancelButtonEnabled = flag;
}

void ProgressWindowController::setUndoing() {
    {
        std::lock_guard lock(_viewMutex);
        _undoing = true;
        _processingText = platform::LocalizedString("Undoing");
        _view.displayText = _processingText;
        _view.countText.clear();
        _view.cancelButtonHidden = true;
    }
    redraw();
}

void ProgressWindowController::showWindow() {
    {
        std::lock_guard lock(_viewMutex);
        _view.visible = true;
    }
    redraw();
}

void ProgressWindowController::attachToUserInterface() {
    setRedrawHandler([](const View& view) {
        platform::ui::ProgressView shown{
            view.windowTitle,   view.displayText,         view.value - view.minValue, view.maxValue - view.minValue,
            view.indeterminate, !view.cancelButtonHidden, view.cancelButtonEnabled,   view.cancelButtonTitle,
            view.closed};
        shown.count = view.countText;
        platform::ui::ShowProgress(shown);
    });
    setSheetPresenter([](ProgressWindowController& progress) {
        platform::ui::PresentSheet(
            {platform::ui::AlertStyle::Standard,
             platform::LocalizedString("Cancel title"),
             platform::LocalizedString("Cancel message"),
             {platform::LocalizedString("Continue"), platform::LocalizedString("Cancel")},
             {},
             // "Cancel the update?": yes is its Cancel button; Escape only closes the question.
             platform::ui::YesNo{kSheetCancelButton, kSheetContinueButton},
             kSheetContinueButton},
            [&progress](int answer) {
                progress.cancelSheetClosed(answer == kSheetContinueButton ? kDefaultButton : kAlternateButton);
            });
    });
    platform::ui::SetProgressCancelAction([this] { cancelButtonClicked(); });
}

void ProgressWindowController::cancelButtonClicked() {
    _waitForUser = true;
    std::function<void(ProgressWindowController&)> present;
    {
        std::lock_guard lock(_viewMutex);
        _view.sheetTitle = "Cancel title";
        present = _presentSheet;
    }
    if (present) present(*this);
}

void ProgressWindowController::setSheetPresenter(std::function<void(ProgressWindowController&)> presenter) {
    std::lock_guard lock(_viewMutex);
    _presentSheet = std::move(presenter);
}

void ProgressWindowController::cancelSheetClosed(int returnCode) {
    {
        std::lock_guard lock(_viewMutex);
        _view.sheetTitle.reset();
    }
    if (returnCode != kDefaultButton) {
        NSLevelledLog(3, "User wish to cancel the update.");
        cancelUpdate = true;
    } else {
        NSLevelledLog(3, "Proceed with the update ...");
    }
    _waitForUser = false;
}

void ProgressWindowController::close() {
    {
        std::lock_guard lock(_viewMutex);
        _view.closed = true;
    }
    redraw();
}

ProgressWindowController::View ProgressWindowController::view() const {
    std::lock_guard lock(_viewMutex);
    return _view;
}

void ProgressWindowController::setRedrawHandler(std::function<void(const View&)> handler) {
    std::lock_guard lock(_viewMutex);
    _redraw = std::move(handler);
}

void ProgressWindowController::redraw() {
    std::function<void(const View&)> handler;
    {
        std::lock_guard lock(_viewMutex);
        handler = _redraw;
    }
    if (handler) handler(view());
}
