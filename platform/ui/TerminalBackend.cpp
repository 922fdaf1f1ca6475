#include "platform/ui/TerminalBackend.h"

#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>

#include "platform/foundation/Format.h"
#include "platform/foundation/Interrupts.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/ui/PlainText.h"

namespace platform::ui {

namespace {

constexpr int kBarWidth = 24;
constexpr const char* kSpinner = "|/-\\";
constexpr const char* kClearToEnd = "\033[K";
// How often a wait for an answer looks for a signal that came just before it began.
constexpr int kSignalCheckMilliseconds = 250;
// The rows a question and its answer take under the notes.
constexpr int kQuestionRows = 6;

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Whether `answer` is one of the English `words` or their translations.
bool Is(const std::string& answer, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&](const char* w) {
        return strcasecmp(answer.c_str(), w) == 0 || strcasecmp(answer.c_str(), LocalizedString(w).c_str()) == 0;
    });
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
    // The start of one button's title ("keep" for "Keep updating"), two letters at least.
    std::optional<int> started;
    for (int i = 0; i < count && answer.size() >= 2; ++i) {
        if (strncasecmp(answer.c_str(), buttons[i].c_str(), answer.size()) != 0) continue;
        if (started) return std::nullopt;
        started = i;
    }
    return started;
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

void TerminalBackend::printTitle(const std::string& title) {
    // The title a window would have in its title bar, once: a question under the progress
    // display, or a report after it, that has the same title does not repeat it.
    std::fputc('\n', out_);
    if (title != lastTitle_) std::fprintf(out_, "%s\n", title.c_str());
    lastTitle_ = title;
}

int TerminalBackend::ask(const std::string& title, const std::string& body, const std::vector<std::string>& buttons,
                         const std::optional<YesNo>& yesNo) {
    endProgressLine();
    printTitle(title);
    return askUntitled(body, buttons, yesNo);
}

int TerminalBackend::askUntitled(const std::string& body, const std::vector<std::string>& buttons,
                                 const std::optional<YesNo>& yesNo) {
    std::fprintf(out_, "%s\n", body.c_str());
    const std::string choices = Choices(buttons);
    std::fprintf(out_, "%s ", choices.c_str());
    for (;;) {
        std::fflush(out_);
        std::string line;
        const Typed typed = readLine(line);
        if (typed != Typed::Line) {
            const int cancel = CancelButtonIndex(buttons);
            const std::string why = LocalizedString(typed == Typed::EndOfInput ? "End of input" : "Interrupted");
            std::fprintf(out_, "\n%s: %s\n", why.c_str(),
                         buttons.empty() ? "" : buttons[static_cast<std::size_t>(cancel)].c_str());
            std::fflush(out_);
            return cancel;
        }
        if (const std::optional<int> chosen = ParseAnswer(line, buttons, yesNo)) return *chosen;
        const std::string hint =
            LocalizedString(yesNo ? "Please answer with a number or a button's name, or with yes or no"
                                  : "Please answer with a number or a button's name");
        std::fprintf(out_, "%s %s ", hint.c_str(), choices.c_str());
    }
}

int TerminalBackend::runAlert(const Alert& alert) {
    const std::string title = alert.style == AlertStyle::Critical ? "(!) " + alert.title : alert.title;
    const std::string body = alert.detail.empty() ? alert.message : alert.message + "\n" + alert.detail;
    if (alert.notes.empty()) return ask(title, body, alert.buttons, alert.yesNo);
    // Notes are read before the question, which stays next to its answer, a page at a time.
    endProgressLine();
    printTitle(title);
    const std::size_t columns = static_cast<std::size_t>(width()) - 1;
    showPaged(alert.notesAreMarkdown ? MarkdownAsText(alert.notes, columns) : PlainAsText(alert.notes, columns));
    std::fputc('\n', out_);
    lastTitle_ = title;
    return askUntitled(body, alert.buttons, alert.yesNo);
}

void TerminalBackend::showPaged(const std::vector<std::string>& lines) {
    // A page leaves room for the question and its answer under the last one.
    const std::size_t page = static_cast<std::size_t>(std::max(height() - kQuestionRows, 4));
    const bool paged = lines.size() > page;
    for (std::size_t shown = 0; shown < lines.size(); ++shown) {
        if (paged && shown > 0 && shown % page == 0) {
            std::fprintf(out_, "%s ", LocalizedString("-- Return: next page, q: on to the question --").c_str());
            std::fflush(out_);
            std::string line;
            const Typed typed = readLine(line);
            // The prompt gives way to the next page.
            std::fprintf(out_, "\033[A\r%s", kClearToEnd);
            if (typed != Typed::Line || strcasecmp(Trim(line).c_str(), "q") == 0) return;
        }
        std::fprintf(out_, "%s\n", lines[shown].c_str());
    }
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

int TerminalBackend::height() const {
    winsize size{};
    if (ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_row >= 8) return size.ws_row;
    return 24;
}

void TerminalBackend::showProgress(const ProgressView& view) {
    if (view.closed) {
        endProgressLine();
        shownTitle_.clear();
        return;
    }
    if (view.title != shownTitle_) {
        endProgressLine();
        printTitle(view.title);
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
    const std::string hint = view.cancelVisible && view.cancelEnabled
                                 ? "  (" + Format(LocalizedString("Ctrl-C: %@"), view.cancelTitle) + ")"
                                 : "";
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
