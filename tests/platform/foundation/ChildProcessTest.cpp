/*
 * Tests spawning children, waiting for them and mapping how they ended to an exit code. It also
 * tests reading their output while they run, so that a large output cannot block them. A child's
 * environment can be given as a list of NAME=value strings.
 */
#include "platform/foundation/ChildProcess.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(ChildProcessTest, ExitCodesSayHowTheChildEnded) {
    const struct {
        const char* script;
        int exitCode;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"kill -TERM $$", 129},            // ended by a signal
        {"kill -STOP $$", 128 + SIGSTOP},  // stopped, seen because stopped children count
    };
    for (const auto& c : cases) {
        const pid_t child = platform::SpawnChild({"/bin/sh", "-c", c.script});
        ASSERT_GT(child, 0) << c.script;
        const auto status = platform::WaitForChild(child, true);
        ASSERT_TRUE(status) << c.script;
        EXPECT_EQ(platform::ExitCodeOf(*status), c.exitCode) << c.script;
        // A stopped child would linger, so it is killed and reaped before the next case.
        if (WIFSTOPPED(*status)) {
            kill(child, SIGKILL);
            platform::WaitForChild(child);
        }
    }
    EXPECT_EQ(platform::SpawnChild({"/nonexistent/tool"}), -1);
    EXPECT_EQ(platform::SpawnChild({}), -1);
}

TEST(ChildProcessTest, OutputLargerThanAPipeIsDrainedWhileTheChildRuns) {
    // 1 MiB is far beyond a pipe's buffer: a child that is only waited for would block forever.
    const auto output = platform::RunForOutput({"/bin/sh", "-c", "head -c 1048576 /dev/zero; echo end"});
    ASSERT_TRUE(output);
    EXPECT_EQ(output->size(), 1048576u + 4);
    EXPECT_EQ(output->substr(output->size() - 4), "end\n");
    // A failing child gives no output, even though it printed a line.
    EXPECT_FALSE(platform::RunForOutput({"/bin/sh", "-c", "echo partial; exit 1"}));
    EXPECT_EQ(platform::RunForOutput({"/bin/sh", "-c", "printf '%s' \"$ONLY\""}), "");

    const std::vector<std::string> environment{"ONLY=this"};
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = platform::SpawnChild({"/bin/sh", "-c", "printf '%s' \"$ONLY\""},
                                             {.standardOutput = fds[1], .environment = &environment});
    // The parent closes its write end, so DrainOutput reaches end of file once the child exits.
    close(fds[1]);
    std::string text;
    EXPECT_TRUE(platform::DrainOutput(fds[0], &text));
    close(fds[0]);
    EXPECT_EQ(text, "this");
    EXPECT_TRUE(platform::WaitForChild(child));
}

}  // namespace
