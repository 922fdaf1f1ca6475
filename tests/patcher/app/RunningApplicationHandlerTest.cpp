// Which running applications stop an update, and the retry/cancel loop around them.
#include "patcher/app/RunningApplicationHandler.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "patcher/core/RunningAppsWindowController.h"
#include "platform/ui/Alert.h"

namespace {

// Builds a "List" document with one AppRunning element per pattern and keeps the document as a
// member beside the node list taken from it.
struct Patterns {
    explicit Patterns(const std::vector<std::string>& patterns) : document(platform::XmlDocument::create("List")) {
        for (const std::string& pattern : patterns)
            nodes.push_back(document.root().appendElement("AppRunning", pattern));
    }
    platform::XmlDocument document;
    platform::XmlNodeList nodes;
};

TEST(RunningApplicationHandler, MatchesPatternsAnywhereInTheName) {
    struct Case {
        std::vector<std::string> patterns;
        std::vector<std::string> running;
        bool found;
        // The expected names show a name repeated once per matching process, and "Sample Notes
        // Helper" excluded by the anchors.
        std::string names;  // newest process first
    };
    const std::vector<Case> cases = {
        {{"Edit"}, {"bash", "Photo Editor"}, true, "Photo Editor\n"},
        {{"^Photo", "Editor$"}, {"Photo Editor"}, true, "Photo Editor\n"},
        {{"^Sample Notes$"},
         {"Sample Notes", "Sample Notes Helper", "Sample Notes"},
         true,
         "Sample Notes\nSample Notes\n"},
        {{"[unclosed", "Notes"}, {"", "Notes"}, true, "Notes\n"},
        {{"[unclosed"}, {"[unclosed"}, false, ""},
        {{"Editor"}, {"bash", "sshd"}, false, ""},
        {{}, {"Photo Editor"}, false, ""},
        // The engine gives up on this one: it may be running, so the update must not go ahead.
        {{"X$|((a|aa)+Y)"}, {std::string(4000, 'a')}, true, std::string(4000, 'a') + "\n"},
    };
    for (const Case& c : cases) {
        Patterns patterns(c.patterns);
        // The last argument supplies the running process names, so no real process list is read.
        RunningApplicationHandler handler(patterns.nodes, false, nullptr, [&c] { return c.running; });
        // Starting with "stale" shows that the result replaces the string rather than adding to
        // it.
        std::string names = "stale";
        EXPECT_EQ(handler.areZelvanAppsRunning(names), c.found) << c.names;
        EXPECT_EQ(names, c.names);
    }
}

// The window is answered by script; the list of running applications changes between looks.
TEST(RunningApplicationHandler, AsksUntilQuitOrCancelledOnlyWithTheInterface) {
    struct Case {
        bool showUI;
        std::vector<int> buttons;  // 0 retry, 1 cancel
        std::vector<std::vector<std::string>> looks;
        bool quit;
        int windowsShown;
        std::string names;
    };
    const std::vector<Case> cases = {
        {true, {0, 0}, {{"Notes"}, {"Notes"}, {}}, true, 2, ""},
        {true, {0, 1}, {{"Notes"}, {"Notes"}, {}}, false, 2, "Notes\n"},
        {true, {}, {{}}, true, 0, ""},
        {false, {}, {{"Notes"}, {}}, false, 0, "Notes\n"},
    };
    for (const Case& c : cases) {
        Patterns patterns({"Notes"});
        std::size_t look = 0;
        std::size_t shown = 0;
        // Window n gets the nth scripted button. at() throws if more windows appear than were
        // scripted.
        platform::ui::SetAlertResponder([&](const platform::ui::Alert&) { return c.buttons.at(shown++); });
        RunningAppsWindowController window;
        window.awakeFromNib();
        // Each look takes the next list of running names. at() throws if the handler looks more
        // often than the case allows.
        RunningApplicationHandler handler(patterns.nodes, c.showUI, &window, [&] { return c.looks.at(look++); });
        std::string names;
        EXPECT_EQ(handler.shutdownZelvanApplications(names), c.quit);
        EXPECT_EQ(static_cast<int>(shown), c.windowsShown);
        EXPECT_EQ(names, c.names);
        // The responder captures locals of this iteration, so it is reset before they go away.
        platform::ui::SetAlertResponder({});
    }
}

}  // namespace
