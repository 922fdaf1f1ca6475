// The writers' option dialogs drawn with Qt (offscreen) from their real descriptions, clicked
// and typed through as a person would: the window shows what the plug-in decided, and what the
// writer records equals what the same answers give as a dialog script.
#include "platform/carbon/desktop/DesktopDialogs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>

#include "host/HostEngine.h"
#include "tests/plugins/PluginTestSupport.h"

namespace {

using host::Descriptor;
using host::Document;
using host::HostEngine;

using Action = std::function<void(QWidget* window)>;

// Creates one QApplication for the whole run on the offscreen platform. argc, argv and the
// application are static because Qt keeps using argc and argv for the application's lifetime. Each
// later call reuses them and then checks that OpenDisplay succeeds.
void StartQt() {
    static int argc = 1;
    static char name[] = "desktop_dialogs_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    ASSERT_TRUE(carbon_desktop::OpenDisplay() && application);
}

// Finds the first descendant whose vwid property equals id. On a miss it records a failure and
// returns the window itself, so callers never receive null.
QWidget* Control(QWidget* window, int id) {
    for (QWidget* widget : window->findChildren<QWidget*>())
        if (widget->property("vwid").isValid() && widget->property("vwid").toInt() == id) return widget;
    ADD_FAILURE() << "no control " << id;
    return window;
}

// Returns false when the control is not a button, which also covers the window returned for a
// missing id.
bool On(QWidget* window, int id) {
    auto* button = qobject_cast<QAbstractButton*>(Control(window, id));
    return button && button->isChecked();
}

// QTest clicks the middle of the control with the left button.
Action Click(int id) {
    return [id](QWidget* window) { QTest::mouseClick(Control(window, id), Qt::LeftButton); };
}

// A key typed where the keyboard focus is, as a person types it.
Action Press(Qt::Key key) {
    return [key](QWidget* window) {
        QWidget* target = QApplication::focusWidget();
        // A focus widget in another window is ignored, and the key goes to this window instead.
        QTest::keyClick(target && target->window() == window ? target : window, key);
    };
}

Action Close() {
    return [](QWidget* window) { window->close(); };
}

// What one save ended with. The defaulted == lets a person's run be compared whole with a
// script's, recorded parameters included.
struct Outcome {
    OSErr err = noErr;
    std::optional<Descriptor> recorded;
    bool operator==(const Outcome&) const = default;
};

host::Image Picture(SInt16 planes) {
    host::Image image;
    image.mode = kModeRGB;
    image.rows = 3;
    image.columns = 4;
    image.planeCount = planes;
    // gtest's ASSERT macros cannot return from a function that returns a value, so a failed
    // allocation aborts instead.
    if (!image.allocate()) std::abort();
    // Bytes step by 37 modulo 256: 0, 37, 74 and so on.
    for (std::size_t i = 0; i < image.byteCount(); ++i) image.pixels.data()[i] = UInt8(i * 37);
    return image;
}

// Options, estimate and write with the dialog answered by `input`.
Outcome Save(const std::string& plugin, SInt16 planes, EventSource input) {
    HostEngine engine;
    Document document;
    document.image = Picture(planes);
    engine.setDialogInput(std::move(input));
    engine.setScriptParams(std::nullopt, kPlayModeDialog);
    host::Plugin& writer = plugintest::LoadedPlugin(plugin);
    // The process id keeps concurrent test processes off each other's output file.
    const std::string out = testing::TempDir() + "/desktop_dialogs_" + std::to_string(getpid());
    Outcome outcome;
    // Options, estimate and write run in this order, and each stage runs only if the one before
    // gave noErr.
    outcome.err = engine.options(writer, document);
    SInt32 minimum = 0, maximum = 0;
    if (outcome.err == noErr) outcome.err = engine.estimate(writer, document, &minimum, &maximum);
    if (outcome.err == noErr) outcome.err = engine.write(writer, document, out);
    // Parameters are read only after a successful write.
    if (outcome.err == noErr) outcome.recorded = engine.recordedParams();
    // The file is removed whether or not the write created it.
    std::filesystem::remove(out);
    return outcome;
}

Outcome ByScript(const std::string& plugin, SInt16 planes, const std::string& script) {
    std::string error;
    auto steps = host::ParseDialogScript(script, &error);
    // A parse failure is recorded, and the save still runs with an empty list of steps.
    EXPECT_TRUE(steps) << error;
    // The shared_ptr lets every copy of the callback use one feed, whose position advances with
    // each event.
    auto feed = std::make_shared<host::DialogEventFeed>(steps.value_or(std::vector<host::ScriptStep>{}));
    return Save(plugin, planes, [feed](EventRecord* event) { return feed->next(event); });
}

// Each action runs once the window waits for the person, so it sees the dialog as the plug-in
// left it after the action before. A dialog still open when the actions are done is closed
// (and the test fails) rather than left waiting.
Outcome ByPerson(const std::string& plugin, SInt16 planes, std::vector<Action> actions) {
    StartQt();
    carbon_desktop::DesktopDialogs desktop;
    std::deque<Action> left(actions.begin(), actions.end());
    QTimer timer;
    // Every 5 ms the timer does nothing until the dialog waits for input. It then runs the next
    // action or, with none left, fails the test and closes the window.
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!desktop.waiting()) return;
        if (left.empty()) {
            ADD_FAILURE() << "the dialog is still open";
            desktop.window()->close();
            return;
        }
        Action action = std::move(left.front());
        left.pop_front();
        action(desktop.window());
    });
    timer.start();
    Outcome outcome = Save(plugin, planes, [&](EventRecord* event) { return desktop.next(event); });
    // Actions left over mean the dialog closed before they could run.
    EXPECT_TRUE(left.empty()) << left.size() << " actions not run";
    return outcome;
}

TEST(DesktopDialogs, PersonAndScriptGiveTheSameParameters) {
    const struct Case {
        const char* name;
        const char* plugin;
        SInt16 planes;
        std::vector<Action> actions;
        const char* script;
    } cases[] = {
        {"BMP accepted as it opens", "bmp-format", 4, {Press(Qt::Key_Return)}, "key return"},
        {"BMP OS/2", "bmp-format", 4, {Click(101), Press(Qt::Key_Return)}, "click 101\nkey return"},
        {"BMP OS/2, then the disabled 32 bits and back to Windows with flipped rows",
         "bmp-format",
         4,
         {Click(101),
          [](QWidget* w) {
              // After the first click, controls 107 and 109 are disabled and 106 is on instead of
              // 107.
              EXPECT_FALSE(Control(w, 107)->isEnabled());
              EXPECT_FALSE(Control(w, 109)->isEnabled());
              EXPECT_TRUE(On(w, 106));
              EXPECT_FALSE(On(w, 107));
          },
          Click(107), Click(100), Click(109), Click(1)},
         "click 101\nclick 107\nclick 100\nclick 109\nclick 1"},
        {"BMP advanced page",
         "bmp-format",
         3,
         {Click(110),
          [](QWidget* w) {
              EXPECT_EQ(w->windowTitle(), "BMP Advanced Modes");
              EXPECT_TRUE(On(w, 200));
              EXPECT_FALSE(Control(w, 201)->isEnabled());
          },
          Click(202), Click(109), Click(1)},
         "click 110\nclick 202\nclick 109\nclick 1"},
        {"BMP advanced page and back",
         "bmp-format",
         4,
         {Click(110), Click(210), Click(2)},
         "click 110\nclick 210\nclick 2"},
        {"BMP Tab then Return", "bmp-format", 4, {Press(Qt::Key_Tab), Press(Qt::Key_Return)}, "key tab\nkey return"},
        {"PNG Adam7 by Enter", "png-format", 3, {Click(1002), Press(Qt::Key_Enter)}, "click 1002\nkey enter"},
        {"PNG none after Adam7",
         "png-format",
         3,
         {Click(1002), Click(1001), Click(1)},
         "click 1002\nclick 1001\nclick 1"},
        {"Targa 16 bits compressed",
         "targa-format",
         3,
         {Click(1001), Click(1004), Click(1)},
         "click 1001\nclick 1004\nclick 1"},
        {"Targa cancelled by Escape",
         "targa-format",
         3,
         {Click(1003), Press(Qt::Key_Escape)},
         "click 1003\nkey escape"},
        {"Targa cancelled by closing the window", "targa-format", 4, {Close()}, "key escape"},
    };
    // The script runs first, then the same answers are given by hand. The two outcomes must match
    // in error and recorded parameters, and cases named as cancelled must end in userCanceledErr.
    for (const Case& c : cases) {
        Outcome byScript = ByScript(c.plugin, c.planes, c.script);
        Outcome byPerson = ByPerson(c.plugin, c.planes, c.actions);
        EXPECT_EQ(byPerson, byScript) << c.name;
        if (std::string(c.name).find("cancelled") != std::string::npos) {
            EXPECT_EQ(byPerson.err, userCanceledErr);
        }
    }
}

TEST(DesktopDialogs, EveryItemStandsAtItsPlaceWithItsTitleAndState) {
    // One action checks the opening dialog, then Escape closes it; the outcome ByPerson returns is
    // not checked here.
    ByPerson("bmp-format", 4,
             {[](QWidget* w) {
                  EXPECT_EQ(w->windowTitle(), "BMP Options");
                  EXPECT_EQ(w->size(), QSize(320, 300));
                  EXPECT_TRUE(w->isModal());
                  // From the description: button 1 "OK" 230 260 80 20, checkbox 108 20 170 200 18.
                  EXPECT_EQ(Control(w, 1)->geometry(), QRect(230, 260, 80, 20));
                  // The widest title is not clipped.
                  EXPECT_GE(Control(w, 110)->width(), Control(w, 110)->sizeHint().width());
                  EXPECT_EQ(qobject_cast<QAbstractButton*>(Control(w, 1))->text(), "OK");
                  EXPECT_EQ(Control(w, 108)->geometry(), QRect(20, 170, 200, 18));
                  EXPECT_EQ(qobject_cast<QAbstractButton*>(Control(w, 108))->text(), "Compress (RLE)");
                  EXPECT_FALSE(Control(w, 108)->isEnabled());  // RGB: no compression
                  EXPECT_TRUE(On(w, 100));
                  EXPECT_TRUE(On(w, 107));  // four planes: 32 bits
                  EXPECT_FALSE(Control(w, 102)->isEnabled());
                  // Passes if any label has the heading's text at its described place.
                  bool heading = false;
                  for (QLabel* label : w->findChildren<QLabel*>())
                      heading |= label->text() == "File Format" && label->geometry() == QRect(10, 10, 140, 16);
                  EXPECT_TRUE(heading);
              },
              Press(Qt::Key_Escape)});
}

// The stop callback turns true after 50 ms of the event loop, while the Targa dialog is open with
// no actions queued, and the save must end as cancelled.
TEST(DesktopDialogs, AStopRequestCancelsTheOpenDialog) {
    StartQt();
    bool stop = false;
    carbon_desktop::DesktopDialogs desktop([&] { return stop; });
    QTimer::singleShot(50, [&] { stop = true; });
    Outcome outcome = Save("targa-format", 3, [&](EventRecord* event) { return desktop.next(event); });
    EXPECT_EQ(outcome.err, userCanceledErr);
}

}  // namespace
