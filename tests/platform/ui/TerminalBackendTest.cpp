/*
 * Checks the terminal back end by feeding typed answers from an in-memory input stream and reading
 * what it printed from an in-memory output stream. The tests cover the button chosen, how many
 * times the prompt was shown, paging of long notes and how progress lines are drawn. Other tests
 * check the lines MarkdownAsText produces, and that ChooseBackend avoids the desktop when the
 * named X display cannot be opened. Each test builds a Terminal, drives the back end through its
 * arrow operators, then inspects shown().
 */
#include "platform/ui/TerminalBackend.h"

#include "platform/ui/PlainText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using platform::ui::Alert;
using platform::ui::ProgressView;
using platform::ui::TerminalBackend;

// A back end reading `typed` and writing into a buffer.
class Terminal {
public:
    // typed_ is a member so the buffer fmemopen reads from lives as long as the stream does. With
    // "r" the stream ends after exactly size bytes, so an empty string is end of input at once.
    explicit Terminal(const std::string& typed) : typed_(typed) {
        in_ = fmemopen(typed_.data(), typed_.size(), "r");
        // open_memstream updates buffer_ and size_ only on fflush or fclose, which is why shown()
        // flushes first.
        out_ = open_memstream(&buffer_, &size_);
        backend_ = std::make_unique<TerminalBackend>(in_, out_);
    }
    ~Terminal() {
        // The back end holds both FILE pointers, so it is destroyed before they are closed.
        // Closing out_ finishes the buffer, and only then is it freed.
        backend_.reset();
        std::fclose(in_);
        std::fclose(out_);
        std::free(buffer_);
    }
    TerminalBackend& operator*() { return *backend_; }
    TerminalBackend* operator->() { return backend_.get(); }
    // Returns everything written so far and can be called again later in a test.
    std::string shown() {
        std::fflush(out_);
        return std::string(buffer_, size_);
    }

private:
    std::string typed_;
    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::unique_ptr<TerminalBackend> backend_;
};

// Yes and no answer the question asked: "This will update X. Continue?" takes yes for Continue,
// "Cancel the update?" takes yes for Cancel; a question that is not yes-or-no asks again.
TEST(TerminalBackend, QuestionsTakeNumbersTitlesAndYesNoAsTheQuestionMeansThem) {
    using platform::ui::YesNo;
    // As the cases show, YesNo{a, b} makes yes choose button index a and no choose b. So welcome
    // takes yes for Continue, and confirmation takes yes for Cancel.
    const std::optional<YesNo> welcome = YesNo{0, 1};
    const std::optional<YesNo> confirmation = YesNo{1, 0};
    const struct {
        const char* typed;
        int buttons;
        std::optional<YesNo> yesNo;
        // chosen is the expected zero-based button index. asked is how many prompts were printed.
        int chosen;
        int asked;
    } cases[] = {
        {"1\n", 2, welcome, 0, 1},       {"2\n", 2, welcome, 1, 1},         {"y\n", 2, welcome, 0, 1},
        {"N\n", 2, welcome, 1, 1},       {"Yes\n", 2, welcome, 0, 1},       {"no\n", 2, welcome, 1, 1},
        {"y\n", 2, confirmation, 1, 1},  {"n\n", 2, confirmation, 0, 1},    {"YES\n", 2, confirmation, 1, 1},
        {"No\n", 2, confirmation, 0, 1}, {"y\n1\n", 2, std::nullopt, 0, 2}, {"no\n2\n", 2, std::nullopt, 1, 2},
        {"cancel\n", 2, welcome, 1, 1},  {" 1 \n", 2, welcome, 0, 1},       {"x\n3\n0\n\ny\n", 2, welcome, 0, 5},
        {"", 2, welcome, 1, 1},          {"", 2, confirmation, 1, 1},       {"x\n", 2, welcome, 1, 2},
        {"\n", 1, std::nullopt, 0, 1},   {"", 1, std::nullopt, 0, 1},       {"2\n1\n", 1, std::nullopt, 0, 2},
        {"ca\n", 2, welcome, 1, 1},      {"CONT\n", 2, welcome, 0, 1},      {"c\n2\n", 2, welcome, 1, 2},
    };
    // Traces: "x\n3\n0\n\ny\n" rejects x, the out-of-range 3 and 0, and the empty line, then y on
    // the fifth prompt gives 0. "c" matches both Continue and Cancel, so it asks again, while "ca"
    // and "CONT" are unambiguous prefixes in any case. With one button, an empty line accepts it.
    // End of input picks the last button.
    for (const auto& c : cases) {
        Terminal terminal(c.typed);
        Alert alert{platform::ui::AlertStyle::Standard, "Title", "Message", {"Continue", "Cancel"}, {}, c.yesNo};
        // Resizing to one button drops Cancel, so buttons.back() then names Continue in the
        // end-of-input check.
        alert.buttons.resize(static_cast<std::size_t>(c.buttons));
        EXPECT_EQ(terminal->runAlert(alert), c.chosen) << c.typed;
        const std::string shown = terminal.shown();
        EXPECT_NE(shown.find("Title\nMessage\n"), std::string::npos) << shown;
        std::size_t asked = 0;
        // Each prompt ends in ']', as in "[1 Continue / 2 Cancel]". No title or message here
        // contains one, so counting brackets counts prompts.
        for (auto at = shown.find(']'); at != std::string::npos; at = shown.find(']', at + 1)) ++asked;
        EXPECT_EQ(asked, static_cast<std::size_t>(c.asked)) << c.typed << "\n" << shown;
        // The end of input is answered aloud.
        if (std::string(c.typed).empty() || std::string(c.typed) == "x\n") {
            EXPECT_NE(shown.find("End of input: " + alert.buttons.back()), std::string::npos) << shown;
        }
    }
}

TEST(TerminalBackend, ReleaseNotesComeBeforeTheQuestion) {
    Terminal terminal("1\n");
    Alert alert{platform::ui::AlertStyle::Standard, "Software update", "Update?", {"Continue", "Cancel"}, {}};
    alert.notes = "# New\n\n- faster\n";
    EXPECT_EQ(terminal->runAlert(alert), 0);
    // The notes sit between the title and the message, followed by one blank line.
    EXPECT_NE(terminal.shown().find("Software update\n# New\n\n- faster\n\nUpdate?\n[1 Continue / 2 Cancel]"),
              std::string::npos)
        << terminal.shown();
}

TEST(PlainText, MarkdownReadsAsTextWithoutItsMarks) {
    const struct {
        const char* markdown;
        std::size_t width;
        std::vector<std::string> lines;
    } cases[] = {
        {"# What is new", 80, {"What is new", "==========="}},
        {"## Fixes\n- opens files **twice** as fast\n- `grep` and _emphasis_ go\n  on here",
         80,
         {"Fixes", "-----", "", "  \u2022 opens files twice as fast", "  \u2022 grep and emphasis go on here"}},
        {"1. first\n2. second\n\nAfter.", 80, {"  1. first", "  2. second", "", "After."}},
        {"See [the site](https://x.example) or <https://y.example>.",
         80,
         {"See the site (https://x.example) or https://y.example."}},
        {"```\ncode **kept**\n```", 80, {"    code **kept**"}},
        {"snake_case, 2 * 3 and a \\*star\\*", 80, {"snake_case, 2 * 3 and a *star*"}},
        {"- a long item that wraps past the width",
         20,
         {"  \u2022 a long item that", "    wraps past the", "    width"}},
        {"> quoted\n\n---\n\n\u00dcber *alles*", 80, {"  | quoted", "", std::string(40, '-'), "", "\u00dcber alles"}},
    };
    // Traced: a level-one heading is underlined with '=' and a level-two one with '-', each as
    // long as its text. At width 20, wrapped item lines are indented to the text after the bullet.
    // A rule becomes 40 dashes. Stars in "2 * 3" and underscores inside snake_case are kept as
    // written.
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ui::MarkdownAsText(c.markdown, c.width), c.lines) << c.markdown;
    }
}

// Notes longer than the screen come a page at a time; q goes on to the question.
TEST(TerminalBackend, LongNotesArePagedAndQSkipsToTheQuestion) {
    // One empty line turns the page, q skips the rest of the notes, and 1 answers the question.
    Terminal terminal("\nq\n1\n");
    Alert alert{platform::ui::AlertStyle::Standard, "Software update", "Update?", {"Continue", "Cancel"}, {}};
    for (int i = 1; i <= 50; ++i) alert.notes += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(terminal->runAlert(alert), 0);
    const std::string shown = terminal.shown();
    // Without a terminal's size, 24 rows: 18 lines a page and 6 for the question.
    EXPECT_NE(shown.find("line 36\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("line 37\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("line 18\n-- Return"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\nUpdate?\n[1 Continue / 2 Cancel]"), std::string::npos) << shown;
}

// The view is updated four times: 1 of 4, then 4 of 4, then indeterminate with cancel disabled,
// then closed.
TEST(TerminalBackend, ProgressShowsTitleOnceBarPercentSpinnerAndEndsItsLine) {
    Terminal terminal("");
    ProgressView view{"Software update", "Processing a.txt", 1, 4, false, true, true, "Cancel", false};
    terminal->showProgress(view);
    view.value = 4;
    view.text = "Processing b.txt";
    terminal->showProgress(view);
    view.indeterminate = true;
    view.cancelEnabled = false;
    terminal->showProgress(view);
    view.closed = true;
    terminal->showProgress(view);
    const std::string shown = terminal.shown();
    // The first and last occurrences coincide, so the title is printed at most once across the
    // four updates.
    EXPECT_EQ(shown.find("Software update"), shown.rfind("Software update")) << shown;
    // 1 of 4 gives 25 %. The Ctrl-C hint carries the cancel label while cancel is enabled.
    EXPECT_NE(shown.find("]  25 % Processing a.txt  (Ctrl-C: Cancel)"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[########################] 100 % Processing b.txt"), std::string::npos) << shown;
    // In indeterminate mode a spinner replaces the bar and percent. Each redraw starts with a
    // carriage return and erases the rest of the line with ESC [K. The closed view adds the
    // newline.
    EXPECT_NE(shown.find("\r[|] Processing b.txt\033[K\n"), std::string::npos) << shown;
}

TEST(TerminalBackend, ProgressShowsTheCountAndKeepsBothEndsOfALongName) {
    Terminal terminal("");
    const std::string name = "Processing " + std::string(60, 'a') + std::string(60, 'z') + ".txt";
    ProgressView view{"Software update", name, 3, 10, false, false, true, "Cancel", false};
    view.count = "4 of 10 files";
    terminal->showProgress(view);
    const std::string shown = terminal.shown();
    // 3 of 10 gives 30 %. The count sits between the percent and the text.
    EXPECT_NE(shown.find("]  30 %  4 of 10 files  Processing aaa"), std::string::npos) << shown;
    // The long name is cut in the middle with "...", so its start and its ".txt" end both stay
    // visible.
    EXPECT_NE(shown.find("a...z"), std::string::npos) << shown;
    EXPECT_NE(shown.find("zzz.txt\033[K"), std::string::npos) << shown;
}

TEST(TerminalBackend, ListWindowShowsOneNameALineAndAlertsTheirDetail) {
    // "retry" answers the list window by the button's title. "1" then answers the alert.
    Terminal terminal("retry\n1\n");
    EXPECT_EQ(
        terminal->runListWindow({"Software update", "Please quit:", "Notes\nPhoto Editor\n", {"Retry", "Cancel"}, {}}),
        0);
    EXPECT_EQ(
        terminal->runAlert({platform::ui::AlertStyle::Critical, "Failed", "It failed.", {"Finish"}, "See the log"}), 0);
    const std::string shown = terminal.shown();
    EXPECT_NE(shown.find("Please quit:\n  - Notes\n  - Photo Editor\n[1 Retry / 2 Cancel]"), std::string::npos)
        << shown;
    // The alert's fifth field is printed on its own line between the message and the prompt.
    EXPECT_NE(shown.find("It failed.\nSee the log\n[1 Finish]"), std::string::npos) << shown;
}

}  // namespace

namespace {

// A display that is named but cannot be opened (root without the X authority, a server gone)
// must not end the run inside the window system's library: the run falls back.
TEST(ChooseBackend, ADisplayThatCannotBeOpenedIsNotChosen) {
    // Overwriting forces the xcb platform onto display :97.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DISPLAY", ":97", 1);
    EXPECT_NE(platform::ui::ChooseBackend(true), platform::ui::BackendKind::Desktop);
    EXPECT_EQ(platform::ui::ChooseBackend(false), platform::ui::BackendKind::Log);
    // Removed again so later tests in the same process do not inherit them.
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DISPLAY");
}

}  // namespace
