#include "host/DialogScript.h"

#include <map>
#include <sstream>

#include "platform/carbon/Dialogs.h"

namespace host {

namespace {

const std::map<std::string, char> kNamedKeys = {
    {"return", 13}, {"enter", 3}, {"escape", 27}, {"tab", 9}, {"backspace", 8}, {"period", '.'},
};

std::optional<char> KeyCharacter(const std::string& word) {
    auto named = kNamedKeys.find(word);
    if (named != kNamedKeys.end()) return named->second;
    if (word.size() == 1) return word[0];
    return std::nullopt;
}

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

bool IsNumber(const std::string& word) {
    return !word.empty() && word.find_first_not_of("-0123456789") == std::string::npos && word != "-";
}

bool Valid(const std::vector<std::string>& w) {
    const std::string& verb = w[0];
    if (verb == "key") return w.size() >= 2 && KeyCharacter(w[1]).has_value();
    if (verb == "click" || verb == "click-item") return w.size() >= 2 && IsNumber(w[1]);
    if (verb == "mousedown" || verb == "mouseup" || verb == "grow")
        return w.size() == 3 && IsNumber(w[1]) && IsNumber(w[2]);
    return (verb == "update" || verb == "activate") && w.size() == 1;
}

EventRecord MakeEvent(EventKind what, Point where, EventModifiers modifiers) {
    EventRecord event{};
    event.what = what;
    event.where = where;
    event.modifiers = modifiers;
    return event;
}

Point Center(const Rect& r) {
    return Point{SInt16((r.top + r.bottom) / 2), SInt16((r.left + r.right) / 2)};
}

// The item of the front dialog carrying control id `id`; 0 when there is none.
DialogItemIndex ItemWithId(DialogRef dialog, SInt32 id) {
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
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        std::istringstream in(line);
        ScriptStep step;
        for (std::string word; in >> word;) step.words.push_back(word);
        if (step.words.empty() || step.words[0][0] == '#') continue;
        if (!Valid(step.words)) {
            *error = "dialog script, line " + std::to_string(number) + ": " + line;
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
        key.message = UInt8(*KeyCharacter(w[1]));
        pending_.push_back(key);
    } else if (verb == "click" || verb == "click-item") {
        DialogRef dialog = FrontModalDialog();
        SInt32 number = std::stoi(w[1]);
        DialogItemIndex item = verb == "click" ? ItemWithId(dialog, number) : DialogItemIndex(number);
        ControlRef control = nullptr;
        if (!dialog || item <= 0 || GetDialogItemAsControl(dialog, item, &control) != noErr)
            return;  // nothing there to click: the step is lost, as a click beside the control would be
        Rect bounds{};
        GetControlBounds(control, &bounds);
        EventModifiers modifiers = Modifiers(w, 2);
        pending_.push_back(MakeEvent(mouseDown, Center(bounds), modifiers));
        pending_.push_back(MakeEvent(mouseUp, Center(bounds), modifiers));
    } else if (verb == "mousedown" || verb == "mouseup") {
        Point where{SInt16(std::stoi(w[2])), SInt16(std::stoi(w[1]))};
        pending_.push_back(MakeEvent(verb == "mousedown" ? mouseDown : mouseUp, where, 0));
    } else if (verb == "grow") {
        DialogRef dialog = FrontModalDialog();
        Rect bounds{};
        GetWindowPortBounds(GetDialogWindow(dialog), &bounds);
        pending_.push_back(MakeEvent(mouseDown, Point{SInt16(bounds.bottom - 2), SInt16(bounds.right - 2)}, 0));
        pending_.push_back(MakeEvent(mouseUp, Point{SInt16(std::stoi(w[2])), SInt16(std::stoi(w[1]))}, 0));
    } else {
        EventRecord event = MakeEvent(verb == "update" ? updateEvt : activateEvt, Point{0, 0}, 0);
        event.window = HostWindow();
        pending_.push_back(event);
    }
}

}  // namespace host
