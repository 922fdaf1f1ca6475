/*
 * Tests opening a folder beneath a base without ever following a link on the way. The base itself
 * is taken as named, even when it is a link. A failed open reports Missing, Refused or Failed, and
 * stoppedAt gives the path up to the component where the walk stopped. A callback is asked before
 * each missing folder is created, and a refusal ends the open. An open folder is held by handle,
 * so swapping its path for a link afterwards does not redirect later files.
 */
#include "platform/foundation/ConfinedFolder.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>

#include "TempDir.h"

namespace fs = std::filesystem;
using platform::ConfinedFolder;
using testsupport::TempDir;
using Status = ConfinedFolder::Status;

namespace {

class ConfinedFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // inner-link points to "a" relatively, a link that stays beneath the base, and it is still
        // refused.
        fs::create_directories(base + "/a/b");
        fs::create_directories(outside);
        std::ofstream(base + "/file") << "x";
        fs::create_directory_symlink(outside, base + "/link");
        fs::create_directory_symlink("a", base + "/inner-link");
    }

    TempDir tmp;
    std::string base = tmp / "base";
    std::string outside = tmp / "outside";
};

TEST_F(ConfinedFolderTest, OpensOnlyRealFoldersBeneathTheBase) {
    const struct {
        const char* folder;  // relative to the base
        Status status;
        const char* stoppedAt;
    } cases[] = {
        {"", Status::Open, ""},
        {"/a/b", Status::Open, ""},
        {"/a//b/", Status::Open, ""},
        {"/a/missing/c", Status::Missing, "/a/missing"},
        {"/link/x", Status::Refused, "/link"},
        {"/inner-link/b", Status::Refused, "/inner-link"},
        {"/file/x", Status::Refused, "/file"},
        {"/a/../link", Status::Refused, "/a/.."},
        {"/a/./b", Status::Refused, "/a/."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        auto folder = ConfinedFolder::Open(base, base + c.folder);
        EXPECT_EQ(folder.status(), c.status);
        if (c.status != Status::Open) {
            EXPECT_EQ(folder.stoppedAt(), base + c.stoppedAt);
        }
    }
    EXPECT_EQ(ConfinedFolder::Open(base, outside).status(), Status::Refused);
    // base + "x/y" is a sibling whose name starts with the base's name, not a folder beneath it.
    EXPECT_EQ(ConfinedFolder::Open(base, base + "x/y").status(), Status::Refused);
    // The base itself is trusted as named, also through a link.
    EXPECT_TRUE(ConfinedFolder::Open(base + "/link", base + "/link").isOpen());
}

TEST_F(ConfinedFolderTest, CreatesMissingFoldersAfterAskingAndStopsWhenRefused) {
    std::vector<std::string> asked;
    auto folder = ConfinedFolder::Open(tmp / "new-base", tmp / "new-base/c/d", [&](const std::string& path) {
        asked.push_back(path);
        return true;
    });
    EXPECT_TRUE(folder.isOpen());
    EXPECT_TRUE(fs::is_directory(tmp / "new-base/c/d"));
    // The callback is asked for each folder that did not exist, from the new base downward, in the
    // order they are created.
    EXPECT_EQ(asked, (std::vector<std::string>{tmp / "new-base", tmp / "new-base/c", tmp / "new-base/c/d"}));

    auto refused = ConfinedFolder::Open(base, base + "/a/e", [](const std::string&) { return false; });
    // A callback that says no makes the open fail and leaves nothing created.
    EXPECT_EQ(refused.status(), Status::Failed);
    EXPECT_FALSE(fs::exists(base + "/a/e"));
    // A link on the way is never created through.
    EXPECT_EQ(ConfinedFolder::Open(base, base + "/link/e", [](const std::string&) { return true; }).status(),
              Status::Refused);
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(ConfinedFolderTest, AnOpenFolderIsReachedEvenAfterItsPathIsSwappedForALink) {
    auto folder = ConfinedFolder::Open(base, base + "/a/b");
    ASSERT_TRUE(folder.isOpen());
    fs::rename(base + "/a", base + "/moved");
    fs::create_directory_symlink(outside, base + "/a");

    // The write goes through the held folder into moved/b, not through the new link to outside.
    std::ofstream(folder.at("new.txt")) << "content";
    EXPECT_TRUE(fs::exists(base + "/moved/b/new.txt"));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_directory(folder.self()));
}

}  // namespace
