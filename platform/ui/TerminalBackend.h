// The user interface on a terminal: alerts become numbered questions (release notes before them
// as plain text, a page at a time), the progress window a redrawn line under its title, and
// Ctrl-C (a SIGINT, noted by the run's signal handling) the progress window's cancel button.
// A title is printed once for what follows it, as a window's title bar would show it. The texts
// are the program's localized strings, their English as the keys.
//
// Questions take the button's number, its title or the start of one title, or, for a
// yes-or-no question, y/yes and n/no (and their translations) for the buttons that answer it,
// in any letter case; anything else asks again. Ctrl-C at a
// question (or a request to terminate) and the end of input choose its cancel button, and say
// so, so a closed terminal never continues an update nobody confirmed.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "platform/ui/UserInterface.h"

namespace platform::ui {

class TerminalBackend : public Backend {
public:
    // Reads answers from `in` and draws on `out`; neither is closed.
    TerminalBackend(std::FILE* in, std::FILE* out);
    // The controlling terminal, or none when it cannot be opened.
    static std::unique_ptr<TerminalBackend> OpenControllingTerminal();
    ~TerminalBackend() override;

    int runAlert(const Alert& alert) override;
    void presentSheet(const Alert& alert, std::function<void(int)> ended) override;
    void showProgress(const ProgressView& view) override;
    void setProgressCancelAction(std::function<void()>) override {}
    int runListWindow(const ListWindow& window) override;

    // The button an answer names, or none when it names none.
    static std::optional<int> ParseAnswer(const std::string& answer, const std::vector<std::string>& buttons,
                                          const std::optional<YesNo>& yesNo = std::nullopt);

private:
    enum class Typed { Line, EndOfInput, Interrupted };

    int ask(const std::string& title, const std::string& body, const std::vector<std::string>& buttons,
            const std::optional<YesNo>& yesNo);
    int askUntitled(const std::string& body, const std::vector<std::string>& buttons,
                    const std::optional<YesNo>& yesNo);
    void printTitle(const std::string& title);
    // Prints `lines`, a screenful at a time when they do not fit (Return: the next page, q or the
    // end of input: on to the question).
    void showPaged(const std::vector<std::string>& lines);
    // Waits for one line, the end of input or a signal.
    Typed readLine(std::string& line);
    void endProgressLine();
    int width() const;
    int height() const;

    std::FILE* in_;
    std::FILE* out_;
    bool ownsStreams_ = false;
    bool lineOpen_ = false;
    std::string shownTitle_;
    std::string lastTitle_;
    unsigned spinner_ = 0;
};

}  // namespace platform::ui
