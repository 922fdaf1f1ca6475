// The built launcher run as a program, with the real return-value folder "/tmp/ZelvanLumo".
// These run only inside the throw-away machine view of scripts/sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::WriteFile;

const std::string kApp = "/tmp/velmar-test/Velmar.app";
const std::string kVelmar = kApp + "/Contents/MacOS/Velmar";
const std::string kMendor = kApp + "/Contents/Resources/Mendor.app/Contents/MacOS/Mendor";
const std::string kReturnFolder = "/tmp/ZelvanLumo";
const std::string kReturnFile = kReturnFolder + "/retVal";
const std::string kOut = "/tmp/velmar-out";

class VelmarTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* inside = std::getenv("ZELVAN_SANDBOX");
        if (!inside || std::string(inside) != "1") GTEST_SKIP() << "runs only inside scripts/sandbox";
        fs::remove_all("/tmp/velmar-test");
        fs::remove_all(kOut);
        fs::remove_all(kReturnFolder);
        fs::create_directories(fs::path(kVelmar).parent_path());
        fs::create_directories(fs::path(kMendor).parent_path());
        fs::copy_file(VELMAR_PATH, kVelmar);
    }

    static void InstallMendor(const std::string& script) {
        WriteFile(kMendor, "#!/bin/sh\n" + script);
        chmod(kMendor.c_str(), 0755);
    }

    static int RunVelmar(const std::string& arguments) {
        const int status = std::system((kVelmar + " " + arguments + " 2>/dev/null").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(VelmarTest, FindsMendorInItsBundleAndEndsWithItsOutcome) {
    InstallMendor("mkdir -p /tmp/ZelvanLumo && printf 10 > /tmp/ZelvanLumo/retVal\n");
    EXPECT_EQ(RunVelmar("-Silent"), 10);
    EXPECT_EQ(RunVelmar("-logLevel=debug"), 0);
}

TEST_F(VelmarTest, DoesNotTrustAPlantedReturnValue) {
    InstallMendor("exit 0\n");
    const std::function<void()> plant[] = {
        [] {
            fs::create_directories(kReturnFolder);
            WriteFile("/tmp/velmar-test/planted", "7");
            fs::create_symlink("/tmp/velmar-test/planted", kReturnFile);
        },
        [] {
            fs::create_directories("/tmp/velmar-test/elsewhere");
            WriteFile("/tmp/velmar-test/elsewhere/retVal", "7");
            fs::create_directory_symlink("/tmp/velmar-test/elsewhere", kReturnFolder);
        },
        [] {
            fs::create_directories(kReturnFolder);
            WriteFile(kReturnFile, "7");
            ASSERT_EQ(chown(kReturnFile.c_str(), testsupport::kNobody, testsupport::kNobody), 0);
        },
    };
    for (std::size_t i = 0; i < std::size(plant); ++i) {
        fs::remove_all(kReturnFolder);
        plant[i]();
        EXPECT_EQ(RunVelmar("-Silent"), 1) << "planted case " << i;
    }
}

TEST_F(VelmarTest, HelpStartsNothing) {
    InstallMendor("touch /tmp/velmar-test/started\n");
    const int status = std::system((kVelmar + " --help >/tmp/velmar-test/help").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(testsupport::ReadFile("/tmp/velmar-test/help").find("usage: Velmar"), std::string::npos);
    EXPECT_FALSE(fs::exists("/tmp/velmar-test/started"));
}

// A user who may not become root and has no way to ask (no password prompt without a
// terminal): the launcher says so and fails, in every mode.
TEST_F(VelmarTest, WithoutTheRightItSaysWhyAndFails) {
    InstallMendor("touch /tmp/velmar-out/started\n");
    // What the other user leaves goes to a folder of its own: one open to all above the bundle
    // would make the launcher refuse it.
    fs::create_directories(kOut);
    fs::permissions(kOut, fs::perms::all);
    for (const char* arguments : {"-Silent", "", "-logLevel=debug"}) {
        const std::string command = "setsid -w setpriv --reuid=65534 --regid=65534 --clear-groups " + kVelmar + " " +
                                    arguments + " </dev/null >/dev/null 2>/tmp/velmar-out/stderr";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << arguments << ": " << status;
        EXPECT_NE(testsupport::ReadFile("/tmp/velmar-out/stderr").find("administrator right"), std::string::npos)
            << arguments;
        EXPECT_FALSE(fs::exists("/tmp/velmar-out/started"));
    }
}

// A desktop session without a terminal asks through polkit's dialog, which comes with the
// start of the patcher: a stand-in pkexec that is dismissed, refuses, or runs the patcher.
TEST_F(VelmarTest, OnADesktopTheRightIsAskedByPolkitAsThePatcherStarts) {
    InstallMendor("echo \"$DISPLAY $PKEXEC_UID\" > /tmp/velmar-out/started\n");
    // What the other user leaves goes to a folder of its own: one open to all above the bundle
    // would make the launcher refuse it.
    fs::create_directories(kOut);
    fs::permissions(kOut, fs::perms::all);
    const struct {
        const char* pkexec;
        const char* arguments;
        int status;
        const char* says;
        bool started;
    } cases[] = {
        {"exit 126", "", 0, "", false},
        {"exit 126", "-Silent", 1, "cancelled", false},
        {"exit 127", "", 1, "could not be obtained", false},
        {"shift; export PKEXEC_UID=$(id -u); exec \"$@\"", "", 0, "", true},
    };
    for (const auto& c : cases) {
        fs::remove("/tmp/velmar-out/started");
        WriteFile("/usr/bin/pkexec", std::string("#!/bin/sh\n") + c.pkexec + "\n");
        chmod("/usr/bin/pkexec", 0755);
        const std::string command = "DISPLAY=:7 setsid -w setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                    kVelmar + " " + c.arguments + " </dev/null >/dev/null 2>/tmp/velmar-out/stderr";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.pkexec << ": " << status;
        EXPECT_NE(testsupport::ReadFile("/tmp/velmar-out/stderr").find(c.says), std::string::npos) << c.pkexec;
        EXPECT_EQ(fs::exists("/tmp/velmar-out/started"), c.started) << c.pkexec;
        if (c.started) {
            EXPECT_EQ(testsupport::ReadFile("/tmp/velmar-out/started"), ":7 65534\n");
        }
    }
    fs::remove("/usr/bin/pkexec");
}

}  // namespace

// The patcher runs as root: a bundle that someone other than root or the person running the
// launcher could change is refused before the right is even asked for, and nothing of it runs.
TEST_F(VelmarTest, RunsNoPatcherFromABundleSomeoneElseCouldChange) {
    const std::string library = kApp + "/Contents/Resources/Mendor.app/Contents/Frameworks/zelvan_mirel.framework";
    const struct {
        const char* what;
        std::function<void()> spoil;
        const char* says;
    } cases[] = {
        {"a library of the patcher is another user's",
         [&] {
             fs::create_directories(library);
             WriteFile(library + "/zelvan_mirel", "not the vendor's");
             ASSERT_EQ(chown((library + "/zelvan_mirel").c_str(), testsupport::kNobody, testsupport::kNobody), 0);
         },
         "zelvan_mirel is owned by user 65534"},
        {"the patcher may be written by its group", [] { chmod(kMendor.c_str(), 0775); },
         "Mendor is writable by its group"},
        {"a folder above the bundle is open to others", [] { chmod("/tmp/velmar-test", 0777); },
         "/tmp/velmar-test is writable by others"},
        {"a folder above the bundle is another user's",
         [] { ASSERT_EQ(chown("/tmp/velmar-test", testsupport::kNobody, testsupport::kNobody), 0); },
         "/tmp/velmar-test is owned by user 65534"},
    };
    for (const auto& c : cases) {
        SetUp();
        InstallMendor("touch /tmp/velmar-out-started\nmkdir -p /tmp/ZelvanLumo && printf 0 > /tmp/ZelvanLumo/retVal\n");
        fs::remove("/tmp/velmar-out-started");
        c.spoil();
        const std::string command = kVelmar + " -Silent </dev/null >/dev/null 2>/tmp/velmar-stderr";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.what << ": " << status;
        EXPECT_NE(testsupport::ReadFile("/tmp/velmar-stderr").find(c.says), std::string::npos)
            << c.what << ": " << testsupport::ReadFile("/tmp/velmar-stderr");
        EXPECT_FALSE(fs::exists("/tmp/velmar-out-started")) << c.what;
    }
}
