// Modal alerts: a title, a message and one to three buttons, the first being the default.
//
// On a terminal the alert is written to the controlling terminal and the answer read from it
// (the button's number; an empty line takes the default). Without a terminal the alert is
// written to the log and takes its default button, so unattended runs never wait.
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
};

// The index of the button chosen (0 = the default).
int RunAlert(const Alert& alert);

// Replaces the way alerts are answered (a test's scripted answers); an empty function restores
// the terminal.
void SetAlertResponder(std::function<int(const Alert&)> responder);

}  // namespace platform::ui

namespace platform::ui {

// Redraws a one-line progress bar on the controlling terminal; nothing without a terminal.
void ShowProgress(const std::string& text, double value, double maxValue);

}  // namespace platform::ui
