// The desktop windows, rendered offscreen: their texts, their buttons and keys, and that no
// widget is touched from another thread.
#include "platform/ui/DesktopBackend.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <cstdlib>
#include <thread>

#include "platform/foundation/RunLoop.h"

namespace {

using platform::ui::Alert;
using platform::ui::DesktopBackend;
using platform::ui::ProgressView;

// The back end in use for the whole test program, its windows offscreen.
DesktopBackend& Desktop() {
    // Built once, on the first call, by a function-local static. The offscreen platform is set
    // before the back end starts, so no window goes to a real screen. The cast relies on Current()
    // being the DesktopBackend just handed to Start.
    static DesktopBackend* const backend = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        platform::ui::Start(std::make_unique<DesktopBackend>());
        return static_cast<DesktopBackend*>(&platform::ui::Current());
    }();
    return *backend;
}

// Gives the first button whose text matches exactly, or null when there is none.
QPushButton* ButtonTitled(QWidget* window, const QString& title) {
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text() == title) return button;
    }
    return nullptr;
}

// Once the modal window is up: checks it and answers it by `act`.
void WhenModalOpens(std::function<void(QWidget*)> act) {
    // The zero-length timer runs the check only once an event loop runs, which the modal call
    // under test starts. qWaitFor keeps processing events until a modal window is active. When
    // none appears in time, act is never called.
    QTimer::singleShot(0, [act = std::move(act)] {
        QWidget* window = nullptr;
        if (!QTest::qWaitFor([&] { return (window = QApplication::activeModalWidget()) != nullptr; })) {
            ADD_FAILURE() << "no modal window opened";
            return;
        }
        act(window);
    });
}

TEST(DesktopBackend, AlertShowsItsTextsAndAnswersByButtonReturnAndEscape) {
    const Alert alert{platform::ui::AlertStyle::Standard,
                      "Software update",
                      "This will update Notes.",
                      {"Continue", "Cancel"},
                      "Details are in the log."};
    const struct {
        const char* how;
        int chosen;
    } cases[] = {{"Continue", 0}, {"Cancel", 1}, {"Return", 0}, {"Escape", 1}};
    for (const auto& c : cases) {
        QString shown;
        WhenModalOpens([&](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            ASSERT_NE(box, nullptr);
            // Gathers the title, main text and informative text into one string, with "|" between
            // them, for the checks after the window closes.
            shown = box->windowTitle() + "|" + box->text() + "|" + box->informativeText();
            const QString how = c.how;
            if (how == "Return" || how == "Escape") {
                QTest::keyClick(box, how == "Return" ? Qt::Key_Return : Qt::Key_Escape);
            } else {
                ButtonTitled(box, how)->click();
            }
        });
        // runAlert stays in the modal loop until the queued lambda answers, then gives the index
        // chosen.
        EXPECT_EQ(Desktop().runAlert(alert), c.chosen) << c.how;
        // The title is the title bar's, not repeated as the first line.
        EXPECT_TRUE(shown.startsWith("Software update|This will update Notes.|")) << shown.toStdString();
        EXPECT_TRUE(shown.contains("Details are in the log.")) << shown.toStdString();
    }
}

TEST(DesktopBackend, ProgressWindowShowsTitleStatusBarAndCancelOpensTheSheet) {
    int cancels = 0;
    Desktop().setProgressCancelAction([&] { ++cancels; });
    // Status "Processing Info.plist", bar at 3 of 12, with the cancel button not yet visible.
    ProgressView view{"Software update", "Processing Info.plist", 3, 12, false, false, true, "Cancel", false};
    Desktop().showProgress(view);
    QWidget* window = Desktop().progressWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Software update");
    EXPECT_EQ(window->findChild<QLabel*>("status")->text(), "Processing Info.plist");
    auto* bar = window->findChild<QProgressBar*>("bar");
    EXPECT_EQ(bar->maximum(), 12);
    EXPECT_EQ(bar->value(), 3);
    auto* cancel = window->findChild<QPushButton*>("cancel");
    EXPECT_FALSE(cancel->isVisible()) << "hidden until the range is set";

    view.cancelVisible = true;
    view.indeterminate = true;
    Desktop().showProgress(view);
    // A maximum of 0 is Qt's busy indicator for a bar of unknown length.
    EXPECT_EQ(bar->maximum(), 0) << "indeterminate";
    cancel->click();
    QTest::keyClick(window, Qt::Key_Escape);
    // The click and the Escape key each reach the cancel action once: 2 calls.
    EXPECT_EQ(cancels, 2);

    // The confirmation is modal to the progress window only; each answer reaches `ended`.
    for (const char* answer : {"Continue", "Cancel"}) {
        int ended = -1;
        Desktop().presentSheet({platform::ui::AlertStyle::Standard,
                                "Cancel the update?",
                                "Changes are put back.",
                                {"Continue", "Cancel"},
                                {}},
                               [&](int button) { ended = button; });
        // The sheet is a child of the progress window, so it is found there.
        auto* sheet = window->findChild<QMessageBox*>();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->text(), "Cancel the update?");
        cancel->click();
        // While the sheet is open, clicking cancel does not call the cancel action again.
        EXPECT_EQ(cancels, 2) << "the cancel button waits while the sheet is open";
        ButtonTitled(sheet, answer)->click();
        EXPECT_EQ(ended, std::string(answer) == "Continue" ? 0 : 1);
        // Waits until the answered sheet is gone, so the next pass finds only its own new sheet.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->findChild<QMessageBox*>() == nullptr; }));
    }
    view.closed = true;
    Desktop().showProgress(view);
    // closed set to true hides the window rather than changing its contents.
    EXPECT_FALSE(window->isVisible());
}

TEST(DesktopBackend, ListWindowFollowsTheApplicationsAndAnswersRetryOrCancel) {
    for (const char* answer : {"Retry", "Cancel"}) {
        // The names pane follows the function passed in. The lambda changes running while the
        // window is open and waits up to 10000 ms for the pane to show it. The trailing newline is
        // not shown in the pane.
        std::string running = "Notes\nPhoto Editor\n";
        QString before;
        QString after;
        WhenModalOpens([&](QWidget* window) {
            auto* names = window->findChild<QPlainTextEdit*>("names");
            before = names->toPlainText();
            running = "Photo Editor\n";
            EXPECT_TRUE(QTest::qWaitFor([&] { return names->toPlainText() == "Photo Editor"; }, 10000));
            after = names->toPlainText();
            ButtonTitled(window, answer)->click();
        });
        const int chosen = Desktop().runListWindow(
            {"Software update", "Please quit:", running, {"Retry", "Cancel"}, [&] { return running; }});
        EXPECT_EQ(chosen, std::string(answer) == "Retry" ? 0 : 1);
        EXPECT_EQ(before, "Notes\nPhoto Editor");
        EXPECT_EQ(after, "Photo Editor");
    }
}

// The welcome as a person meets it: wide enough for its sentence, the application's icon, and
// the release notes in a pane of their own above the buttons.
TEST(DesktopBackend, WelcomeIsSizedToItsTextWithTheApplicationsIconAndItsNotes) {
    // Starts the back end first, which the QPixmap below needs, since Qt builds a pixmap only once
    // a GUI application exists.
    Desktop();
    const QString iconFile = QDir::temp().filePath("zelvan-ui-test-icon.png");
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::darkGreen);
    ASSERT_TRUE(pixmap.save(iconFile));
    Desktop().setApplicationIcon(iconFile.toStdString());
    Alert welcome{platform::ui::AlertStyle::Standard,
                  "Software update",
                  "This will update Big Editor 3.0 \u2192 3.1. Continue?",
                  {"Continue", "Cancel"},
                  {}};
    welcome.notes = "# What is new\n\n- opens files *twice* as fast\n";
    welcome.notesAreMarkdown = true;
    QString notes;
    int width = 0;
    bool hasIcon = false;
    WhenModalOpens([&](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        ASSERT_NE(box, nullptr);
        width = box->width();
        hasIcon = !box->iconPixmap().isNull();
        auto* pane = box->findChild<QTextBrowser*>("notes");
        ASSERT_NE(pane, nullptr);
        notes = pane->toPlainText();
        QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_EQ(Desktop().runAlert(welcome), 0);
    // At least 440 pixels, wide enough for the sentence on one line.
    EXPECT_GE(width, 440);
    EXPECT_TRUE(hasIcon);
    EXPECT_TRUE(notes.contains("What is new")) << notes.toStdString();
    // The Markdown is rendered: the asterisks around "twice" are gone from the text.
    EXPECT_TRUE(notes.contains("opens files twice as fast")) << notes.toStdString();
    QFile::remove(iconFile);
}

// Escape closes the cancel confirmation with its Continue button: the update goes on.
TEST(DesktopBackend, EscapeOnTheConfirmationChoosesTheButtonItNames) {
    // A progress window that is already up, which the sheet attaches to.
    Desktop().showProgress({"Software update", "Processing a", 1, 2, false, true, true, "Cancel", false});
    QWidget* window = Desktop().progressWindow();
    int ended = -1;
    Alert confirmation{platform::ui::AlertStyle::Standard,
                       "Cancel the update?",
                       "Changes are put back.",
                       {"Continue", "Cancel"},
                       {},
                       platform::ui::YesNo{1, 0},
                       0};
    Desktop().presentSheet(confirmation, [&](int button) { ended = button; });
    auto* sheet = window->findChild<QMessageBox*>();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClick(sheet, Qt::Key_Escape);
    // The answer arrives through the callback once events run, so the test waits for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended != -1; }));
    EXPECT_EQ(ended, 0);
}

// "n of N files" with the percentage; a long name keeps both ends; the undo phase has no button.
TEST(DesktopBackend, ProgressCountsFilesAndElidesLongNamesInTheMiddle) {
    ProgressView view{"Software update",
                      "Processing " + std::string(200, 'a') + "-end.txt",
                      3,
                      12,
                      false,
                      true,
                      true,
                      "Cancel",
                      false};
    view.count = "4 of 12 files";
    Desktop().showProgress(view);
    QWidget* window = Desktop().progressWindow();
    const QString status = window->findChild<QLabel*>("status")->text();
    // The 200-character name is cut in the middle with an ellipsis (U+2026), keeping its start and
    // its ending.
    EXPECT_TRUE(status.startsWith("Processing aaa")) << status.toStdString();
    EXPECT_TRUE(status.endsWith("-end.txt")) << status.toStdString();
    EXPECT_TRUE(status.contains(QChar(0x2026))) << status.toStdString();
    // The 25 % comes from the bar's value and range, 3 of 12, not from the "4" in the count text.
    EXPECT_EQ(window->findChild<QLabel*>("count")->text(), QString("4 of 12 files \u2014 25 %"));

    view.text = "Undoing changes\u2026 README.gz";
    view.count.clear();
    view.cancelVisible = false;
    Desktop().showProgress(view);
    // A short status is shown unchanged, and the cleared count leaves no percentage.
    EXPECT_EQ(window->findChild<QLabel*>("status")->text(), QString::fromStdString(view.text));
    EXPECT_FALSE(window->findChild<QPushButton*>("cancel")->isVisible());
}

TEST(DesktopBackend, ListWindowSaysWhenNoApplicationIsLeft) {
    std::string running = "Notes\n";
    QString heading;
    WhenModalOpens([&](QWidget* window) {
        auto* label = window->findChild<QLabel*>("heading");
        // Emptying the list makes the window switch to the other heading and to the buttons given
        // for that case: the names pane hides, Retry goes away, and Continue answers 0.
        running.clear();
        EXPECT_TRUE(QTest::qWaitFor([&] { return label->text() != "Please quit:"; }, 10000));
        heading = label->text();
        EXPECT_FALSE(window->findChild<QWidget*>("names")->isVisible());
        EXPECT_EQ(ButtonTitled(window, "Retry"), nullptr);
        ButtonTitled(window, "Continue")->click();
    });
    EXPECT_EQ(Desktop().runListWindow({"Software update",
                                       "Please quit:",
                                       running,
                                       {"Retry", "Cancel"},
                                       [&] { return running; },
                                       "None is running any more.",
                                       {"Continue", "Cancel"}}),
              0);
    EXPECT_EQ(heading, "None is running any more.");
}

TEST(DesktopBackend, WorkFromAnotherThreadIsDrawnOnTheMainThread) {
    // Starts the back end before the loop runs.
    Desktop();
    std::thread worker;
    // Started from the running loop, as the update's worker is.
    platform::RunLoop::Main().performOnMainThread(
        [&worker] {
            // The worker calls ShowProgress off the main thread and then ends the main loop.
            // RunMainLoop returns only after terminate, and the worker is joined before the window
            // is read.
            worker = std::thread([] {
                platform::ui::ShowProgress(
                    {"Software update", "Processing from the worker", 1, 2, false, true, true, "Cancel", false});
                platform::RunLoop::Main().terminate();
            });
        },
        false);
    platform::ui::RunMainLoop();
    worker.join();
    // The worker's text reached the progress window drawn on the main thread.
    EXPECT_EQ(Desktop().progressWindow()->findChild<QLabel*>("status")->text(), "Processing from the worker");
}

TEST(DesktopBackendDeathTest, AWidgetTouchedFromAnotherThreadStopsTheProcess) {
    // The threadsafe style runs the death statement in a freshly started copy of the test program,
    // which suits a process that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Desktop();
    // Calling showProgress from a worker thread must end the process with a message that contains
    // "outside the main thread".
    EXPECT_DEATH(
        {
            std::thread worker([] { Desktop().showProgress({}); });
            worker.join();
        },
        "outside the main thread");
}

}  // namespace
