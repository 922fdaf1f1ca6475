// Runs the built patcher as a user would and reads the log it leaves.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"

namespace {

std::vector<std::string> LogMessages(const std::string& home) {
    std::ifstream in(home + "/Library/Logs/Zelvan/SoftwareUpdates/ZelvanSoftwareUpdate.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find("] ") + 2));
    return out;
}

int RunMendor(const std::string& home, const std::string& args) {
    const std::string command = "HOME='" + home + "' '" MENDOR_PATH "' " + args + " </dev/null 2>/dev/null";
    return std::system(command.c_str());
}

// Outside a machine view the installation is never found; the runs end early, logged only.
TEST(MendorStart, EveryRunAppendsItsLogAfterTheBanner) {
    testsupport::TempDir home;
    ASSERT_EQ(RunMendor(home.path(), "-logLevel=error"), 0);
    ASSERT_EQ(RunMendor(home.path(), ""), 0);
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
