/*
 * Keeps the progress window's display state in one View guarded by viewMutex_, and after each
 * visible change hands a copy of it to the redraw handler. The bar counts items from setProperties
 * until setWorkSize switches it to bytes; items_ then keeps the item count for the count text that
 * setProgress writes. Cancelling goes through the cancel button, the sheet presenter and
 * cancelSheetClosed, with the two atomic flags between them. Both handlers are copied out under
 * the lock and called outside it.
 */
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
    // A path ending in a separator has no file name, so "/a/b/" becomes "/a/b" and gives "b".
    std::filesystem::path p(path);
    if (!p.has_filename()) p = p.parent_path();
    return p.filename().string();
}

}  // namespace

// Localizing every text here leaves the walk's thread only joining strings it already holds; the
// bar runs from 0 to the default 100 until setProperties gives the count.
void ProgressWindowController::awakeFromNib() {
    std::lock_guard lock(viewMutex_);
    view_.indeterminate = false;
    view_.animating = true;
    view_.minValue = 0;
    _waitForUser = false;
    cancelUpdate = false;
    processingText_ = platform::LocalizedString(kProcessingKey);
    countFormat_ = platform::LocalizedString("Progress count");
    workSize_ = 0;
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
        view_.item = value;
        // While the bar follows bytes, the count comes from items_ and not from the byte range.
        // With value 11 and count 345 the text reads as 12 of 345; std::min keeps a value at or
        // past the last item from counting beyond the total.
        const int count = workSize_ > 0 ? items_ : static_cast<int>(view_.maxValue);
        // In byte mode only setWorkDone moves the bar.
        if (workSize_ == 0) view_.value = static_cast<double>(value);
        // The item being worked on is number value + 1.
        view_.countText =
            count <= 0 ? std::string() : platform::Format(countFormat_, std::min(value + 1, count), count);
    }
    // Called after the lock is released: redraw locks viewMutex_ again, and std::mutex is not
    // recursive.
    redraw();
}

void ProgressWindowController::setWorkSize(std::uint64_t bytes) {
    std::lock_guard lock(viewMutex_);
    // Only the first switch to bytes saves the count; a second call would otherwise save the
    // earlier byte size as the item count.
    if (workSize_ == 0) items_ = static_cast<int>(view_.maxValue);
    workSize_ = bytes;
    view_.maxValue = static_cast<double>(bytes);
    view_.value = 0;
}

void ProgressWindowController::setWorkDone(std::uint64_t bytes, bool draw) {
    {
        std::lock_guard lock(viewMutex_);
        // Ignored until a non-zero size is set, and bytes past the size leave the bar full.
        if (workSize_ == 0) return;
        view_.value = static_cast<double>(std::min(bytes, workSize_));
    }
    if (draw) redraw();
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

void ProgressWindowController::setUndoing(int changes) {
    {
        std::lock_guard lock(viewMutex_);
        processingText_ = platform::LocalizedString("Undoing");
        countFormat_ = platform::LocalizedString("Undo count");
        view_.displayText = processingText_;
        view_.countText.clear();
        view_.cancelButtonHidden = true;
        // Clearing the size sends the bar back to counting items, so setProgress moves it over the
        // changes being undone.
        workSize_ = 0;
        view_.maxValue = changes;
        view_.value = 0;
    }
    redraw();
}

void ProgressWindowController::setFinished(bool undone) {
    {
        std::lock_guard lock(viewMutex_);
        view_.displayText = platform::LocalizedString(undone ? "Undo finished" : "Progress finished");
        view_.value = view_.maxValue;
        view_.cancelButtonHidden = true;
        // A range of zero or less cannot show progress, so the bar is drawn as determinate rather
        // than left as indeterminate.
        if (view_.maxValue <= 0) view_.indeterminate = false;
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
    // The bar gets value and range measured from minValue.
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
             // Each button says what it does: the progress window's own "Cancel" only asked,
             // and a second "Cancel" here would read as "close this question".
             {platform::LocalizedString("Keep updating"), platform::LocalizedString("Cancel the update")},
             {},
             // "Cancel the update?": yes cancels it; Escape, the safe answer, only closes the question.
             platform::ui::YesNo{kSheetCancelButton, kSheetContinueButton},
             kSheetContinueButton},
            [&progress](int answer) {
                // Only the continue button maps to kDefaultButton; every other answer reaches
                // cancelSheetClosed as a request to cancel.
                progress.cancelSheetClosed(answer == kSheetContinueButton ? kDefaultButton : kAlternateButton);
            });
    });
    // The cancel action captures this, so the controller must outlive the user interface's hold on
    // it.
    platform::ui::SetProgressCancelAction([this] { cancelButtonClicked(); });
}

void ProgressWindowController::cancelButtonClicked() {
    // Set before the sheet opens, so waitForCancelConfirmation is already true while the question
    // is asked.
    _waitForUser = true;
    std::function<void(ProgressWindowController&)> present;
    {
        std::lock_guard lock(viewMutex_);
        view_.sheetTitle = "Cancel title";
        // Called outside the lock, so the presenter can call methods that take viewMutex_,
        // cancelSheetClosed among them.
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
    // Cleared last: the stores are sequentially consistent, so a walk that sees the wait end also
    // sees cancelUpdate.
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
    // view() takes the lock again, so the handler gets a copy that may already include a later
    // change made by another thread.
    if (handler) handler(view());
}
