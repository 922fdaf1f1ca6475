/*
 * Checks ExecUtils::RunExecutable and OpenExecutable: how a tool's end maps to one exit code, how
 * input and output pass through, which environment the child keeps, identity changes for a root
 * caller and their refusal without forking for others. RunTool wraps RunExecutable and fails the
 * test on any I/O error.
 */
#include "patcher/system/ExecUtils.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/TestSupport.h"

namespace {

using ExecUtils::CommandLine;
using testsupport::TempDir;

int RunTool(const CommandLine& commandLine, std::string* output = nullptr, const ExecUtils::ExecId* id = nullptr,
            std::optional<std::string_view> input = std::nullopt) {
    // Starts at true, so a call that never clears it shows up as a failure.
    bool ioError = true;
    const int code = ExecUtils::RunExecutable(commandLine, id, input, output, ioError, true);
    EXPECT_FALSE(ioError);
    return code;
}

TEST(RunExecutableTest, MapsHowTheToolEndedToOneExitCode) {
    const struct {
        const char* script;
        int expected;
    } cases[] = {
        {"exit 0", 0},          {"exit 3", 3},          {"exit 255", 255},
        {"kill -TERM $$", 129}, {"kill -KILL $$", 129}, {"kill -USR1 $$", 129},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(RunTool({"/bin/sh", "-c", c.script}), c.expected);
    }
    EXPECT_EQ(RunTool({"/nonexistent/tool"}), ExecUtils::kExecFailure);
    // A relative path is refused the same way as a missing tool.
    EXPECT_EQ(RunTool({"relative-tool"}), ExecUtils::kExecFailure);
}

TEST(RunExecutableTest, StoppedToolGives128PlusTheSignal) {
    TempDir temp;
    const std::string pidFile = temp / "pid";
    // The shell writes its pid first and closes its stdout. The code comes back as 128 + SIGSTOP
    // while the shell is still stopped, so the test kills and reaps it afterwards by that pid.
    EXPECT_EQ(RunTool({"/bin/sh", "-c", "echo $$ > " + pidFile + "; exec >&-; kill -STOP $$"}), 128 + SIGSTOP);
    const pid_t stopped = std::atoi(testsupport::ReadFile(pidFile).c_str());
    ASSERT_GT(stopped, 0);
    kill(stopped, SIGKILL);
    waitpid(stopped, nullptr, 0);
}

TEST(RunExecutableTest, PassesInputAndCollectsOutputLargerThanAPipe) {
    std::string output;
    // An 11-byte input with an embedded NUL comes back byte for byte.
    EXPECT_EQ(RunTool({"/bin/cat"}, &output, nullptr, std::string_view("hello\0world", 11)), 0);
    EXPECT_EQ(output, std::string("hello\0world", 11));

    output.clear();
    // 1,000,000 bytes is more than a pipe holds, so output has to be drained while the tool runs.
    EXPECT_EQ(RunTool({"/usr/bin/head", "-c", "1000000", "/dev/zero"}, &output), 0);
    EXPECT_EQ(output, std::string(1000000, '\0'));
}

TEST(RunExecutableTest, ChildKeepsOnlyTheTwoSessionVariables) {
    setenv("SECURITYSESSIONID", "42", 1);
    setenv("ZELVAN_SECRET", "x", 1);
    std::string output;
    EXPECT_EQ(RunTool({"/usr/bin/env"}, &output), 0);
    // Only SECURITYSESSIONID survives; the other variable, and the rest of the test's environment,
    // are not passed on.
    EXPECT_EQ(output, "SECURITYSESSIONID=42\n");
    unsetenv("SECURITYSESSIONID");
    unsetenv("ZELVAN_SECRET");
}

TEST(RunExecutableTest, RootChildTakesOnTheRequestedIdentity) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const ExecUtils::ExecId nobody{
        ExecUtils::kSetRealUID | ExecUtils::kSetRealGID | ExecUtils::kSetEffectiveUID | ExecUtils::kSetEffectiveGID,
        testsupport::kNobody, testsupport::kNobody, testsupport::kNobody, testsupport::kNobody};
    std::string output;
    EXPECT_EQ(RunTool({"/bin/sh", "-c", "/usr/bin/id -ru; /usr/bin/id -u; /usr/bin/id -rg; /usr/bin/id -G"}, &output,
                      &nobody),
              0);
    // All four ids, and the supplementary groups that id -G prints, are 65534.
    EXPECT_EQ(output, "65534\n65534\n65534\n65534\n");
}

TEST(RunExecutableTest, IdentityRequestedByANonRootCallerIsRefusedWithoutForking) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    // The closure runs in a child that has dropped root privileges, and its return value says
    // which check failed.
    const int result = testsupport::RunInUnprivilegedChild([] {
        const ExecUtils::ExecId root{ExecUtils::kSetRealUID, 0, 0, 0, 0};
        int input = -1, output = -1;
        if (ExecUtils::OpenExecutable({"/bin/true"}, &root, input, output) != -1) return 1;
        // With no child left to wait for (ECHILD), it is clear OpenExecutable never forked.
        if (waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) return 2;
        bool ioError = false;
        // RunExecutable answers the same refused request with 71.
        if (ExecUtils::RunExecutable({"/bin/true"}, &root, std::nullopt, nullptr, ioError, true) != 71) return 3;
        return 0;
    });
    EXPECT_EQ(result, 0);
}

}  // namespace
