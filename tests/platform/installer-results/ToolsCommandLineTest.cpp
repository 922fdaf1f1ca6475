// The command-line convention of mirel and tovik, run as a user runs them: --help and --version
// on the standard output with status 0, usage errors naming the argument with status 2; and what
// tovik says and hands back for the program it starts.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `command` (a shell command line) with its outputs in files of a private folder.
Outcome RunTool(const std::string& command) {
    testsupport::TempDir dir;
    const int raw = std::system((command + " >'" + (dir / "out") + "' 2>'" + (dir / "err") + "' </dev/null").c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, testsupport::ReadFile(dir / "out"),
            testsupport::ReadFile(dir / "err")};
}

const std::string kMirel = MIREL_COMMAND;
const std::string kTovik = TOVIK_COMMAND;
const std::string kVelmar = VELMAR_COMMAND;
const std::string kMendor = MENDOR_COMMAND;
const std::string kMkpatch = MKPATCH_COMMAND;

TEST(ToolsCommandLine, HelpAndVersionGoToStandardOutput) {
    struct Case {
        std::string command;
        std::string expected;  // found on the standard output
    };
    const std::vector<Case> cases = {
        {kMirel + " --help", "register"},       {kMirel + " register --help", "--korra-path"},
        {kMirel + " --version", "mirel 1.0\n"}, {kTovik + " --help", "--client"},
        {kTovik + " --version", "tovik 1.0\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = RunTool(c.command);
        EXPECT_EQ(o.status, 0) << c.command;
        EXPECT_NE(o.out.find(c.expected), std::string::npos) << c.command << "\n" << o.out;
        EXPECT_EQ(o.err, "") << c.command;
    }
}

// One version for the whole project; the updater programs answer --help and --version before
// anything else and refuse what they do not know, so neither starts an update.
TEST(ToolsCommandLine, EveryProgramGivesTheOneVersionAndTheUpdaterRefusesUnknownOptions) {
    for (const auto& [program, name] : {std::pair{kMirel, "mirel"},
                                        {kTovik, "tovik"},
                                        {kVelmar, "Velmar"},
                                        {kMendor, "Mendor"},
                                        {kMkpatch, "mkpatch"}}) {
        const Outcome o = RunTool(program + " --version");
        EXPECT_EQ(o.status, 0) << program;
        EXPECT_EQ(o.out, std::string(name) + " " + ZELVAN_VERSION + "\n");
    }
    const struct {
        std::string command;
        int status;
        std::string said;  // on the standard output (status 0) or error
    } cases[] = {
        {kVelmar + " --help", 0, "-Silent"},
        {kMendor + " -help", 0, "-RecoverOnly"},
        {kVelmar + " -Silent --version", 0, "Velmar "},
        {kVelmar + " --frobnicate", 2, "unknown option '--frobnicate'"},
        {kVelmar + " -Silent -RecoverOnly", 2, "unknown option '-RecoverOnly'"},
        {kMendor + " -logLevel debug", 2, "unknown option '-logLevel'"},
        {kMendor + " -RecoverOnlyPlease", 2, "unknown option '-RecoverOnlyPlease'"},
        {kMendor + " ''", 2, "unknown option ''"},
    };
    for (const auto& c : cases) {
        const Outcome o = RunTool(c.command);
        EXPECT_EQ(o.status, c.status) << c.command;
        EXPECT_NE((c.status == 0 ? o.out : o.err).find(c.said), std::string::npos) << c.command << "\n"
                                                                                   << o.out << o.err;
    }
}

// Nothing of these starts a program. (mirel's usage errors are tested with its database, in the
// throw-away machine view.)
TEST(ToolsCommandLine, TovikUsageErrorsNameTheArgument) {
    const struct {
        std::string arguments;
        std::string named;  // found in the message on the standard error
    } cases[] = {
        {"", "--client"},
        {"--client /c", "PROGRAM"},
        {"--clinet /c -- /bin/true", "--clinet"},
    };
    for (const auto& c : cases) {
        const Outcome o = RunTool(kTovik + " " + c.arguments);
        EXPECT_EQ(o.status, 2) << c.arguments;
        EXPECT_EQ(o.out, "") << c.arguments;
        EXPECT_NE(o.err.find(c.named), std::string::npos) << c.arguments << "\n" << o.err;
    }
}

TEST(Tovik, NamesTheProgramItCannotStart) {
    const Outcome o = RunTool(kTovik + " --client /c -- /missing/prog --flag");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "tovik: cannot start /missing/prog: No such file or directory\n");
}

// The program gets the client's path and the pipe; the last result it hands back is the status.
TEST(Tovik, RelaysTheResultsOfTheProgram) {
    const std::string program =
        "sh -c 'printf \"3\\tfirst\\n0\\t$TOVIK_CLIENT_APP_PATH\\n\" >&$TOVIK_RESULT_FD; exit 127'";
    const Outcome o = RunTool(kTovik + " --client=/Applications/Client.app -- " + program);
    EXPECT_EQ(o.out, "result: 3 first\nresult: 0 /Applications/Client.app\n");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(RunTool(kTovik + " --client /c -- true").status, 1) << "no result handed back";
}

}  // namespace
