/*
 * Parses a dialog script into steps and turns each step into toolbox events only when they are
 * asked for. ParseDialogScript splits each line into whitespace-separated words and skips blank
 * lines and lines starting with #. It rejects the whole script at the first line Problem objects
 * to, so expand can assume every step is well formed. DialogEventFeed keeps the steps in a queue.
 * next expands one step at a time into a queue of pending events and hands out one event per call.
 * Click and grow steps look up the front modal dialog only when they are expanded.
 */
#include "host/DialogScript.h"

#include <map>
#include <sstream>

#include "platform/carbon/Dialogs.h"

namespace host {

namespace {

const std::map<std::string, char> kNamedKeys = {
    {"return", 13}, {"enter", 3}, {"escape", 27}, {"tab", 9}, {"backspace", 8}, {"period", '.'},
};

// A word from kNamedKeys gives its mapped character; otherwise a one-character word gives itself,
// so "a" yields 'a' and "ab" yields none.
std::optional<char> KeyCharacter(const std::string& word) {
    auto named = kNamedKeys.find(word);
    if (named != kNamedKeys.end()) return named->second;
    if (word.size() == 1) return word[0];
    return std::nullopt;
}

// ORs in the bit of each modifier word from index `from` on and skips unknown words rather than
// rejecting them, so "key a cmd foo shift" yields cmd and shift.
EventModifiers Modifiers(const std::vector<std::string>& words, std::size_t from) {
    EventModifiers modifiers = 0;
    for (std::size_t i = from; i < words.size(); ++i) {
        if (words[i] == "cmd")
            modifiers |= cmdKey;
        else if (words[i] == "option")
            modifiers |= optionKey;
        else if (words[i] == "shift")
            modifiers |= shiftKey;
    }
    return modifiers;
}

// A whole number from `low` to `high`; none for anything else, however long its digits run.
std::optional<long> Number(const std::string& word, long low, long high) {
    // A leading minus counts only when something follows it, so "-" alone keeps `at` at 0 and then
    // fails the digit test on the '-'; an empty word fails because `at` equals its size.
    std::size_t at = word.size() > 1 && word[0] == '-' ? 1 : 0;
    if (at == word.size() || word.find_first_not_of("0123456789", at) != std::string::npos) return std::nullopt;
    long value = 0;
    for (; at < word.size(); ++at) {
        value = value * 10 + (word[at] - '0');
        // Stops once the value passes 2^40, so a long run of digits ends early; every range used
        // here lies far inside that bound.
        if (value > 1L << 40) return std::nullopt;
    }
    // The digits are built as a positive value and then negated, so "-12" becomes 12 and then -12
    // before the range check.
    if (word[0] == '-') value = -value;
    if (value < low || value > high) return std::nullopt;
    return value;
}

// What each number of a step may be: control ids are 32-bit, item numbers, window coordinates
// and sizes are the toolbox's 16-bit values.
struct NumberRange {
    long low, high;
    // Completes the message Problem builds, "<word> is not <what>".
    const char* what;
};
constexpr NumberRange kControlId{-2147483648L, 2147483647L, "a control id from -2147483648 to 2147483647"};
constexpr NumberRange kItem{1, 32767, "an item number from 1 to 32767"};
constexpr NumberRange kCoordinate{-32768, 32767, "a coordinate from -32768 to 32767"};
constexpr NumberRange kSize{1, 32767, "a size from 1 to 32767"};

// A word that passed Problem lies within its narrower range, so it parses here too; a word that
// does not parse becomes 0.
long NumberOf(const std::string& word) {
    return Number(word, -2147483648L, 2147483647L).value_or(0);
}

// Why a step cannot be played; none when it can.
std::optional<std::string> Problem(const std::vector<std::string>& w) {
    const std::string& verb = w[0];
    // Requires words 1..count to exist and to lie in `range`; words after them are not checked,
    // which lets click carry modifier words. Example: "click-item 0" gives "0 is not an item
    // number from 1 to 32767".
    const auto numbers = [&](std::size_t count, NumberRange range) -> std::optional<std::string> {
        if (w.size() < count + 1)
            return verb + " needs " + std::to_string(count) + (count == 1 ? " number" : " numbers");
        for (std::size_t i = 1; i <= count; ++i)
            if (!Number(w[i], range.low, range.high)) return w[i] + " is not " + range.what;
        return std::nullopt;
    };
    if (verb == "key") {
        if (w.size() >= 2 && KeyCharacter(w[1])) return std::nullopt;
        return "key needs return, enter, escape, tab, backspace, period or one character";
    }
    if (verb == "click") return numbers(1, kControlId);
    if (verb == "click-item") return numbers(1, kItem);
    if (verb == "mousedown" || verb == "mouseup" || verb == "grow") {
        // Exactly three words are needed because numbers() only demands at least count+1, so both
        // "grow 10" and "grow 10 20 30" are refused here.
        if (w.size() != 3) return verb + " needs two numbers";
        return numbers(2, verb == "grow" ? kSize : kCoordinate);
    }
    if ((verb == "update" || verb == "activate") && w.size() == 1) return std::nullopt;
    if (verb == "update" || verb == "activate") return verb + " takes nothing after it";
    return "unknown step " + verb + " (key, click, click-item, mousedown, mouseup, grow, update, activate)";
}

EventRecord MakeEvent(EventKind what, Point where, EventModifiers modifiers) {
    EventRecord event{};
    event.what = what;
    event.where = where;
    event.modifiers = modifiers;
    return event;
}

// Midpoint of the rectangle; the first Point member comes from top and bottom, the second from
// left and right.
Point Center(const Rect& r) {
    return Point{SInt16((r.top + r.bottom) / 2), SInt16((r.left + r.right) / 2)};
}

// The item of the front dialog carrying control id `id`; 0 when there is none.
DialogItemIndex ItemWithId(DialogRef dialog, SInt32 id) {
    // Returns the first item, counting from 1, whose control carries an id property equal to `id`.
    // Items that are not controls or lack the property are passed over.
    for (DialogItemIndex item = 1; item <= CountDITL(dialog); ++item) {
        ControlRef control = nullptr;
        SInt32 value = 0;
        if (GetDialogItemAsControl(dialog, item, &control) == noErr &&
            GetControlProperty(control, kControlIdCreator, kControlIdTag, sizeof value, nullptr, &value) == noErr &&
            value == id)
            return item;
    }
    return 0;
}

}  // namespace

std::optional<std::vector<ScriptStep>> ParseDialogScript(const std::string& text, std::string* error) {
    std::vector<ScriptStep> steps;
    std::istringstream lines(text);
    std::string line;
    // Counts every line, blank and comment lines included, so a message names the line as it
    // stands in the text.
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        std::istringstream in(line);
        ScriptStep step;
        for (std::string word; in >> word;) step.words.push_back(word);
        if (step.words.empty() || step.words[0][0] == '#') continue;
        if (auto problem = Problem(step.words)) {
            *error = "dialog script, line " + std::to_string(number) + ": " + *problem + ": " + line;
            return std::nullopt;
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

DialogEventFeed::DialogEventFeed(std::vector<ScriptStep> steps) : steps_(steps.begin(), steps.end()) {}

void* DialogEventFeed::HostWindow() {
    static char window;
    return &window;
}

bool DialogEventFeed::next(EventRecord* event) {
    // A step can expand to no events, for example a click with no dialog in front, so expansion
    // continues until an event is pending or the steps run out.
    while (pending_.empty() && !steps_.empty()) {
        ScriptStep step = std::move(steps_.front());
        steps_.pop_front();
        expand(step);
    }
    if (pending_.empty()) return false;
    *event = pending_.front();
    pending_.pop_front();
    return true;
}

void DialogEventFeed::expand(const ScriptStep& step) {
    const auto& w = step.words;
    const std::string& verb = w[0];
    if (verb == "key") {
        EventRecord key = MakeEvent(keyDown, Point{0, 0}, Modifiers(w, 2));
        // The key's character goes into the message field; the modifiers come from the words after
        // the key word.
        key.message = UInt8(*KeyCharacter(w[1]));
        pending_.push_back(key);
    } else if (verb == "click" || verb == "click-item") {
        DialogRef dialog = FrontModalDialog();
        if (!dialog) return;  // no dialog to click in: the step is lost
        SInt32 number = SInt32(NumberOf(w[1]));
        // click turns a control id into an item, giving 0 when none matches; click-item takes the
        // number as the item itself.
        DialogItemIndex item = verb == "click" ? ItemWithId(dialog, number) : DialogItemIndex(number);
        ControlRef control = nullptr;
        if (item <= 0 || GetDialogItemAsControl(dialog, item, &control) != noErr)
            return;  // nothing there to click: the step is lost, as a click beside the control would be
        Rect bounds{};
        GetControlBounds(control, &bounds);
        EventModifiers modifiers = Modifiers(w, 2);
        pending_.push_back(MakeEvent(mouseDown, Center(bounds), modifiers));
        pending_.push_back(MakeEvent(mouseUp, Center(bounds), modifiers));
    } else if (verb == "mousedown" || verb == "mouseup") {
        // The script gives x and then y, and the Point takes the vertical value first, so
        // "mousedown 10 20" becomes v=20, h=10.
        Point where{SInt16(NumberOf(w[2])), SInt16(NumberOf(w[1]))};
        pending_.push_back(MakeEvent(verb == "mousedown" ? mouseDown : mouseUp, where, 0));
    } else if (verb == "grow") {
        DialogRef dialog = FrontModalDialog();
        if (!dialog) return;  // no window to grow: the step is lost
        Rect bounds{};
        GetWindowPortBounds(GetDialogWindow(dialog), &bounds);
        // The press lands 2 pixels in from the port's bottom-right corner and the release goes at
        // (height, width). Example: "grow 300 200" releases at v=200, h=300.
        pending_.push_back(MakeEvent(mouseDown, Point{SInt16(bounds.bottom - 2), SInt16(bounds.right - 2)}, 0));
        pending_.push_back(MakeEvent(mouseUp, Point{SInt16(NumberOf(w[2])), SInt16(NumberOf(w[1]))}, 0));
    } else {
        // Only update and activate reach this branch, because Problem refuses every other verb.
        EventRecord event = MakeEvent(verb == "update" ? updateEvt : activateEvt, Point{0, 0}, 0);
        event.window = HostWindow();
        pending_.push_back(event);
    }
}

}  // namespace host
