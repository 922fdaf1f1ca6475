// Modal alerts: a title, a message and one to three buttons. The first button is the default
// (Return); with two or more, the last is the cancel button (Ctrl-C or the end of input on a
// terminal, and Escape unless the alert names another button for it). A question that asks
// yes or no says which buttons answer it, so "y" on a terminal always means what it asks.
//
// The alert is shown by the user-interface back end chosen at start (UserInterface.h): a
// dialog on the desktop, a question on the terminal, or, with neither, a log line: nobody
// answers for a person there, so a question takes its cancel button (the patcher does not even
// start a run that would ask one).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

// Standard for a question or good news, Warning for a run that did nothing (cancelled),
// Critical for a failure.
enum class AlertStyle { Standard, Warning, Critical };

// The buttons that answer a yes-or-no question.
struct YesNo {
    int yes = 0;
    int no = 1;
};

struct Alert {
    AlertStyle style = AlertStyle::Standard;
    std::string title;
    std::string message;
    std::vector<std::string> buttons;   // first = default
    std::string detail;                 // shown under the message, smaller (where to find more)
    std::optional<YesNo> yesNo{};       // none: not a yes-or-no question
    std::optional<int> escapeButton{};  // what Escape chooses; none: the cancel button
    std::string notes{};                // longer text to read before answering (release notes)
    bool notesAreMarkdown = false;
};

// The index of the button chosen (0 = the default). Main thread only.
int RunAlert(const Alert& alert);

// Replaces the way alerts are answered (a test's scripted answers); an empty function restores
// the back end.
void SetAlertResponder(std::function<int(const Alert&)> responder);

// The cancel button: the last of two or more, else the default.
inline int CancelButtonIndex(const std::vector<std::string>& buttons) {
    return buttons.size() >= 2 ? static_cast<int>(buttons.size()) - 1 : 0;
}

// The button Escape chooses in `alert`.
inline int EscapeButtonIndex(const Alert& alert) {
    return alert.escapeButton.value_or(CancelButtonIndex(alert.buttons));
}

}  // namespace platform::ui
