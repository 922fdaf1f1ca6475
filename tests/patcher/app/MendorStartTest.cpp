// Runs the built patcher as a user would and reads the log it leaves. These run only inside the
// throw-away machine view of scripts/sandbox.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "TempDir.h"

namespace {

std::vector<std::string> LogMessages(const std::string& home) {
    std::ifstream in(home + "/Library/Logs/Zelvan/SoftwareUpdates/ZelvanSoftwareUpdate.log");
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

// The bundle in the build folder has no update package: the runs end early, logged only, and
// the exit status is the outcome code (6: the application is not the one expected).
TEST_F(MendorStart, EveryRunAppendsItsLogAfterTheBanner) {
    testsupport::TempDir home;
    ASSERT_EQ(RunMendor(home.path(), "-logLevel=error"), 6);
    ASSERT_EQ(RunMendor(home.path(), ""), 6);
    const std::string stars = "*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*";
    const std::string heading = "*=*=*=*=*=*=*=*=*=*= Zelvan Software Update *=*=*=*=*=*=*=*=*=*=";
    const std::vector<std::string> banner = {stars, heading, stars};
    const std::vector<std::string> log = LogMessages(home.path());
    std::size_t banners = 0;
    for (std::size_t i = 0; i + banner.size() <= log.size(); ++i) {
        if (std::equal(banner.begin(), banner.end(), log.begin() + static_cast<std::ptrdiff_t>(i))) ++banners;
    }
    EXPECT_EQ(banners, 2u);
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3), banner);
    EXPECT_EQ(log[3], "Mode of Execution: FULL UI MODE");
}

}  // namespace
