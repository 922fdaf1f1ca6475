/*
 * Exercises the process-wide ExecuteWithPrivileges instance. getInstance hands out one shared
 * object until releaseInstance drops it. performTask runs a tool and returns its standard output,
 * and executeCommand runs a tool under an authorization and posts an exit notification. TearDown
 * releases the instance so the next getInstance builds a fresh one, which matters because building
 * it is what changes the process's user ids. The two root-only tests run inside a child made by
 * testsupport::RunInUnprivilegedChild, so the ids they change stay out of the test runner.
 */
#include "patcher/system/ExecuteWithPrivileges.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "patcher/core/Environment.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/TestSupport.h"

namespace {

class ExecuteWithPrivilegesTest : public ::testing::Test {
protected:
    void TearDown() override { ExecuteWithPrivileges::releaseInstance(); }
};

TEST_F(ExecuteWithPrivilegesTest, PerformTaskReturnsTheWholeOutputOfASuccessfulTool) {
    ExecuteWithPrivileges* shared = ExecuteWithPrivileges::getInstance();
    ASSERT_NE(shared, nullptr);
    // A second getInstance before any release must return the same pointer, so every case below
    // runs on one instance.
    EXPECT_EQ(ExecuteWithPrivileges::getInstance(), shared);
    // Output is compared byte for byte. The empty middle argument still gives its separating space
    // ("a b", "", "c" becomes "a b  c\n"). A megabyte of NUL bytes must come back whole, not cut
    // at the first zero. A tool that exits nonzero after printing, dies from a signal, or cannot
    // start gives an empty string.
    const struct {
        const char* tool;
        std::optional<std::vector<std::string>> arguments;
        std::string expected;
    } cases[] = {
        {"/bin/echo", std::vector<std::string>{"a b", "", "c"}, "a b  c\n"},
        {"/bin/echo", std::nullopt, "\n"},
        {"/usr/bin/head", std::vector<std::string>{"-c", "1048576", "/dev/zero"}, std::string(1048576, '\0')},
        {"/bin/sh", std::vector<std::string>{"-c", "echo partial; exit 1"}, ""},
        {"/bin/sh", std::vector<std::string>{"-c", "kill -KILL $$"}, ""},
        {"/nonexistent/tool", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // Several cases share a tool, so more than one case can carry the same trace label.
        SCOPED_TRACE(c.tool);
        EXPECT_EQ(shared->performTask(c.tool, c.arguments), c.expected);
    }
}

TEST_F(ExecuteWithPrivilegesTest, ElevatesForTheRunAndRestoresTheIdsOnRelease) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // Started the way the launcher starts the patcher: a user's real id, an effective id of root.
    const int result = testsupport::RunInUnprivilegedChild(
        [] {
            // Building the instance is what raises the real id to root, so both ids are checked
            // right after it and before any tool runs.
            ExecuteWithPrivileges::getInstance();
            if (getuid() != 0 || geteuid() != 0) return 1;
            // id -ru prints the tool's own real user id, so "0\n" shows the tool itself ran with a
            // root real id.
            std::string ids = ExecuteWithPrivileges::getInstance()->performTask("/usr/bin/id", {{"-ru"}});
            if (ids != "0\n") return 2;
            // Releasing must return the real id to the unprivileged user and keep the effective id
            // root. The return codes 1 to 3 tell which step failed.
            ExecuteWithPrivileges::releaseInstance();
            if (getuid() != testsupport::kNobody || geteuid() != 0) return 3;
            return 0;
        },
        true);
    EXPECT_EQ(result, 0);
}

TEST_F(ExecuteWithPrivilegesTest, FailedElevationIsLoggedAndTheInstanceStillRunsTools) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    testsupport::TempDir temp;
    // The folder is opened to everyone because the child runs as another user and must create the
    // log inside it.
    chmod(temp.path().c_str(), 0777);
    const std::string logPath = temp / "log";
    const int result = testsupport::RunInUnprivilegedChild([&] {
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Standard error is sent to the log file so the parent can read the instance's messages
        // after the child ends.
        if (log < 0 || dup2(log, STDERR_FILENO) < 0) return 1;
        // Set before the instance is built so its elevation messages reach the log.
        SetENVverbosityLevel("3");
        ExecuteWithPrivileges* shared = ExecuteWithPrivileges::getInstance();
        if (!shared || getuid() != testsupport::kNobody) return 2;
        // With no root to raise to, the instance still runs tools, but as the unprivileged user,
        // so id -u prints that user's id.
        return shared->performTask("/usr/bin/id", {{"-u"}}) == "65534\n" ? 0 : 3;
    });
    EXPECT_EQ(result, 0);
    const std::string log = testsupport::ReadFile(logPath);
    // The log must name the failed elevation and the ids the process was left with.
    EXPECT_NE(log.find("Failed to elevate the privileges"), std::string::npos) << log;
    EXPECT_NE(log.find("UID:65534 EUID:65534"), std::string::npos) << log;
}

// Whoever waits for the command hears of its end even when it could not start.
TEST_F(ExecuteWithPrivilegesTest, ExecuteCommandNeedsTheLaunchersAuthorizationAndAlwaysPostsItsEnd) {
    ExecuteWithPrivileges* shared = ExecuteWithPrivileges::getInstance();
    std::vector<const void*> posted;
    auto& center = platform::NotificationCenter::defaultCenter();
    // Records the object of each exit notification posted while the observer is registered.
    const auto observer = center.addObserver("ExecuteWithPrivileges_ExitNotification", nullptr,
                                             [&](const platform::Notification& n) { posted.push_back(n.object); });
    // A plain getInstance carries no authorization, so both calls below fail: one names no tool,
    // one names a real tool.
    EXPECT_FALSE(shared->hasAuthorization());
    EXPECT_FALSE(shared->executeCommand(std::nullopt, std::nullopt));
    EXPECT_FALSE(shared->executeCommand("/bin/true", std::nullopt));
    // Nothing was started, so there is no wait status to report and it stays -1.
    EXPECT_EQ(shared->waitStatus(), -1);
    center.removeObserver(observer);
    // Two failed calls give two posts, each naming the shared instance as its object.
    EXPECT_EQ(posted, (std::vector<const void*>{shared, shared}));
}

}  // namespace
