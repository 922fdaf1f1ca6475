/*
 * Answers alerts without a desktop. RunAlert tries a responder set with SetAlertResponder first,
 * then the controlling terminal when standard input is one, and otherwise logs the alert and
 * returns the default 0. ShowProgress draws a one-line bar on the terminal.
 */
#include "platform/ui/Alert.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/foundation/Log.h"

namespace platform::ui {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

namespace {

// A function-local static, so the responder exists before any call and lasts the whole run.
std::function<int(const Alert&)>& Responder() {
    static std::function<int(const Alert&)> responder;
    return responder;
}

// A Critical alert titled Quit, with message Sure? and buttons Yes and No, reads "[!] Quit: Sure?
// [1 Yes / 2 No]"; numbering starts at 1.
std::string Describe(const Alert& alert) {
    std::string text = alert.style == AlertStyle::Critical ? "[!] " : "";
    text += alert.title + ": " + alert.message + " [";
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        if (i > 0) text += " / ";
        text += std::to_string(i + 1) + " " + alert.buttons[i];
    }
    return text + "]";
}

// The answer typed on the terminal, or the default when it cannot be read or is not a button.
int AskTerminal(std::FILE* tty, const Alert& alert) {
    std::fprintf(tty, "\n%s ", Describe(alert).c_str());
    std::fflush(tty);
    char line[64];
    if (std::fgets(line, sizeof line, tty) == nullptr) return 0;
    // atoi gives 0 for text that is not a number, so that and any number outside 1..count fall to
    // the default; "2" picks index 1.
    const int chosen = std::atoi(line);
    return chosen >= 1 && chosen <= static_cast<int>(alert.buttons.size()) ? chosen - 1 : 0;
}

}  // namespace

int RunAlert(const Alert& alert) {
    if (Responder()) return Responder()(alert);
    if (isatty(STDIN_FILENO)) {
        // /dev/tty reaches the terminal even when stdout is redirected.
        std::unique_ptr<std::FILE, FileCloser> tty(std::fopen("/dev/tty", "r+e"));
        if (tty) return AskTerminal(tty.get(), alert);
    }
    Log("Alert: " + Describe(alert) + " -> " + (alert.buttons.empty() ? std::string() : alert.buttons.front()));
    return 0;
}

void SetAlertResponder(std::function<int(const Alert&)> responder) { Responder() = std::move(responder); }

}  // namespace platform::ui

namespace platform::ui {

void ShowProgress(const std::string& text, double value, double maxValue) {
    if (!isatty(STDIN_FILENO)) return;
    std::unique_ptr<std::FILE, FileCloser> tty(std::fopen("/dev/tty", "we"));
    if (!tty) return;
    constexpr int kWidth = 30;
    // A value of 5 of 10 fills 15 of the 30 cells; a maximum of zero or less shows an empty bar.
    const double fraction = maxValue > 0 ? std::clamp(value / maxValue, 0.0, 1.0) : 0.0;
    const int filled = static_cast<int>(fraction * kWidth);
    // \r returns to the start of the line, \033[K clears what a longer earlier line left, and the
    // text is cut at 60 characters.
    std::fprintf(tty.get(), "\r[%s%s] %.60s\033[K", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), text.c_str());
}

}  // namespace platform::ui
