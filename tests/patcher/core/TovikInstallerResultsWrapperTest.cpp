// Reporting a run's outcome to the update manager's stand-in library, or to the user.
#include "patcher/core/TovikInstallerResultsWrapper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/installer-results/InstallerResults.h"
#include "platform/ui/Alert.h"

namespace {

using Wrapper = TovikInstallerResultsWrapper;

// Pretends the runner started this process: client path and result pipe in the environment,
// alerts recorded instead of shown.
class UnderRunner : public ::testing::Test {
protected:
    // Points the wrapper at the library built for the tests and records each alert instead of
    // showing it, answering 0.
    void SetUp() override {
        Wrapper::setLibraryPath(INSTALLER_RESULTS_LIBRARY);
        platform::ui::SetAlertResponder([this](const platform::ui::Alert& alert) {
            alerts.push_back(alert);
            return 0;
        });
    }
    void TearDown() override {
        // Calling stopRunner again is harmless after a test has already stopped, because closed
        // descriptors are set to -1.
        stopRunner();
        platform::ui::SetAlertResponder({});
        Wrapper::setLibraryPath(std::nullopt);
    }

    void startRunner(const std::string& clientPath) {
        // The pipe is non-blocking so that results() stops once the pipe is drained instead of
        // waiting for more; both ends close on exec.
        ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        setenv(kTovikClientAppPathVariable, clientPath.c_str(), 1);
        // The wrapper finds the runner through these two variables: the client's path and the
        // number of the pipe's write end.
        setenv(kTovikResultFdVariable, std::to_string(fds[1]).c_str(), 1);
    }
    void stopRunner() {
        unsetenv(kTovikClientAppPathVariable);
        unsetenv(kTovikResultFdVariable);
        // Closes both ends and marks them -1, so a second call closes nothing twice.
        for (int& fd : fds) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }
    // What the runner would have read.
    std::string results() {
        std::string text;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }

    int fds[2] = {-1, -1};
    std::vector<platform::ui::Alert> alerts;
};

TEST_F(UnderRunner, ClientPathOfAnyLengthIsRead) {
    for (const std::size_t length : {1u, 1023u, 1024u, 5000u}) {
        // The path is a slash plus length-1 letters, so its full length is the listed value, e.g.
        // 1 gives just "/"; the lengths sit on either side of 1024 and well past it.
        const std::string path = "/" + std::string(length - 1, 'a');
        startRunner(path);
        EXPECT_EQ(Wrapper::clientAppPath(), path) << length;
        EXPECT_TRUE(Wrapper::runningUnderTovik());
        stopRunner();
    }
    // With the variables unset there is no client path and no runner.
    EXPECT_EQ(Wrapper::clientAppPath(), std::nullopt);
    EXPECT_FALSE(Wrapper::runningUnderTovik());
}

TEST_F(UnderRunner, MissingLibraryMeansNoUpdateManager) {
    startRunner("/Applications/Client.app");
    // Even with both variables set, a library that cannot be loaded means no runner, and no result
    // can be set.
    Wrapper::setLibraryPath("/nonexistent/InstallerResults");
    EXPECT_FALSE(Wrapper::runningUnderTovik());
    EXPECT_FALSE(Wrapper::setInstallerResults(0));
}

// One report call and what it must produce. Under the runner, that is the text on the pipe: a
// number, a tab, the message and a newline. The failed row shows a newline inside its message
// written as a space. Otherwise, it is one alert's title, style and message.
struct Report {
    const char* name;
    std::function<void()> call;
    std::string result;      // under the update manager
    std::string alertTitle;  // otherwise
    platform::ui::AlertStyle style;
    std::string alertMessage;
};

// Keys without a strings file show as themselves.
const std::vector<Report> kReports = {
    {"already up to date", [] { Wrapper::reportAlreadyUpToDate("Up to date"); }, "0\t\n", "UpToDate Title",
     platform::ui::AlertStyle::Standard, "Up to date"},
    {"up to date", [] { Wrapper::reportUpToDate("Done %@"); }, "0\t\n", "UpToDate Title",
     platform::ui::AlertStyle::Standard, "Done %@"},
    {"failed", [] { Wrapper::reportUpdateFailed("disk\nfull %d"); }, "4\tdisk full %d\n", "Installing the patch title",
     platform::ui::AlertStyle::Critical, "Update failed message"},
    {"cancelled", [] { Wrapper::reportUpdateCancelled(); }, "2\tUpdate undone message\n", "Update cancelled title",
     platform::ui::AlertStyle::Warning, "Update undone message"},
    {"apps running", [] { Wrapper::reportUpdateFailedTryAgain("Sample Notes\n"); },
     "2\tTOVIK_reportUpdateFailedTryAgain\n", "Update cancelled title", platform::ui::AlertStyle::Warning,
     "Update cancelled message"},
};

TEST_F(UnderRunner, UnderTheUpdateManagerEveryReportIsAResultAndNoAlert) {
    for (const Report& report : kReports) {
        // Each report gets a fresh pipe, so results() reads only the text that report wrote.
        startRunner("/Applications/Client.app");
        report.call();
        EXPECT_EQ(results(), report.result) << report.name;
        stopRunner();
    }
    EXPECT_TRUE(alerts.empty());
}

TEST_F(UnderRunner, WithoutTheUpdateManagerEveryReportIsOneFinishAlert) {
    for (const Report& report : kReports) {
        // The variables are unset here, so each report must show exactly one alert with a single
        // Finish button; clearing alerts counts each row alone.
        alerts.clear();
        report.call();
        ASSERT_EQ(alerts.size(), 1u) << report.name;
        EXPECT_EQ(alerts[0].title, report.alertTitle) << report.name;
        EXPECT_EQ(alerts[0].style, report.style) << report.name;
        EXPECT_EQ(alerts[0].message, report.alertMessage) << report.name;
        EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"Finish"}) << report.name;
    }
}

}  // namespace
