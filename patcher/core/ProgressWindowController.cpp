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
    std::lock_guard lock(viewMutex_);
    view_.indeterminate = false;
    view_.animating = true;
    view_.minValue = 0;
    _waitForUser = false;
    cancelUpdate = false;
    processingText_ = platform::LocalizedString(kProcessingKey);
    countFormat_ = platform::LocalizedString("Progress count");
    undoing_ = false;
    view_.windowTitle = platform::LocalizedString("ProgressWindowTitle");
    view_.displayText = processingText_;
    view_.cancelButtonHidden = true;
    view_.cancelButtonTitle = platform::LocalizedString("Cancel");
}

void ProgressWindowController::setProperties(int count) {
    std::lock_guard lock(viewMutex_);
    view_.maxValue = static_cast<double>(count);
    view_.cancelButtonHidden = false;
}

void ProgressWindowController::setProgress(int value, const std::string& workingFile) {
    {
        std::lock_guard lock(viewMutex_);
        view_.displayText = processingText_ + LastComponent(workingFile);
        view_.value = static_cast<double>(value);
        // The item being worked on is number value + 1.
        view_.countText = undoing_ || view_.maxValue <= 0
                              ? std::string()
                              : platform::Format(countFormat_, std::min(value + 1, static_cast<int>(view_.maxValue)),
                                                 static_cast<int>(view_.maxValue));
    }
    redraw();
}

void ProgressWindowController::setTextToDisplay(const std::string& text) {
    {
        std::lock_guard lock(viewMutex_);
        view_.displayText = processingText_ + text;
        view_.cancelButtonHidden = false;
    }
    redraw();
}

void ProgressWindowController::setIndeterminate(bool flag) {
    std::lock_guard lock(viewMutex_);
    view_.indeterminate = flag;
    view_.animating = true;
}

void ProgressWindowController::setCancelButtonEnabled(bool flag) {
    std::lock_guard lock(viewMutex_);
    view_.cancelButtonEnabled = flag;
}

void ProgressWindowController::setUndoing() {
    {
        std::lock_guard lock(viewMutex_);
        undoing_ = true;
        processingText_ = platform::LocalizedString("Undoing");
        view_.displayText = processingText_;
        view_.countText.clear();
        view_.cancelButtonHidden = true;
    }
    redraw();
}

void ProgressWindowController::showWindow() {
    {
        std::lock_guard lock(viewMutex_);
        view_.visible = true;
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
        std::lock_guard lock(viewMutex_);
        view_.sheetTitle = "Cancel title";
        present = presentSheet_;
    }
    if (present) present(*this);
}

void ProgressWindowController::setSheetPresenter(std::function<void(ProgressWindowController&)> presenter) {
    std::lock_guard lock(viewMutex_);
    presentSheet_ = std::move(presenter);
}

void ProgressWindowController::cancelSheetClosed(int returnCode) {
    {
        std::lock_guard lock(viewMutex_);
        view_.sheetTitle.reset();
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
        std::lock_guard lock(viewMutex_);
        view_.closed = true;
    }
    redraw();
}

ProgressWindowController::View ProgressWindowController::view() const {
    std::lock_guard lock(viewMutex_);
    return view_;
}

void ProgressWindowController::setRedrawHandler(std::function<void(const View&)> handler) {
    std::lock_guard lock(viewMutex_);
    redraw_ = std::move(handler);
}

void ProgressWindowController::redraw() {
    std::function<void(const View&)> handler;
    {
        std::lock_guard lock(viewMutex_);
        handler = redraw_;
    }
    if (handler) handler(view());
}
