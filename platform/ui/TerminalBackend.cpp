#include "platform/ui/TerminalBackend.h"

#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace platform::ui {

namespace {

constexpr int kBarWidth = 24;
constexpr const char* kSpinner = "|/-\\";
constexpr const char* kClearToEnd = "\033[K";

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool Is(const std::string& answer, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return strcasecmp(answer.c_str(), w) == 0; });
}

std::string Choices(const std::vector<std::string>& buttons) {
    std::string text = "[";
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (i > 0) text += " / ";
        text += std::to_string(i + 1) + " " + buttons[i];
    }
    return text + "]";
}

}  // namespace

TerminalBackend::TerminalBackend(std::FILE* in, std::FILE* out) : in_(in), out_(out) {}

std::unique_ptr<TerminalBackend> TerminalBackend::OpenControllingTerminal() {
    // One stream each way: a stream used both ways must be repositioned between them, which a
    // terminal cannot do.
    std::FILE* in = std::fopen("/dev/tty", "re");
    std::FILE* out = in ? std::fopen("/dev/tty", "we") : nullptr;
    if (out == nullptr) {
        if (in) std::fclose(in);
        return nullptr;
    }
    auto backend = std::make_unique<TerminalBackend>(in, out);
    backend->ownsStreams_ = true;
    return backend;
}

TerminalBackend::~TerminalBackend() {
    if (!ownsStreams_) return;
    std::fclose(in_);
    std::fclose(out_);
}

std::optional<int> TerminalBackend::ParseAnswer(const std::string& raw, const std::vector<std::string>& buttons) {
    const std::string answer = Trim(raw);
    const int count = static_cast<int>(buttons.size());
    if (answer.empty()) return count == 1 ? std::optional(0) : std::nullopt;
    if (std::all_of(answer.begin(), answer.end(), [](char c) { return c >= '0' && c <= '9'; }) && answer.size() < 4) {
        const int number = std::stoi(answer);
        if (number >= 1 && number <= count) return number - 1;
        return std::nullopt;
    }
    for (int i = 0; i < count; ++i) {
        if (strcasecmp(answer.c_str(), buttons[i].c_str()) == 0) return i;
    }
    if (count >= 1 && Is(answer, {"y", "yes"})) return 0;
    if (count >= 2 && Is(answer, {"n", "no"})) return count - 1;
    return std::nullopt;
}

int TerminalBackend::ask(const std::string& title, const std::string& body, const std::vector<std::string>& buttons) {
    endProgressLine();
    std::fprintf(out_, "\n%s\n%s\n", title.c_str(), body.c_str());
    const std::string choices = Choices(buttons);
    std::fprintf(out_, "%s ", choices.c_str());
    for (;;) {
        std::fflush(out_);
        char line[256];
        if (std::fgets(line, sizeof line, in_) == nullptr) {
            std::fputc('\n', out_);
            return CancelButtonIndex(buttons);
        }
        if (const std::optional<int> chosen = ParseAnswer(line, buttons)) return *chosen;
        std::fprintf(out_, "Please answer with a number, yes or no %s ", choices.c_str());
    }
}

int TerminalBackend::runAlert(const Alert& alert) {
    const std::string title = alert.style == AlertStyle::Critical ? "(!) " + alert.title : alert.title;
    return ask(title, alert.detail.empty() ? alert.message : alert.message + "\n" + alert.detail, alert.buttons);
}

void TerminalBackend::presentSheet(const Alert& alert, std::function<void(int)> ended) {
    ended(runAlert(alert));
}

int TerminalBackend::runListWindow(const ListWindow& window) {
    std::string names = Trim(window.names);
    std::string body = window.heading;
    std::size_t start = 0;
    while (start < names.size()) {
        const std::size_t end = std::min(names.find('\n', start), names.size());
        body += "\n  - " + names.substr(start, end - start);
        start = end + 1;
    }
    return ask(window.title, body, window.buttons);
}

int TerminalBackend::width() const {
    winsize size{};
    if (ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col >= 40) return size.ws_col;
    return 80;
}

void TerminalBackend::showProgress(const ProgressView& view) {
    if (view.closed) {
        endProgressLine();
        shownTitle_.clear();
        return;
    }
    if (view.title != shownTitle_) {
        endProgressLine();
        std::fprintf(out_, "\n%s\n", view.title.c_str());
        shownTitle_ = view.title;
    }
    std::string gauge;
    if (view.indeterminate || view.maxValue <= 0) {
        gauge = std::string("[") + kSpinner[spinner_++ % 4] + "]";
    } else {
        const double fraction = std::clamp(view.value / view.maxValue, 0.0, 1.0);
        const int filled = static_cast<int>(fraction * kBarWidth);
        const int percent = static_cast<int>(std::floor(fraction * 100));
        char number[8];
        std::snprintf(number, sizeof number, "%3d %%", percent);
        gauge = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] " + number;
    }
    const std::string hint = view.cancelVisible && view.cancelEnabled ? "  (Ctrl-C: " + view.cancelTitle + ")" : "";
    std::string text = view.text;
    const int room = width() - 1 - static_cast<int>(gauge.size() + 1 + hint.size());
    if (room < static_cast<int>(text.size())) text = room > 3 ? text.substr(0, room - 3) + "..." : std::string();
    std::fprintf(out_, "\r%s %s%s%s", gauge.c_str(), text.c_str(), hint.c_str(), kClearToEnd);
    std::fflush(out_);
    lineOpen_ = true;
}

void TerminalBackend::endProgressLine() {
    if (!lineOpen_) return;
    std::fputc('\n', out_);
    std::fflush(out_);
    lineOpen_ = false;
}

}  // namespace platform::ui
