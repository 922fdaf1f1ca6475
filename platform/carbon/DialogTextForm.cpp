/*
 * Runs modal dialogs as a text form over two file descriptors. Whenever no events are waiting,
 * next prints the front modal dialog as a numbered list, reads one answer line and turns it into
 * the events a person would cause in the window. Return and q become Return and Escape key
 * presses, and a number becomes a mouse click at the centre of that item; an edit field also gets
 * backspaces and typed keys. Events wait in pending_ and are handed out one per call, and input is
 * buffered across calls in buffered_.
 */
#include "platform/carbon/DialogTextForm.h"

#include "platform/carbon/DialogItemView.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Static text and user items are shown as plain text lines without a number.
bool Choosable(const DialogItemView& view) {
    return view.kind == kButtonDialogItem || view.kind == kCheckBoxDialogItem || view.kind == kRadioButtonDialogItem ||
           view.kind == kEditTextDialogItem;
}

// Item order, as the dialog's author grouped the items under their headings, with the push
// buttons last, left to right, as they stand at the bottom of a dialog.
std::vector<DialogItemView> VisibleItems(DialogRef dialog) {
    std::vector<DialogItemView> items;
    for (DialogItemIndex item = 1; item <= CountDITL(dialog); ++item) {
        DialogItemView view = ViewDialogItem(dialog, item);
        if (IsControlVisible(view.control)) items.push_back(view);
    }
    // Non-buttons keep their item order. Buttons go last and are sorted top to bottom, then left
    // to right: two buttons in one row at left 300 and left 100 list the left 100 one first.
    auto buttons = std::stable_partition(items.begin(), items.end(),
                                         [](const DialogItemView& view) { return view.kind != kButtonDialogItem; });
    std::stable_sort(buttons, items.end(), [](const DialogItemView& a, const DialogItemView& b) {
        return a.bounds.top != b.bounds.top ? a.bounds.top < b.bounds.top : a.bounds.left < b.bounds.left;
    });
    return items;
}

EventRecord Event(EventKind what, Point where, UInt32 message = 0) {
    EventRecord event{};
    event.what = what;
    event.where = where;
    event.message = message;
    return event;
}

std::string ButtonTitle(DialogRef dialog, DialogItemIndex item, const char* fallback) {
    // Item 0 means the dialog has no such button, so the fallback word is shown; an empty title
    // also falls back.
    if (item <= 0 || item > CountDITL(dialog)) return fallback;
    std::string title = ViewDialogItem(dialog, item).title;
    return title.empty() ? fallback : title;
}

}  // namespace

DialogTextForm::DialogTextForm(int input, int output) : input_(input), output_(output) {}

std::vector<DialogItemIndex> DialogTextForm::choices(DialogRef dialog) const {
    std::vector<DialogItemIndex> items;
    for (const auto& view : VisibleItems(dialog))
        if (Choosable(view)) items.push_back(view.item);
    return items;
}

void DialogTextForm::say(const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(output_, data, left);
        if (n < 0 && errno == EINTR) continue;
        // A failed or zero write drops the rest of the text without notice.
        if (n <= 0) return;
        data += n;
        left -= std::size_t(n);
    }
}

void DialogTextForm::print(DialogRef dialog) {
    Str255 title;
    GetWTitle(GetDialogWindow(dialog), title);
    std::string text = "\n" + std::string(reinterpret_cast<const char*>(title + 1), title[0]) + "\n";
    int number = 0;
    for (const auto& view : VisibleItems(dialog)) {
        if (!Choosable(view)) {
            if (!view.title.empty()) text += "  " + view.title + "\n";
            continue;
        }
        std::string label = std::to_string(++number);
        // Labels are right-aligned in four columns: "1" gets three spaces and "12" two, while
        // labels longer than three digits get one.
        text += std::string(4 - std::min<std::size_t>(label.size(), 3), ' ') + label + "  ";
        // A control value of 1 is shown as checked or selected.
        bool on = GetControlValue(view.control) == 1;
        switch (view.kind) {
            case kCheckBoxDialogItem: text += std::string(on ? "[x] " : "[ ] ") + view.title; break;
            case kRadioButtonDialogItem: text += std::string(on ? "(*) " : "( ) ") + view.title; break;
            case kEditTextDialogItem: text += "edit: \"" + view.title + "\""; break;
            default: text += "<" + view.title + ">"; break;
        }
        if (!view.enabled) text += "  (unavailable)";
        if (view.item == GetDialogDefaultItem(dialog)) text += "  (Return)";
        text += "\n";
    }
    text += "Number to choose, Return for " + ButtonTitle(dialog, GetDialogDefaultItem(dialog), "OK") + ", q for " +
            ButtonTitle(dialog, GetDialogCancelItem(dialog), "Cancel") + ": ";
    say(text);
}

bool DialogTextForm::readLine(std::string* line) {
    for (;;) {
        auto end = buffered_.find('\n');
        if (end != std::string::npos) {
            *line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            // A trailing carriage return from CRLF input is dropped.
            if (!line->empty() && line->back() == '\r') line->pop_back();
            return true;
        }
        char chunk[256];
        ssize_t n = read(input_, chunk, sizeof chunk);
        // An interrupted read ends the form as the end of input does: the dialog is cancelled
        // and the caller sees the interruption.
        if (n <= 0) return false;
        buffered_.append(chunk, std::size_t(n));
    }
}

bool DialogTextForm::next(EventRecord* event) {
    while (pending_.empty()) {
        DialogRef dialog = FrontModalDialog();
        // With no modal dialog in front there is nothing to ask, and the caller gets no event.
        if (!dialog) return false;
        print(dialog);
        std::string line;
        if (!readLine(&line)) {
            say("\n");
            return false;
        }
        line.erase(0, line.find_first_not_of(" \t"));
        line.erase(line.find_last_not_of(" \t") + 1);
        if (line.empty()) {
            // An empty line queues a Return key press, and q or cancel queues Escape (27).
            pending_.push_back(Event(keyDown, Point{0, 0}, '\r'));
        } else if (line == "q" || line == "cancel") {
            pending_.push_back(Event(keyDown, Point{0, 0}, 27));
        } else {
            auto items = choices(dialog);
            std::size_t number = 0;
            // Only answers of up to four digits are converted, so stoul cannot overflow. Anything
            // else stays 0 and is rejected by the range check, and the dialog is printed again.
            if (line.find_first_not_of("0123456789") == std::string::npos && line.size() <= 4)
                number = std::size_t(std::stoul(line));
            if (number < 1 || number > items.size()) {
                say("No control " + line + " here.\n");
                continue;
            }
            DialogItemView view = ViewDialogItem(dialog, items[number - 1]);
            if (!view.enabled) {
                say(view.title + " is unavailable.\n");
                continue;
            }
            // The click lands at the item's centre: bounds top 20, left 10, bottom 50, right 90
            // give vertical 35, horizontal 50.
            Point center{SInt16((view.bounds.top + view.bounds.bottom) / 2),
                         SInt16((view.bounds.left + view.bounds.right) / 2)};
            pending_.push_back(Event(mouseDown, center));
            pending_.push_back(Event(mouseUp, center));
            if (view.kind == kEditTextDialogItem) {
                say("New text: ");
                std::string text;
                // End of input at the new-text prompt ends the form, as it does at the choice
                // prompt.
                if (!readLine(&text)) return false;
                // As typed: the old text erased, then the new one key by key.
                for (std::size_t i = 0; i < view.title.size(); ++i)
                    pending_.push_back(Event(keyDown, Point{0, 0}, '\b'));
                // One backspace per byte of the old text comes first. Each new byte goes through
                // UInt8 so characters above 127 are not sign-extended into the message.
                for (char c : text) pending_.push_back(Event(keyDown, Point{0, 0}, UInt8(c)));
            }
        }
    }
    *event = pending_.front();
    pending_.pop_front();
    return true;
}
