#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/SafeOutput.h"
#include "host/Terminology.h"

namespace {

namespace fs = std::filesystem;

class SafeOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("safe-output-" + std::to_string(getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string Path(const std::string& name) { return (folder_ / name).string(); }
    void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string Get(const std::string& path) {
        std::stringstream content;
        content << std::ifstream(path, std::ios::binary).rdbuf();
        return content.str();
    }
    std::size_t Entries() {
        return std::size_t(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
    }
    fs::path folder_;
};

TEST_F(SafeOutputTest, TargetChangesOnlyOnCommitAndKeepsItsPermissions) {
    std::string target = Path("out.bmp");
    Put(target, "old");
    chmod(target.c_str(), 0640);
    {
        host::TemporaryOutput abandoned(target);
        ASSERT_FALSE(abandoned.error());
        Put(abandoned.path(), "half");
    }
    EXPECT_EQ(Get(target), "old");
    EXPECT_EQ(Entries(), 1u);

    host::TemporaryOutput output(target);
    Put(output.path(), "new");
    std::string error;
    ASSERT_TRUE(output.commit(&error)) << error;
    EXPECT_EQ(Get(target), "new");
    struct stat info {};
    stat(target.c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(), 1u);
}

TEST_F(SafeOutputTest, SameFileSeesThroughLinks) {
    std::string file = Path("a.png");
    Put(file, "x");
    Put(Path("b.png"), "x");
    fs::create_symlink(file, Path("soft.png"));
    fs::create_hard_link(file, Path("hard.png"));
    EXPECT_TRUE(host::SameFile(file, Path("soft.png")));
    EXPECT_TRUE(host::SameFile(file, Path("hard.png")));
    EXPECT_TRUE(host::SameFile(file, folder_.string() + "/./a.png"));
    EXPECT_FALSE(host::SameFile(file, Path("b.png")));
    EXPECT_FALSE(host::SameFile(file, Path("missing.png")));
}

TEST(Terminology, ParamsAreCheckedAgainstKeysTypesAndValues) {
    auto terms = host::ParseTerminology(
        "key BtDp enum \"depth\"\nvalue BD8 \"8 bits\"\nvalue BD24 \"24 bits\"\n"
        "key Cmpr boolean \"compress\"\nkey Levl integer \"level\"\n");
    ASSERT_EQ(terms.size(), 3u);
    EXPECT_EQ(terms[0].meaning, "depth");
    EXPECT_EQ(terms[0].values[1].meaning, "24 bits");
    struct Case {
        const char* param;
        const char* problem;  // null: accepted
    } cases[] = {
        {"BtDp=BD8", nullptr},
        {"Cmpr=true", nullptr},
        {"Levl=7", nullptr},
        {"BtDp=BD9", "unknown value BD9 for BtDp; valid values: BD8, BD24"},
        {"Size=1", "unknown key Size; valid keys: BtDp, Cmpr, Levl"},
        {"Cmpr=4", "Cmpr takes true or false"},
        {"BtDp=8", "BtDp takes a code: BD8, BD24"},
    };
    for (const auto& c : cases) {
        std::string error;
        auto entry = host::ParseParam(c.param, &error);
        ASSERT_TRUE(entry) << error;
        auto problem = host::CheckParam(terms, *entry);
        EXPECT_EQ(problem.value_or("accepted"), c.problem ? c.problem : "accepted") << c.param;
    }
}

}  // namespace
