// Tests that change system folders (/bin, /usr/libexec, /var/run, /tmp). They run only inside
// the throw-away machine view of scripts/sandbox.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "patcher/core/Environment.h"
#include "patcher/system/ExecUtilsInterface.h"
#include "patcher/system/ExecuteWithPrivileges.h"
#include "patcher/system/SilentReturnHandler.h"
#include "platform/authorization/HandOffFiles.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;
using Clock = std::chrono::steady_clock;

class SandboxedTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* inside = std::getenv("ZELVAN_SANDBOX");
        // Skips unless the sandbox marks the environment, since these tests overwrite system tools
        // and folders.
        if (!inside || std::string(inside) != "1") GTEST_SKIP() << "runs only inside scripts/sandbox";
        SetENVverbosityLevel("3");
    }
};

// Creates the parent folder first, then writes the script and makes it executable.
void InstallTool(const std::string& path, const std::string& script) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, script);
    chmod(path.c_str(), 0755);
}

// A process that ignores the polite request to stop.
pid_t StartStubbornProcess() {
    const pid_t pid = fork();
    if (pid == 0) {
        // The child ignores SIGTERM and waits forever, so only SIGKILL ends it.
        signal(SIGTERM, SIG_IGN);
        while (true) pause();
    }
    return pid;
}

class LaunchctlTest : public SandboxedTest {
protected:
    void SetUp() override {
        SandboxedTest::SetUp();
        if (IsSkipped()) return;
        // A StartupItemContext script that just runs the command it is given.
        InstallTool("/usr/libexec/StartupItemContext", "#!/bin/sh\nexec \"$@\"\n");
        // The launchctl script logs its verb, its label and the real user and group ids it ran
        // with. Labels ending in .fail exit with 5. Labels ending in .obedient send SIGTERM to the
        // pid stored in /var/run/<label>.pid.
        InstallTool("/bin/launchctl",
                    "#!/bin/sh\n"
                    "echo \"$1 $2 $(/usr/bin/id -ru):$(/usr/bin/id -rg)\" >> /tmp/launchctl.log\n"
                    "case \"$2\" in\n"
                    "  *.fail) exit 5 ;;\n"
                    "  *.obedient) kill -TERM \"$(cat /var/run/$2.pid)\" ;;\n"
                    "esac\n");
        // The script appends to the log, so it is cleared before each test.
        std::filesystem::remove("/tmp/launchctl.log");
    }
};

TEST_F(LaunchctlTest, RunsTheServiceManagerAsRootAndReportsItsFailure) {
    EXPECT_EQ(launchctlCommand("com.zelvan.plain", "start"), 0);
    EXPECT_EQ(launchctlCommand("com.zelvan.fail", "stop"), 5);
    // Both runs record real ids 0:0, so the command runs with root as its real user and group.
    EXPECT_EQ(ReadFile("/tmp/launchctl.log"), "start com.zelvan.plain 0:0\nstop com.zelvan.fail 0:0\n");

    std::filesystem::remove("/usr/libexec/StartupItemContext");
    // With StartupItemContext gone the command cannot run, and launchctlCommand returns 71 for
    // that case.
    EXPECT_EQ(launchctlCommand("com.zelvan.plain", "stop"), 71);
}

TEST_F(LaunchctlTest, WaitsForTheStoppedServiceUpToTheLimit) {
    const pid_t service = fork();
    if (service == 0) {
        while (true) pause();
    }
    WriteFile("/var/run/com.zelvan.obedient.pid", std::to_string(service) + "\n");
    auto start = Clock::now();
    // The script's SIGTERM ends the service, so the call should return within 10 seconds even
    // though its limit is 20.
    EXPECT_EQ(launchctlCommand("com.zelvan.obedient", "stop", 20), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    int status = 0;
    // waitpid with WNOHANG returning the pid shows the service had already exited when
    // launchctlCommand returned.
    EXPECT_EQ(waitpid(service, &status, WNOHANG), service);

    const pid_t stubborn = StartStubbornProcess();
    WriteFile("/var/run/com.zelvan.stubborn.pid", std::to_string(stubborn));
    start = Clock::now();
    // The script sends no signal for this label, so the process never ends. launchctlCommand waits
    // out its limit of 1, about the 900 ms checked below, and still returns 0.
    EXPECT_EQ(launchctlCommand("com.zelvan.stubborn", "stop", 1), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
    // The process is still alive afterwards, so the wait does not end it by force.
    EXPECT_TRUE(IsProcessRunning(stubborn));
    kill(stubborn, SIGKILL);
    waitpid(stubborn, nullptr, 0);
}

class SilentReturnTest : public SandboxedTest {};

TEST_F(SilentReturnTest, LastCodeWinsAndAPlantedLinkIsNotFollowed) {
    std::filesystem::remove_all("/tmp/ZelvanLumo");
    // After two calls the file holds only the last code, 10, with no newline, and ReadReturnValue
    // reads the same value back.
    SilentReturnHandler::setReturnCode(9);
    SilentReturnHandler::setReturnCode(10);
    EXPECT_EQ(ReadFile("/tmp/ZelvanLumo/retVal"), "10");
    EXPECT_EQ(platform::ReadReturnValue(), 10);

    WriteFile("/tmp/victim", "keep");
    std::filesystem::remove("/tmp/ZelvanLumo/retVal");
    // A symlink planted at the return-value path must be replaced, not written through. The victim
    // keeps its text and retVal reads 0.
    std::filesystem::create_symlink("/tmp/victim", "/tmp/ZelvanLumo/retVal");
    SilentReturnHandler::setReturnCode(0);
    EXPECT_EQ(ReadFile("/tmp/victim"), "keep");
    EXPECT_EQ(ReadFile("/tmp/ZelvanLumo/retVal"), "0");
}

TEST_F(SilentReturnTest, FolderOpenToOthersIsRefusedAndLogged) {
    std::filesystem::remove_all("/tmp/ZelvanLumo");
    std::filesystem::create_directory("/tmp/ZelvanLumo");
    // Mode 01777 makes the folder writable by everyone. setReturnCode must refuse it, log the code
    // it dropped and create no file.
    chmod("/tmp/ZelvanLumo", 01777);
    testing::internal::CaptureStderr();
    SilentReturnHandler::setReturnCode(9);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Return code 9 not written"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists("/tmp/ZelvanLumo/retVal"));
}

class TokenInstanceTest : public SandboxedTest {
protected:
    void SetUp() override {
        SandboxedTest::SetUp();
        // SUDO_UID is removed and the token folder for 0 is emptied, so each test starts with no
        // token.
        unsetenv("SUDO_UID");
        std::filesystem::remove_all(platform::AuthTokenFolder(0));
    }
    void TearDown() override { ExecuteWithPrivileges::releaseInstance(); }
    const std::string tokenFile = platform::AuthTokenFolder(0) + "/authTokenData";
};

TEST_F(TokenInstanceTest, TokenIsReadOnlyByTheFirstInstance) {
    // No token has been written yet, so getInstanceUsingToken has nothing to use and returns
    // nullptr.
    EXPECT_EQ(ExecuteWithPrivileges::getInstanceUsingToken(), nullptr);

    ASSERT_EQ(platform::WriteAuthToken(platform::AuthorizationExternalForm{}, platform::AuthTokenFolder(0), 0),
              platform::HandOffStatus::Done);
    ExecuteWithPrivileges* plain = ExecuteWithPrivileges::getInstance();
    // While a plain instance exists, getInstanceUsingToken returns that same instance and leaves
    // the token file in place.
    EXPECT_EQ(ExecuteWithPrivileges::getInstanceUsingToken(), plain);
    EXPECT_TRUE(std::filesystem::exists(tokenFile));

    ExecuteWithPrivileges::releaseInstance();
    // After release, the next token instance reads the token, gains authorization and deletes the
    // file, so one token serves one instance.
    ExecuteWithPrivileges* withToken = ExecuteWithPrivileges::getInstanceUsingToken();
    ASSERT_NE(withToken, nullptr);
    EXPECT_TRUE(withToken->hasAuthorization());
    EXPECT_FALSE(std::filesystem::exists(tokenFile));
    // waitStatus holds the raw wait status, which the wait macros decode to the shell's exit code
    // 4.
    EXPECT_TRUE(withToken->executeCommand("/bin/sh", std::vector<std::string>{"-c", "exit 4"}));
    EXPECT_TRUE(WIFEXITED(withToken->waitStatus()));
    EXPECT_EQ(WEXITSTATUS(withToken->waitStatus()), 4);
}

}  // namespace
