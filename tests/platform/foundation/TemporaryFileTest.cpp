/*
 * Checks TemporaryFile, a file made beside the destination or at a named path in its folder, which
 * replaces the destination only on commit and is removed when dropped or when commit fails.
 * Durable and unsynced files behave alike here, and keepModeOfDestination keeps the existing 0640
 * rather than the 0600 given.
 */
#include "platform/foundation/TemporaryFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TempDir.h"

namespace fs = std::filesystem;
using platform::TemporaryFile;
using testsupport::TempDir;

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts the folder's entries; 1 means only the destination is left and no temporary file remains.
std::size_t Entries(const std::string& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(TemporaryFile, TheDestinationChangesOnlyOnACommitAndNothingIsLeftBehind) {
    TempDir dir;
    const std::string target = dir / "out";
    std::ofstream(target) << "old";
    ::chmod(target.c_str(), 0640);
    for (const TemporaryFile::Sync sync : {TemporaryFile::Sync::Durable, TemporaryFile::Sync::None}) {
        {
            // Dropped without commit: the destination still reads "old" and the half-written file
            // is gone.
            TemporaryFile abandoned = TemporaryFile::Beside(target, sync);
            ASSERT_TRUE(abandoned.ok());
            EXPECT_EQ(fs::path(abandoned.path()).parent_path(), fs::path(target).parent_path());
            EXPECT_TRUE(abandoned.write("half"));
        }
        EXPECT_EQ(Read(target), "old");
        EXPECT_EQ(Entries(dir.path()), 1u);
    }
    TemporaryFile file = TemporaryFile::Beside(target);
    ASSERT_TRUE(file.write("new") && file.keepModeOfDestination(0600));
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(Read(target), "new");
    struct stat info {};
    ::stat(target.c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(dir.path()), 1u);
}

TEST(TemporaryFile, AFailedCommitLeavesTheDestinationAndRemovesTheFile) {
    TempDir dir;
    fs::create_directories(dir / "folder/inside");
    {
        TemporaryFile file = TemporaryFile::Beside(dir / "folder");
        ASSERT_TRUE(file.write("x"));
        EXPECT_FALSE(file.commit());  // a folder is never replaced
        EXPECT_EQ(errno, EISDIR);
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder/inside"));
    EXPECT_EQ(Entries(dir.path()), 1u);
    // Beside fails at once when the destination's folder does not exist.
    EXPECT_FALSE(TemporaryFile::Beside(dir / "missing/out").ok());
}

TEST(TemporaryFile, ANamedFileReplacesALeftoverAndIsCommittedEvenAsALink) {
    TempDir dir;
    const std::string partial = dir / ".out.partial";
    fs::create_directories(partial + "/left");  // what an interrupted run left
    // Named first removes whatever occupies its path, here a folder with contents.
    TemporaryFile file = TemporaryFile::Named(partial, dir / "out");
    EXPECT_FALSE(fs::exists(partial));
    // commit renames whatever is at the path, a symlink included, so out becomes that link.
    fs::create_symlink("elsewhere", partial);
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(fs::read_symlink(dir / "out"), "elsewhere");
    EXPECT_EQ(Entries(dir.path()), 1u);
}

}  // namespace
