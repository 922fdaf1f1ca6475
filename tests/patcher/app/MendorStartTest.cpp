// Runs the built patcher as a user would and reads the log it leaves.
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
    const std::string command = "HOME='" + home + "' '" MENDOR_PATH "' " + args + " 2>/dev/null";
    return std::system(command.c_str());
}

TEST(MendorStart, EveryRunAppendsTheBanner) {
    testsupport::TempDir home;
    ASSERT_EQ(RunMendor(home.path(), "-Silent -logLevel=error"), 0);
    ASSERT_EQ(RunMendor(home.path(), ""), 0);
    const std::string stars = "*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*";
    const std::string heading = "*=*=*=*=*=*=*=*=*=*= Zelvan Software Update *=*=*=*=*=*=*=*=*=*=";
    const std::vector<std::string> banner = {stars, heading, stars};
    std::vector<std::string> twice = banner;
    twice.insert(twice.end(), banner.begin(), banner.end());
    EXPECT_EQ(LogMessages(home.path()), twice);
}

}  // namespace
