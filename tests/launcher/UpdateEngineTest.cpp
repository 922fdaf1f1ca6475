/*
 * Tests UpdateEngine's choice of which command-line arguments reach the patcher, its case-blind
 * substring search, its launch of the Mendor script and its relaying of the outcome, and
 * AuthExec's refusal to run. Argv builds a real-looking argv, so every call passes its size minus
 * one as the count. LaunchTest lays out a bundle whose Mendor is a shell script that records what
 * it received. Launch hands the bundle's resource folder, the token folder and the return-value
 * folder to an UpdateEngine and returns the status of update(). The launch tests need root and
 * skip otherwise.
 */
#include "launcher/UpdateEngine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "launcher/AuthExec.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using Arguments = std::vector<std::string>;

// The program name sits in slot 0 and a nullptr ends the list, so {"-Silent"} gives three entries
// and a count of 2. The pointers borrow from `arguments`, which must outlive the result.
std::vector<const char*> Argv(const Arguments& arguments) {
    std::vector<const char*> argv{"Velmar"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    return argv;
}

// getline drops each newline and yields nothing after a final one, so "a\nb\n" gives {"a", "b"}
// and an empty file gives no lines, as for a Mendor that got no arguments.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The cases show the rules: "silent" and "logLevel=" are found anywhere in an argument and without
// regard to case, so "--NOT-SILENTLY" counts. "-logLevel" without "=" does not count. Once
// anything qualifies, every argument is forwarded, including unrelated ones such as "keep".
TEST(ForwardedArgumentsTest, ForwardsEverythingOnlyWhenASilentRunALogLevelOrAFeedIsAsked) {
    struct Case {
        Arguments arguments;
        std::optional<Arguments> forwarded;
        bool silent;
    };
    const Case cases[] = {
        {{}, std::nullopt, false},
        {{"-foo", "bar"}, std::nullopt, false},
        {{"-Silen", "t"}, std::nullopt, false},  // the blank between arguments breaks the word
        {{"-Silent"}, Arguments{"-Silent"}, true},
        {{"x", "-silent"}, Arguments{"x", "-silent"}, true},
        {{"--NOT-SILENTLY"}, Arguments{"--NOT-SILENTLY"}, true},
        {{"-logLevel=debug", "keep"}, Arguments{"-logLevel=debug", "keep"}, false},
        {{"-LOGLEVEL=0"}, Arguments{"-LOGLEVEL=0"}, false},
        {{"-logLevel", "debug"}, std::nullopt, false},
        {{"-logLevel=1", "-SILENT"}, Arguments{"-logLevel=1", "-SILENT"}, true},
        {{"-Feed", "http://h/feed.json"}, Arguments{"-Feed", "http://h/feed.json"}, false},
    };
    for (const Case& c : cases) {
        const std::vector<const char*> argv = Argv(c.arguments);
        // The count leaves out the trailing nullptr.
        const ForwardedArguments result =
            UpdateEngine::forwardedArguments(static_cast<int>(argv.size()) - 1, argv.data());
        EXPECT_EQ(result.arguments, c.forwarded) << testing::PrintToString(c.arguments);
        EXPECT_EQ(result.silent, c.silent) << testing::PrintToString(c.arguments);
    }
}

TEST(ContainsStringTest, FindsWithoutRegardToCaseAndOnlyANonEmptyPattern) {
    struct Case {
        std::string text, pattern;
        bool found;
        std::size_t location;
    };
    const Case cases[] = {
        {"a -SiLeNt b", "-Silent", true, 2},
        {"-Silent", "-Silent ", false, std::string::npos},
        {"anything", "", false, std::string::npos},
        {"", "-Silent", false, std::string::npos},
    };
    for (const Case& c : cases) {
        // Both fields start at 99, so the test sees location set to npos on every miss, not merely
        // left alone.
        TextRange range{99, 99};
        EXPECT_EQ(UpdateEngine::containsString(c.text, c.pattern, range), c.found) << c.text << " / " << c.pattern;
        EXPECT_EQ(range.location, c.location) << c.text << " / " << c.pattern;
    }
}

// A launcher bundle in a temporary folder whose Mendor is a script: it records its arguments and
// the token file it was handed, and leaves an outcome code in the return-value folder.
class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Anyone else would be asked for a password by sudo.
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
        // create_directories builds the whole nested bundle path. mkdir makes only the last level,
        // whose parent is temp itself.
        std::filesystem::create_directories(mendorFolder);
        mkdir(returnFolder.c_str(), 0755);
    }

    // The script prints each argument on its own line, records the octal mode of the token file
    // while it exists, and writes `outcome` to retVal. Each case rewrites it.
    void InstallMendor(const std::string& outcome) {
        const std::string mendor = mendorFolder + "/Mendor";
        WriteFile(mendor,
                  "#!/bin/sh\n"
                  "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                      argumentsFile +
                      "'\n"
                      "stat -c %a '" +
                      tokenFolder + "/authTokenData' > '" + tokenModeFile +
                      "'\n"
                      "printf '" +
                      outcome + "' > '" + returnFolder + "/retVal'\n");
        // Without the execute bit the launcher could not start the script.
        chmod(mendor.c_str(), 0755);
    }

    int Launch(const Arguments& arguments) {
        const std::vector<const char*> argv = Argv(arguments);
        // The resource folder is where the engine finds Mendor.app, matching mendorFolder below.
        UpdateEngine engine({temp / "Velmar.app/Contents/Resources", tokenFolder, returnFolder});
        return engine.update(static_cast<int>(argv.size()) - 1, argv.data());
    }

    TempDir temp;
    const std::string mendorFolder = temp / "Velmar.app/Contents/Resources/Mendor.app/Contents/MacOS";
    const std::string tokenFolder = temp / "auth";
    const std::string returnFolder = temp / "ZelvanLumo";
    const std::string argumentsFile = temp / "arguments";
    const std::string tokenModeFile = temp / "tokenMode";
};

TEST_F(LaunchTest, StartsMendorAndRelaysItsOutcomeOnlyInASilentRun) {
    struct Case {
        Arguments arguments;
        std::string outcome;
        std::vector<std::string> mendorGot;
        int exitStatus;
        bool relayed;
    };
    const Case cases[] = {
        {{}, "9", {}, 0, false},
        {{"-foo"}, "9", {}, 0, false},
        {{"-logLevel=debug", "x"}, "10", {"-logLevel=debug", "x"}, 0, false},
        {{"-silent"}, "0", {"-silent"}, 0, true},
        {{"-Silent"}, "9", {"-Silent"}, 9, true},
        {{"-SILENT", "-logLevel=0"}, "10", {"-SILENT", "-logLevel=0"}, 10, true},
    };
    // Without a silent flag, a log level or a feed, Mendor starts with no arguments. The exit
    // status is Mendor's outcome only in a silent run and 0 otherwise, and only a silent run logs
    // "Exit code: N".
    for (const Case& c : cases) {
        InstallMendor(c.outcome);
        testsupport::StderrCapture log;
        EXPECT_EQ(Launch(c.arguments), c.exitStatus) << testing::PrintToString(c.arguments);
        EXPECT_EQ(Lines(ReadFile(argumentsFile)), c.mendorGot);
        // The mode comes from inside Mendor's run, so it shows the token's permissions at the
        // moment Mendor could read it.
        EXPECT_EQ(ReadFile(tokenModeFile), "600\n") << "Mendor finds its token, private to the owner";
        EXPECT_FALSE(std::filesystem::exists(tokenFolder + "/authTokenData")) << "an unread token is removed";
        const std::vector<std::string> expectedLog =
            c.relayed ? std::vector<std::string>{"Exit code: " + c.outcome} : std::vector<std::string>{};
        EXPECT_EQ(log.messages(), expectedLog) << testing::PrintToString(c.arguments);
    }
}

TEST_F(LaunchTest, ASilentRunWithoutATrustworthyOutcomeIsAFailure) {
    const std::string mendor = mendorFolder + "/Mendor";
    const std::string returnFile = returnFolder + "/retVal";
    const std::string planted = temp / "planted";
    const auto quietMendor = [&] {
        WriteFile(mendor, "#!/bin/sh\nexit 0\n");
        chmod(mendor.c_str(), 0755);
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"Mendor cannot start, an earlier run's code is left", [&] { WriteFile(returnFile, "9"); }},
        {"Mendor wrote nothing", [&] { quietMendor(); }},
        {"a link planted at the return-value file",
         [&] {
             quietMendor();
             WriteFile(planted, "7");
             std::filesystem::create_symlink(planted, returnFile);
         }},
        {"a return-value file not owned by root",
         [&] {
             quietMendor();
             WriteFile(returnFile, "7");
             ASSERT_EQ(chown(returnFile.c_str(), testsupport::kNobody, testsupport::kNobody), 0);
         }},
    };
    for (const Case& c : cases) {
        // Clearing the previous case's script and return file lets each arrange step decide alone
        // what exists. In the first case no Mendor is installed at all.
        std::filesystem::remove(mendor);
        std::filesystem::remove(returnFile);
        c.arrange();
        testsupport::StderrCapture log;
        // A stale code, a missing file, a symlinked file and a file owned by another user all give
        // kLaunchFailed rather than the value they hold.
        EXPECT_EQ(Launch({"-Silent"}), kLaunchFailed) << c.name;
        ASSERT_EQ(log.messages().size(), 1u) << c.name;
        EXPECT_NE(log.messages()[0].find("Velmar: the patcher"), std::string::npos) << log.messages()[0];
    }
}

TEST(AuthExecTest, RefusesToRunWithoutTheRightOrACommand) {
    testsupport::StderrCapture log;
    // execute() is called without preAuthorize(). It fails, yet still posts the will-exit
    // notification carrying the user info given to setNotify, and leaves waitStatus at -1.
    AuthExec unauthorized;
    unauthorized.setCommand("/bin/true");
    unauthorized.setNotify(platform::UserInfo{{"run", "1"}});
    std::vector<platform::Notification> posted;
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto observer = center.addObserver(AuthExec::kThreadWillExitNotification, &unauthorized,
                                             [&](const platform::Notification& n) { posted.push_back(n); });
    EXPECT_FALSE(unauthorized.execute());
    // The observer is removed before any ASSERT can return, so the centre keeps no callback that
    // refers to the local `posted`.
    center.removeObserver(observer);
    ASSERT_EQ(posted.size(), 1u) << "also a run that could not start says it ends";
    EXPECT_EQ(posted[0].userInfo, (platform::UserInfo{{"run", "1"}}));
    EXPECT_EQ(unauthorized.waitStatus(), -1);
    // Only root gets kGranted, and then the missing command is the reason for failure. The
    // captured log holds the first run's message followed by this one's.
    if (geteuid() == 0) {
        AuthExec noCommand;
        ASSERT_EQ(noCommand.preAuthorize(), AuthExec::kGranted);
        EXPECT_FALSE(noCommand.execute());
        EXPECT_EQ(log.messages(), (std::vector<std::string>{"Must authorize before executing Install script",
                                                            "No install script specified"}));
    }
}

}  // namespace
