// How a run with the full interface ends for each search result: one report, or none.
#include "patcher/app/UpdateEngine.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "patcher/core/ProgressWindowController.h"
#include "patcher/core/RunningAppsWindowController.h"
#include "platform/ui/Alert.h"

namespace {

class UpdateEngineRun : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("HOME", home.path().c_str(), 1);  // the run's log goes here
        platform::ui::SetAlertResponder([this](const platform::ui::Alert& alert) {
            titles.push_back(alert.title);
            return alert.title == "Update Welcome Title" ? welcomeAnswer : 0;
        });
    }
    void TearDown() override { platform::ui::SetAlertResponder({}); }

    // Runs the flow with a search that gives `result`; the titles of the alerts shown.
    std::vector<std::string> run(int result) {
        titles.clear();
        ProgressWindowController progress;
        RunningAppsWindowController runningApps;
        UpdateEngine engine(progress, runningApps, [result](LoadConfigData*, bool, std::optional<std::string>& folder) {
            if (result == kSearchValid) folder = "/Applications/Sample";
            return result;
        });
        engine.appLaunched();
        EXPECT_EQ(engine.processManifest(), nullptr);
        return titles;
    }

    testsupport::TempDir home;
    int welcomeAnswer = 0;
    std::vector<std::string> titles;
};

TEST_F(UpdateEngineRun, EverySearchResultEndsWithOneReport) {
    const std::string failed = "Installing the patch title";
    struct Case {
        int result;
        std::vector<std::string> titles;
    };
    const std::vector<Case> cases = {
        {kSearchNotValid, {failed}},
        {kSearchNotLocated, {failed}},
        {kSearchUpToDate, {"UpToDate Title"}},
        {kSearchNoSpaceOnOS, {failed}},
        {kSearchNoSpaceOnTarget, {failed}},
        {kSearchInstalledIsNewer, {failed}},
        {42, {}},
        // Without a readable manifest the run cannot start; it ends reported, not waiting.
        {kSearchValid, {"Update Welcome Title", failed}},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.result), c.titles) << c.result;
}

TEST_F(UpdateEngineRun, CancellingTheWelcomeEndsWithoutReport) {
    welcomeAnswer = 1;
    EXPECT_EQ(run(kSearchValid), std::vector<std::string>{"Update Welcome Title"});
}

}  // namespace
