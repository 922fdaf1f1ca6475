/*
 * Checks how log levels are read from text and from the command line, how an option's value is cut
 * out of an argument, and where the install language comes from. The silent flag, verbosity and
 * install language are process-wide settings, read back through their getters after each call.
 */
#include "patcher/core/Environment.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "StderrCapture.h"

namespace {

TEST(Environment, ResolveLogLevelString) {
    // Names match in any case and digits 0 to 3 stand for themselves; anything else, including a
    // leading blank or "4", gives 0.
    const std::pair<const char*, int> cases[] = {
        {"error", 0}, {"0", 0}, {"WARNING", 1}, {"1", 1},       {"Info", 2}, {"2", 2},
        {"debug", 3}, {"3", 3}, {"", 0},        {"verbose", 0}, {"4", 0},    {" debug", 0},
    };
    for (const auto& [text, level] : cases) EXPECT_EQ(ResolveLogLevelString(text), level) << text;
}

TEST(Environment, CommandLineOptions) {
    // Cases run in order on shared state: "-logLevel=WARNING" after "x-SILENTy" expects silent
    // false, so each call rebuilds that flag; "-silent" is found anywhere in an argument, in any
    // case.
    struct Case {
        std::vector<const char*> args;
        bool silent;
        int level;
        bool warned = false;  // about a log level that names none
    } cases[] = {
        {{}, false, 3},
        {{"-Silent"}, true, 3},
        {{"-silent"}, true, 3},
        {{"x-SILENTy"}, true, 3},
        {{"-logLevel=WARNING"}, false, 1},
        {{"-logLevel=2"}, false, 2},
        {{"-logLevel=chatty"}, false, 0, true},
        {{"-logLevel="}, false, 0, true},
        {{"-logLevel=info", "-Silent"}, true, 2},
        {{"-Silent", "-loglevel=debug"}, true, 3},
        {{"-psn_0_12345"}, false, 3},
    };
    for (const Case& c : cases) {
        // argv[0] holds a program name, so the options start at index 1 as on a real launch.
        std::vector<const char*> argv{"Mendor"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testsupport::StderrCapture capture;
        ReadCommandLineOptions(static_cast<int>(argv.size()), argv.data());
        const std::vector<std::string> messages = capture.messages();
        const bool warned = std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
            return m.find("is not a log level (error, warning, info, debug or 0-3)") != std::string::npos;
        });
        EXPECT_EQ(warned, c.warned) << (c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(GetENVsilentFlag(), c.silent) << (c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(GetENVverbosityLevel(), c.level) << (c.args.empty() ? "(none)" : c.args[0]);
    }
}

TEST(Environment, ArgValueEndsAtTheNextBlank) {
    testsupport::StderrCapture capture;
    SetENVverbosityLevel("debug");
    // 10 is the length of "-logLevel=", so the value starts there and stops at the first blank.
    EXPECT_EQ(GetArgValue("-logLevel=info -Silent ", 0, 10), "info");
    EXPECT_EQ(GetArgValue("-logLevel=", 0, 10), "");
    // At debug level the value found is logged.
    EXPECT_EQ(capture.messages().front(), "info");
}

TEST(Environment, InstallLanguageFallsBackToTheUserLocale) {
    // With no language set, the LC_ALL locale is used without its encoding; setenv stays in force
    // for the rest of the process.
    setenv("LC_ALL", "pt_BR.UTF-8", 1);
    EXPECT_EQ(GetENVinstallLanguage(), "pt_BR");
    SetENVinstallLanguage("ja_JP");
    EXPECT_EQ(GetENVinstallLanguage(), "ja_JP");
}

}  // namespace
