/*
 * Checks the process-table helpers against child processes the test forks and names itself.
 * NamedProcess forks a child that renames itself with prctl and then sleeps. The parent polls
 * /proc until the new name shows, and end kills and reaps the child, at the latest in the
 * destructor, so none outlives its test. Random five-letter tags keep the names from matching
 * unrelated processes on the machine.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "patcher/system/ExecUtils.h"
#include "patcher/system/ExecUtilsInterface.h"
#include "tests/support/TestSupport.h"

namespace {

// A child process that sleeps under a chosen command name until the test ends it.
class NamedProcess {
public:
    explicit NamedProcess(const std::string& name) {
        pid_ = fork();
        if (pid_ == 0) {
            // The kernel cuts the name to 15 bytes; every name used here fits within that.
            prctl(PR_SET_NAME, name.c_str());
            while (true) pause();
        }
        const std::string comm = "/proc/" + std::to_string(pid_) + "/comm";
        // Waits up to 500 tries of 2 ms, about one second, for the rename to show, and carries on
        // even if it never does.
        for (int i = 0; i < 500 && testsupport::ReadFile(comm) != name + "\n"; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~NamedProcess() { end(); }
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;

    pid_t pid() const { return pid_; }
    void end() {
        // A process already ended is skipped, so end can be called early and again by the
        // destructor.
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        // Reaping removes the child from the process table; without waitpid it would stay as a
        // zombie.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

std::string RandomTag() {
    std::random_device random;
    std::string tag;
    // random() % 26 maps each draw to one lowercase letter.
    for (int i = 0; i < 5; ++i) tag += static_cast<char>('a' + random() % 26);
    return tag;
}

TEST(ProcessTableTest, ListsProcessesWithTheirCommandNames) {
    const std::string name = "zq" + RandomTag() + "-list";
    NamedProcess process(name);
    std::vector<ProcessEntry> processes;
    ASSERT_EQ(GetBSDProcessList(processes), 0);
    const auto found = std::ranges::find(processes, name, &ProcessEntry::command);
    ASSERT_NE(found, processes.end());
    EXPECT_EQ(found->pid, process.pid());
    EXPECT_TRUE(IsProcessRunning(getpid()));
    EXPECT_TRUE(IsProcessRunning(process.pid()));
    process.end();
    // Once end has killed and reaped the child, its pid no longer counts as running.
    EXPECT_FALSE(IsProcessRunning(process.pid()));
}

TEST(ProcessTableTest, GetProcessIDPrefersExactThenUniqueSubstringThenNumber) {
    const std::string tag = RandomTag();
    NamedProcess one("zq" + tag + "one");
    NamedProcess oneMore("zq" + tag + "onemore");
    NamedProcess two("zq" + tag + "two");
    const struct {
        std::string name;
        pid_t expected;
    } cases[] = {
        {"zq" + tag + "one", one.pid()},  // exact beats the second name containing it
        {tag + "tw", two.pid()},          // the only name containing it
        {"zq" + tag, -1},                 // contained in three names
        {tag + "three", -1},              // nothing
        {"4194000", 4194000},             // a number nobody's name contains
        {"41x", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetProcessID(c.name), c.expected);
    }
}

TEST(WaitForPIDTest, OwnProcessTimeoutEndAndAlreadyGone) {
    // Waiting on the calling process itself gives false at once, with a limit of 0.
    EXPECT_FALSE(WaitForPID(getpid(), 0));

    NamedProcess sleeper("zq" + RandomTag() + "-wait");
    // The sleeper never exits, so a limit of 1 runs out and gives false.
    EXPECT_FALSE(WaitForPID(sleeper.pid(), 1));

    const pid_t quitter = fork();
    if (quitter == 0) {
        // The child lives 100 ms, well inside the limit of 10.
        usleep(100 * 1000);
        _exit(0);
    }
    EXPECT_TRUE(WaitForPID(quitter, 10));
    // The child is reaped first, so WaitWhileProcessExists sees a process already gone and must
    // still return true.
    waitpid(quitter, nullptr, 0);
    EXPECT_TRUE(ExecUtils::WaitWhileProcessExists(quitter, 10));
}

}  // namespace
