// The progress window of an update run with a full user interface: a status line, a
// determinate bar and a cancel button that asks for confirmation in a sheet.
//
// This is the window's model. The manifest walk updates it from its background thread; the
// cancel button and the sheet's answer arrive on the main thread. The two cancel flags are
// atomic; the display state is guarded by a mutex so whatever draws it reads a consistent
// picture. Texts are localized when the window is set up, so the walk's thread never reads the
// strings file. attachToUserInterface() draws the window and its sheet through platform/ui.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

class ProgressWindowController {
public:
    // The buttons of the cancel confirmation sheet, as the sheet reports them.
    enum SheetAnswer { kAlternateButton = 0, kDefaultButton = 1 };

    struct View {
        std::string windowTitle;
        std::string displayText;
        // "12 of 345 files" while the update goes forward, "3 of 9 changes undone" while it is
        // undone; empty before.
        std::string countText{};
        double minValue = 0;
        double maxValue = 100;
        double value = 0;
        // The number setProgress last gave: the item worked on, from 0.
        int item = 0;
        bool indeterminate = true;
        bool animating = false;
        bool cancelButtonHidden = false;
        bool cancelButtonEnabled = true;
        std::string cancelButtonTitle;
        // The open confirmation sheet's title key, or none.
        std::optional<std::string> sheetTitle;
        bool visible = false;
        // Set once the run is over and the window has been put away.
        bool closed = false;
    };

    ProgressWindowController() { awakeFromNib(); }

    void awakeFromNib();
    void setProperties(int count);
    void setProgress(int value, const std::string& workingFile);
    void setTextToDisplay(const std::string& text);
    void setIndeterminate(bool flag);
    void setCancelButtonEnabled(bool flag);
    // The bar by bytes: once a non-zero size is set, the bar's range is the bytes the walk reads
    // and writes (digests, copies, patched content) and setWorkDone moves it, while
    // setProgress names the file and counts it beside the bar. A file of gigabytes then moves
    // the bar as it is worked on instead of holding it still.
    void setWorkSize(std::uint64_t bytes);
    // With `draw` false the bar takes the value at its next drawing.
    void setWorkDone(std::uint64_t bytes, bool draw = true);
    // From now on the window says the changes are being undone: the status line begins with the
    // localized "Undoing" instead of "Processing" and the cancel button goes. The bar starts
    // again with the `changes` to undo as its range, counted by setProgress (none: no count).
    void setUndoing(int changes = 0);
    // The end of the walk or of its undo: the bar full, the status line saying so, no cancel.
    void setFinished(bool undone);
    // Shows the window (it starts hidden).
    void showWindow();
    // From now on the window, its cancel button and its sheet are those of the user interface.
    // Main thread.
    void attachToUserInterface();
    // Puts the window away at the end of the run.
    void close();

    // The cancel button's action: opens the confirmation sheet.
    void cancelButtonClicked();
    // The sheet's end: any answer but the default button confirms cancelling.
    void cancelSheetClosed(int returnCode);

    bool waitForCancelConfirmation() const { return _waitForUser.load(); }
    bool userCancelUpdate() const { return cancelUpdate.load(); }

    // A copy of what the window shows now.
    View view() const;

    // Called with the new picture after every change of the bar or the status line, on the
    // thread that made the change; whatever draws the window hooks in here.
    void setRedrawHandler(std::function<void(const View&)> handler);
    // Called on the main thread when the cancel confirmation sheet opens; whatever shows it
    // hooks in here and ends it with cancelSheetClosed.
    void setSheetPresenter(std::function<void(ProgressWindowController&)> presenter);

private:
    void redraw();

    mutable std::mutex viewMutex_;
    std::function<void(const View&)> redraw_;
    std::function<void(ProgressWindowController&)> presentSheet_;
    View view_;
    std::string processingText_;
    std::string countFormat_;
    std::uint64_t workSize_ = 0;
    int items_ = 0;  // the count setProperties gave, while the bar follows bytes
    std::atomic<bool> _waitForUser{false};
    std::atomic<bool> cancelUpdate{false};
};
