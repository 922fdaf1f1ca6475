#include "platform/ui/TerminalBackend.h"

#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>

#include "platform/foundation/Interrupts.h"

namespace platform::ui {

namespace {

constexpr int kBarWidth = 24;
constexpr const char* kSpinner = "|/-\\";
constexpr const char* kClearToEnd = "\033[K";
// How often a wait for an answer looks for a signal that came just before it began.
constexpr int kSignalCheckMilliseconds = 250;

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

std::optional<int> TerminalBackend::ParseAnswer(const std::string& raw, const std::vector<std::string>& buttons,
                                                const std::optional<YesNo>& yesNo) {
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
    if (yesNo && Is(answer, {"y", "yes"}) && yesNo->yes < count) return yesNo->yes;
    if (yesNo && Is(answer, {"n", "no"}) && yesNo->no < count) return yesNo->no;
    return std::nullopt;
}

TerminalBackend::Typed TerminalBackend::readLine(std::string& line) {
    // A terminal hands over one line per read, so once its descriptor is readable the stream
    // has a whole line (or the end) to give; until then a signal can end the wait.
    if (const int fd = fileno(in_); fd >= 0) {
        for (;;) {
            if (const int signal = interrupts::Pending()) {
                // Ctrl-C is this question's answer; a request to stop stays for the run to see.
                if (signal == SIGINT) interrupts::Take();
                return Typed::Interrupted;
            }
            pollfd ready{fd, POLLIN, 0};
            const int polled = poll(&ready, 1, kSignalCheckMilliseconds);
            if (polled > 0 || (polled < 0 && errno != EINTR)) break;
        }
    }
    char buffer[256];
    if (std::fgets(buffer, sizeof buffer, in_) == nullptr) return Typed::EndOfInput;
    line = buffer;
    // The rest of a long line is in the stream's buffer already, where no wait would see it.
    while (!line.ends_with('\n') && std::fgets(buffer, sizeof buffer, in_) != nullptr) line += buffer;
    return Typed::Line;
}

int TerminalBackend::ask(const std::string& title, const std::string& body, const std::vector<std::string>& buttons,
                         const std::optional<YesNo>& yesNo) {
    endProgressLine();
    std::fprintf(out_, "\n%s\n%s\n", title.c_str(), body.c_str());
    const std::string choices = Choices(buttons);
    std::fprintf(out_, "%s ", choices.c_str());
    for (;;) {
        std::fflush(out_);
        std::string line;
        const Typed typed = readLine(line);
        if (typed != Typed::Line) {
            const int cancel = CancelButtonIndex(buttons);
            std::fprintf(out_, "\n%s: %s\n", typed == Typed::EndOfInput ? "End of input" : "Interrupted",
                         buttons.empty() ? "" : buttons[static_cast<std::size_t>(cancel)].c_str());
            std::fflush(out_);
            return cancel;
        }
        if (const std::optional<int> chosen = ParseAnswer(line, buttons, yesNo)) return *chosen;
        std::fprintf(out_, "Please answer with a number or a button's name%s %s ", yesNo ? ", or yes or no" : "",
                     choices.c_str());
    }
}

int TerminalBackend::runAlert(const Alert& alert) {
    const std::string title = alert.style == AlertStyle::Critical ? "(!) " + alert.title : alert.title;
    std::string body = alert.detail.empty() ? alert.message : alert.message + "\n" + alert.detail;
    // Notes are read before the question, which stays next to its answer.
    if (!alert.notes.empty()) body = Trim(alert.notes) + "\n\n" + body;
    return ask(title, body, alert.buttons, alert.yesNo);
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
    return ask(window.title, body, window.buttons, std::nullopt);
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
        if (!view.count.empty()) gauge += "  " + view.count + " ";
    }
    const std::string hint = view.cancelVisible && view.cancelEnabled ? "  (Ctrl-C: " + view.cancelTitle + ")" : "";
    std::string text = view.text;
    const int room = width() - 1 - static_cast<int>(gauge.size() + 1 + hint.size());
    // A long name keeps its start and its end, which tell more than its middle.
    if (room < static_cast<int>(text.size())) {
        const std::size_t head = room > 3 ? static_cast<std::size_t>(room - 3 + 1) / 2 : 0;
        const std::size_t tail = room > 3 ? static_cast<std::size_t>(room - 3) - head : 0;
        text = room > 3 ? text.substr(0, head) + "..." + text.substr(text.size() - tail) : std::string();
    }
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
