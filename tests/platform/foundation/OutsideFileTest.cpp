#include "platform/foundation/OutsideFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "platform/foundation/WholeFile.h"

namespace {

using testsupport::TempDir;

// Whatever a user may plant where root reads: only a regular file within the bound is read, and
// nothing makes the read wait (a FIFO without a writer would block a plain open for good).
TEST(OutsideFile, ReadsOnlyARegularFileWithinItsBound) {
    TempDir dir;
    ASSERT_TRUE(platform::WriteFileInPlace(dir / "key.pub", "twelve bytes"));
    ASSERT_EQ(::symlink((dir / "key.pub").c_str(), (dir / "link.pub").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo.pub").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir((dir / "folder.pub").c_str(), 0755), 0);
    struct Case {
        std::string path;
        std::size_t bound;
        std::optional<std::string> read;
    };
    const Case cases[] = {
        {dir / "key.pub", 12, "twelve bytes"},    {dir / "key.pub", 11, std::nullopt},
        {dir / "link.pub", 100, std::nullopt},    {dir / "fifo.pub", 100, std::nullopt},
        {dir / "folder.pub", 100, std::nullopt},  {"/dev/zero", 100, std::nullopt},
        {dir / "missing.pub", 100, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string whyNot;
        EXPECT_EQ(platform::ReadOutsideFile(c.path, c.bound, &whyNot), c.read) << c.path << " " << c.bound;
        EXPECT_EQ(whyNot.empty(), c.read.has_value()) << c.path;
    }
}

TEST(OutsideFile, OpensRelativeToAFolderAndReadsBlocking) {
    TempDir dir;
    ASSERT_TRUE(platform::WriteFileInPlace(dir / "notes.txt", "notes"));
    const platform::UniqueFd folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::optional<platform::OutsideFile> file = platform::OpenOutsideFile("notes.txt", 5, nullptr, folder.get());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status.st_size, 5);
    EXPECT_EQ(::fcntl(file->fd.get(), F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace
