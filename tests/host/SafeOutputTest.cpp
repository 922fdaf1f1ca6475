/*
 * Tests the host's safe file output and its parameter terminology. A TemporaryOutput gives a side
 * path for a target, and the target changes only when commit is called. Counting the folder's
 * entries shows that no temporary file is left behind, whether the output is abandoned or
 * committed. SameFile must see one file through symbolic links, hard links and paths spelled
 * differently. The terminology test parses a short text of keys, names and values, then resolves
 * parameters by code, name or value name, checking both the printed entry and the refusal
 * messages.
 */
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
    // Mode 0640 is set before any output, so the commit below must keep it on the new file.
    chmod(target.c_str(), 0640);
    {
        // This output goes out of scope without commit: the target still reads old, and the single
        // entry left shows the temporary was removed.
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
    // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits.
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
    // A path through /./ names the same file.
    EXPECT_TRUE(host::SameFile(file, folder_.string() + "/./a.png"));
    EXPECT_FALSE(host::SameFile(file, Path("b.png")));
    // A missing file counts as a different file.
    EXPECT_FALSE(host::SameFile(file, Path("missing.png")));
}

TEST(Terminology, ParamsAreReadByTypeAndCheckedAgainstKeysAndValues) {
    // A key line gives a code, a type and a quoted meaning, and an optional name line after it
    // gives the key's name. Value lines work the same way for the enumeration's values. The value
    // 1565 has no name line, so its name is empty.
    auto terms = host::ParseTerminology(
        "key BtDp enum \"depth\"\nname depth\nvalue BD8 \"8 bits\"\nname 8\nvalue 1565 \"16 bits, 1 alpha\"\n"
        "value BD24 \"24 bits\"\nname 24\n"
        "key Cmpr boolean \"compress\"\nkey Levl integer \"level\"\nname level\n");
    ASSERT_EQ(terms.size(), 3u);
    EXPECT_EQ(terms[0].meaning, "depth");
    EXPECT_EQ(terms[0].name, "depth");
    EXPECT_EQ(terms[0].values[2].meaning, "24 bits");
    EXPECT_EQ(terms[0].values[2].name, "24");
    EXPECT_EQ(terms[0].values[1].name, "");
    EXPECT_EQ(terms[2].name, "level");
    // Keys resolve by code or by name, and the name matches whatever its case (Depth finds depth).
    // Enumeration values resolve by code, even an all-digit one like 1565, or by value name, so 24
    // gives BD24. A value that is neither, such as 16, is refused with a message listing the codes
    // and names.
    struct Case {
        const char* param;
        const char* result;  // the entry as printed, or the problem
    } cases[] = {
        {"BtDp=BD8", "BtDp=BD8"},
        {"BtDp=1565", "BtDp=1565"},  // all digits, yet a code of the enumeration
        {"depth=24", "BtDp=BD24"},
        {"Depth=8", "BtDp=BD8"},
        {"BtDp=24", "BtDp=BD24"},
        {"Cmpr=true", "Cmpr=true"},
        {"Levl=7", "Levl=7"},
        {"level=-2", "Levl=-2"},
        {"BtDp=BD9", "unknown value BD9 for BtDp; valid values: BD8 (8), 1565, BD24 (24)"},
        {"BtDp=16", "unknown value 16 for BtDp; valid values: BD8 (8), 1565, BD24 (24)"},
        {"BtDp=ABCDE", "parameter \"BtDp=ABCDE\": BtDp takes a code of one to four characters"},
        {"Size=1", "unknown key Size; valid keys: BtDp (depth), Cmpr, Levl (level)"},
        {"Cmpr=4", "Cmpr takes true or false"},
        {"Levl=BD8", "Levl takes a number"},
    };
    for (const auto& c : cases) {
        std::string error;
        auto entry = host::ResolveParam(terms, c.param, &error);
        // The printed entry and the refusal text are compared with one string.
        EXPECT_EQ(entry ? host::FormatParam(*entry) : error, c.result) << c.param;
        // What is printed reads back as the same entry.
        if (entry) {
            // Printing, then resolving the printed text, must give the same entry back.
            EXPECT_EQ(host::ResolveParam(terms, host::FormatParam(*entry), &error), entry);
        }
    }
    // Without terminology, the command line's own reading.
    std::string error;
    // With an empty terminology, ResolveParam must give what ParseParam gives.
    EXPECT_EQ(host::ResolveParam({}, "Levl=12", &error), host::ParseParam("Levl=12", &error));
}

}  // namespace
