/*
 * Tests the rules that keep a folder beneath a base. ConfinedRelativePath and ConfinedComponents
 * judge the text alone: empty and "." components drop out, while "..", and any absolute path, are
 * refused. OpenBeneath, in one call, and WalkBeneath, step by step, start from a base descriptor.
 * They must agree on the folder and on the errno for a missing component, a link or a file.
 * ConfinedFolder turns those results into Open, Missing or Refused, and adds creation after asking
 * and a handle that survives a swap of its path.
 */
#include "platform/foundation/ConfinedFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/foundation/Confinement.h"

#include "TempDir.h"

namespace fs = std::filesystem;
using platform::ConfinedFolder;
using testsupport::TempDir;
using Status = ConfinedFolder::Status;

namespace {

class ConfinedFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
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

TEST(Confinement, TheRuleIsReadFromTheText) {
    const struct {
        const char* path;
        std::optional<std::string> relative;  // none: refused
    } cases[] = {
        {"", ""},
        {".", ""},
        {"./a", "a"},
        {"a//b/", "a/b"},
        {"a/./b/.", "a/b"},
        {"...", "..."},
        {"a/..b/b..", "a/..b/b.."},
        {"..", std::nullopt},
        {"a/..", std::nullopt},
        {"a/../a", std::nullopt},  // even where it would come back beneath
        {"./../x", std::nullopt},
        {"/a", std::nullopt},
        {"/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::ConfinedRelativePath(c.path), c.relative);
    }
}

// Every way in to a folder beneath the base, through the one-call open, the walk alone, and
// ConfinedFolder over them.
TEST_F(ConfinedFolderTest, OpensOnlyRealFoldersBeneathTheBase) {
    // Links in the middle and at the end of the path, in addition to the one directly under the
    // base.
    fs::create_directory_symlink(outside, base + "/a/link");
    fs::create_directory_symlink(outside, base + "/a/b/link");
    std::ofstream(base + "/a/b/file") << "x";
    const struct {
        const char* folder;  // relative to the base
        // -1 means the text was refused, so no walk is tried and stoppedAt is the whole given
        // path.
        int error;           // of the walk, 0 when open
        Status status;
        const char* stoppedAt;
    } cases[] = {
        {"", 0, Status::Open, ""},
        {"/a/b", 0, Status::Open, ""},
        {"/a//b/", 0, Status::Open, ""},
        {"/./a/./b/.", 0, Status::Open, ""},
        {"/a/missing/c", ENOENT, Status::Missing, "/a/missing"},
        {"/missing", ENOENT, Status::Missing, "/missing"},
        {"/link", ELOOP, Status::Refused, "/link"},                // a link first,
        {"/a/link/x", ELOOP, Status::Refused, "/a/link"},          // on the way,
        {"/a/b/link", ELOOP, Status::Refused, "/a/b/link"},        // last,
        {"/inner-link/b", ELOOP, Status::Refused, "/inner-link"},  // even one that stays beneath
        {"/file/x", ENOTDIR, Status::Refused, "/file"},
        {"/a/b/file", ENOTDIR, Status::Refused, "/a/b/file"},
        {"/a/../a", -1, Status::Refused, "/a/../a"},  // refused on the text, nothing opened
        {"/a/..", -1, Status::Refused, "/a/.."},
    };
    // O_PATH gives a descriptor used only as the starting point of the walks, never for reading.
    const platform::UniqueFd baseFd(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(baseFd);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string path = base + c.folder;
        auto folder = ConfinedFolder::Open(base, path);
        EXPECT_EQ(folder.status(), c.status);
        EXPECT_EQ(folder.stoppedAt(), c.status == Status::Open ? "" : base + c.stoppedAt);
        if (c.status == Status::Open) {
            EXPECT_TRUE(fs::equivalent(folder.self(), path));
        }

        // Drops the leading slash, since components are relative to the base; the empty case stays
        // empty.
        const auto components = platform::ConfinedComponents(std::string(c.folder).substr(c.folder[0] ? 1 : 0));
        ASSERT_EQ(components.has_value(), c.error >= 0);
        if (!components) continue;
        // The one-call open and the step-by-step walk must report the same error and the same
        // folder.
        for (const auto& walk :
             {platform::OpenBeneath(baseFd.get(), *components), platform::WalkBeneath(baseFd.get(), *components)}) {
            EXPECT_EQ(walk.error, c.error);
            EXPECT_EQ(walk.folder.valid(), c.error == 0);
            if (c.error == 0) {
                // /proc/self/fd/N resolves to the folder the descriptor holds, so it can be
                // compared with the expected path.
                EXPECT_TRUE(fs::equivalent("/proc/self/fd/" + std::to_string(walk.folder.get()), path));
            }
        }
    }
    EXPECT_EQ(ConfinedFolder::Open(base, outside).status(), Status::Refused);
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
    EXPECT_EQ(asked, (std::vector<std::string>{tmp / "new-base", tmp / "new-base/c", tmp / "new-base/c/d"}));

    // A refusing callback ends in Failed and creates nothing.
    auto refused = ConfinedFolder::Open(base, base + "/a/e", [](const std::string&) { return false; });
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

    // The held handle reaches the moved folder; the link planted at "a" is never followed.
    std::ofstream(folder.at("new.txt")) << "content";
    EXPECT_TRUE(fs::exists(base + "/moved/b/new.txt"));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_directory(folder.self()));
}

}  // namespace
