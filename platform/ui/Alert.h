// Modal alerts: a title, a message and one to three buttons. The first button is the default
// (Return); with two or more, the last is the cancel button (Escape, or the end of input on a
// terminal).
//
// The alert is shown by the user-interface back end chosen at start (UserInterface.h): a
// dialog on the desktop, a question on the terminal, or, with neither, a log line taking the
// default button so unattended runs never wait.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform::ui {

enum class AlertStyle { Standard, Critical };

struct Alert {
    AlertStyle style = AlertStyle::Standard;
    std::string title;
    std::string message;
    std::vector<std::string> buttons;  // first = default
    std::string detail;                // shown under the message, smaller (where to find more)
};

// The index of the button chosen (0 = the default). Main thread only.
int RunAlert(const Alert& alert);

// Replaces the way alerts are answered (a test's scripted answers); an empty function restores
// the back end.
void SetAlertResponder(std::function<int(const Alert&)> responder);

// The button Escape or the end of input chooses: the last of two or more, else the default.
inline int CancelButtonIndex(const std::vector<std::string>& buttons) {
    return buttons.size() >= 2 ? static_cast<int>(buttons.size()) - 1 : 0;
}

}  // namespace platform::ui
