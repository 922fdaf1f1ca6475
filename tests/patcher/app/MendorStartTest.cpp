// Runs the built patcher as a user would and reads the log it leaves. These run only inside the
// throw-away machine view of scripts/sandbox.
#include <pwd.h>
#include <sys/wait.h>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"

namespace {

const std::string kLog = "/Library/Logs/Zelvan/SoftwareUpdates/ZelvanSoftwareUpdate.log";

std::string RootHome() {
    const passwd* root = getpwuid(0);
    return root && root->pw_dir ? root->pw_dir : "/root";
}

std::vector<std::string> LogMessages(const std::string& home) {
    std::ifstream in(home + kLog);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find("] ") + 2));
    return out;
}

// The exit status of the patcher run with `args`.
int RunMendor(const std::string& home, const std::string& args) {
    const std::string command = "HOME='" + home + "' '" MENDOR_PATH "' " + args + " </dev/null 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class MendorStart : public ::testing::Test {
    void SetUp() override {
        const char* inside = std::getenv("ZELVAN_SANDBOX");
        if (!inside || std::string(inside) != "1") GTEST_SKIP() << "runs only inside scripts/sandbox";
    }
};

// The bundle in the build folder has no update package: the (silent) runs end early, logged only,
// and the exit status is the outcome code (6: the application is not the one expected).
// As root the log goes to root's own home, whatever HOME says.
TEST_F(MendorStart, EveryRunAppendsItsLogAfterTheBanner) {
    testsupport::TempDir scratch;
    const std::string home = RootHome();
    std::filesystem::remove(home + kLog);
    ASSERT_EQ(RunMendor(scratch.path(), "-Silent -logLevel=error"), 6);
    ASSERT_EQ(RunMendor(scratch.path(), "-Silent"), 6);
    EXPECT_FALSE(std::filesystem::exists(scratch.path() + kLog));
    const std::string stars = "*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*";
    const std::string heading = "*=*=*=*=*=*=*=*=*=*= Zelvan Software Update *=*=*=*=*=*=*=*=*=*=";
    const std::vector<std::string> banner = {stars, heading, stars};
    const std::vector<std::string> log = LogMessages(home);
    std::size_t banners = 0;
    for (std::size_t i = 0; i + banner.size() <= log.size(); ++i) {
        if (std::equal(banner.begin(), banner.end(), log.begin() + static_cast<std::ptrdiff_t>(i))) ++banners;
    }
    EXPECT_EQ(banners, 2u);
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3), banner);
    EXPECT_EQ(log[3], "Mode of Execution: SILENT MODE");
    EXPECT_EQ(log.back(), "Exit code: 6");
}

// A link planted on the way to the log never carries root's writes elsewhere.
TEST_F(MendorStart, NoLogIsWrittenThroughALinkedFolder) {
    testsupport::TempDir elsewhere;
    const std::string library = RootHome() + "/Library";
    std::filesystem::remove_all(library);
    std::filesystem::create_directory_symlink(elsewhere.path(), library);
    EXPECT_EQ(RunMendor(elsewhere.path(), "-Silent"), 6);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

}  // namespace
