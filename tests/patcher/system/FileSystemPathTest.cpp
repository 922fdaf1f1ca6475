/*
 * Checks how FileSystemPath turns a UTF-8 string into a normalized absolute path, and how the
 * FileSystemUtils and FileSystemUtilsMac helpers act on real files in a temporary folder.
 * FileSystemUtils::ValidateUTF8FullPathString grades a string. In the cases here, every nonzero
 * grade goes with the constructor throwing std::runtime_error with one fixed message. Name, parent
 * and append work on the stored string. The file helpers are checked against dangling and
 * directory symlinks, and each test makes its own TempDir.
 */
#include "patcher/system/FileSystemPath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "patcher/system/FileSystemUtils.h"
#include "patcher/system/FileSystemUtilsMac.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::TempDir;

// Exact text of the exception the constructor throws for any rejected string, compared with
// EXPECT_STREQ.
constexpr const char* kInvalid = "Invalid path passed to FileSystemPath constructor.";

// Uses a single ASCII letter, so the byte length and the character count agree.
std::string Component(std::size_t bytes) {
    return std::string(bytes, 'c');
}

TEST(FileSystemPathTest, ConstructionValidatesAndStripsTrailingSlashes) {
    // validation is the expected grade. 0 means accepted, 2 goes with the over-long cases and 3
    // with the relative and empty ones. A 255-byte component passes and a 256-byte one fails
    // anywhere in the path. Six 200-byte components fail even though each one fits, because the
    // whole string is too long.
    const struct {
        std::string given;
        std::optional<std::string> expected;  // none: throws
        int validation;
    } cases[] = {
        {"/", "/", 0},
        {"/var/run/", "/var/run", 0},
        {"/var/run///", "/var/run", 0},
        {"//", "/", 0},
        {"/" + Component(255), "/" + Component(255), 0},
        {"/" + Component(255) + "/x", "/" + Component(255) + "/x", 0},
        {"/" + Component(256), std::nullopt, 2},
        {"/a/" + Component(256) + "/x", std::nullopt, 2},
        {"/" + Component(200) + "/" + Component(200) + "/" + Component(200) + "/" + Component(200) + "/" +
             Component(200) + "/" + Component(200),
         std::nullopt, 2},
        {"relative/path", std::nullopt, 3},
        {"", std::nullopt, 3},
    };
    for (const auto& c : cases) {
        // Only the first 40 characters go into the trace so the long cases stay readable.
        SCOPED_TRACE(c.given.substr(0, 40));
        EXPECT_EQ(FileSystemUtils::ValidateUTF8FullPathString(c.given), c.validation);
        // Accepted strings lose their trailing slashes, except that a string of only slashes keeps
        // one and becomes the root.
        if (c.expected) {
            EXPECT_EQ(FileSystemPath(c.given).AsUTF8String(), *c.expected);
            continue;
        }
        // A rejected string must throw runtime_error with the fixed message. Reaching ADD_FAILURE
        // means the constructor accepted it.
        try {
            FileSystemPath path(c.given);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), kInvalid);
        }
    }
}

TEST(FileSystemPathTest, NameParentAndAppendKeepOneSeparator) {
    const struct {
        const char* path;
        const char* name;
        const char* parent;
        const char* segment;
        const char* appended;
    } cases[] = {
        {"/", "/", "/", "/etc", "/etc"},
        {"/var", "var", "/", "run", "/var/run"},
        {"/var/run", "run", "/var", "//x.pid", "/var/run/x.pid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        FileSystemPath path(c.path);
        EXPECT_EQ(path.NameAsUTF8String(), c.name);
        EXPECT_EQ(path.Parent().AsUTF8String(), c.parent);
        path.AppendUTF8Segment(c.segment);
        EXPECT_EQ(path.AsUTF8String(), c.appended);
    }
    FileSystemPath path("/a");
    // An appended segment is held to the same 256-byte component limit as a constructed path.
    EXPECT_THROW(path.AppendUTF8Segment(Component(256)), std::runtime_error);
}

// A path whose string was moved out holds no path: asking it for a name or a parent must fail
// loudly, not answer "" or the root.
TEST(FileSystemPathTest, PathWithoutAStringHasNoNameAndNoParent) {
    FileSystemPath path("/var/run");
    // The moved-to path must hold the original text, while path is left with none.
    const FileSystemPath taken = std::move(path);
    ASSERT_EQ(taken.AsUTF8String(), "/var/run");
    // Returns the exception's text, or "no exception" so a call that wrongly succeeds shows up as
    // a mismatch.
    auto message = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "no exception";
    };
    EXPECT_EQ(message([&] { (void)path.NameAsUTF8String(); }), "Unable to get path base name.");
    EXPECT_EQ(message([&] { (void)path.Parent(); }), "Unable to get path parent.");
}

TEST(FileSystemPathTest, RelativeStringsResolveAgainstTheWorkingDirectory) {
    TempDir temp;
    // A default-constructed path takes the current working directory, so before keeps the
    // directory to restore at the end.
    const FileSystemPath before;
    ASSERT_TRUE(FileSystemUtils::SetWorkingDirectory(FileSystemPath(temp.path())));
    EXPECT_EQ(FileSystemPath().AsUTF8String(), temp.path());
    // Relative UTF-8 text is joined to the working directory. PathFromNative given an absolute
    // string keeps it unchanged.
    EXPECT_EQ(FileSystemPath::PathFromUTF8("a/b").AsUTF8String(), temp / "a/b");
    EXPECT_EQ(FileSystemPath::PathFromNative("/x").AsUTF8String(), "/x");
    // Restores the working directory so later tests in the same process resolve relative paths as
    // before.
    ASSERT_TRUE(FileSystemUtils::SetWorkingDirectory(before));
}

TEST(FileSystemUtilsTest, LoadFileContents) {
    TempDir temp;
    testsupport::WriteFile(temp / "empty", "");
    testsupport::WriteFile(temp / "data", std::string(100000, 'd'));
    // Starts non-empty, so loading the empty file must clear the vector rather than add to it.
    std::vector<char> bytes{'x'};
    EXPECT_TRUE(FileSystemUtils::LoadFileContents(FileSystemPath(temp / "empty"), bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(FileSystemUtils::LoadFileContents(FileSystemPath(temp / "data"), bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string(100000, 'd'));
    EXPECT_FALSE(FileSystemUtils::LoadFileContents(FileSystemPath(temp / "missing"), bytes));
}

TEST(FileSystemUtilsTest, LinksAreAnsweredForThemselves) {
    TempDir temp;
    // The link points to a name that does not exist, so Exists and IsSymlink succeed only if they
    // look at the link itself.
    const FileSystemPath dangling(temp / "dangling");
    ASSERT_TRUE(FileSystemUtilsMac::CreateSymlink(dangling, "nowhere"));
    EXPECT_TRUE(FileSystemUtils::Exists(dangling));
    bool answer = false;
    EXPECT_TRUE(FileSystemUtilsMac::IsSymlink(dangling, answer));
    EXPECT_TRUE(answer);
    std::string destination;
    EXPECT_TRUE(FileSystemUtilsMac::GetSymlinkDestination(dangling, destination));
    EXPECT_EQ(destination, "nowhere");
    mode_t mode = 0;
    // GetMode fails on the dangling link, which shows it looks past the link to a target that is
    // missing.
    EXPECT_FALSE(FileSystemUtilsMac::GetMode(dangling, mode));
    EXPECT_TRUE(FileSystemUtilsMac::IsMacAlias(dangling, answer));
    EXPECT_FALSE(answer);
    FileSystemPath target("/");
    // The alias lookup fails for a plain symlink; target starts at the root only so it holds a
    // valid value.
    EXPECT_FALSE(FileSystemUtilsMac::GetMacAliasTarget(dangling, target));
}

TEST(FileSystemUtilsTest, DeleteTreeRemovesLinksNeverTheirTargets) {
    TempDir temp;
    std::filesystem::create_directories(temp / "outside");
    testsupport::WriteFile(temp / "outside/keep", "keep");
    std::filesystem::create_directories(temp / "tree/sub");
    testsupport::WriteFile(temp / "tree/sub/file", "x");
    // One link sits inside the tree and one is itself the root of a deletion. Both must go as
    // links, and the file they lead to stays.
    std::filesystem::create_directory_symlink(temp / "outside", temp / "tree/sub/link");
    std::filesystem::create_directory_symlink(temp / "outside", temp / "linkToOutside");

    EXPECT_TRUE(FileSystemUtils::DeleteTree(FileSystemPath(temp / "tree")));
    EXPECT_FALSE(std::filesystem::exists(temp / "tree"));
    EXPECT_TRUE(FileSystemUtils::DeleteTree(FileSystemPath(temp / "linkToOutside")));
    EXPECT_EQ(testsupport::ReadFile(temp / "outside/keep"), "keep");
    // Deleting a tree that is already gone reports failure.
    EXPECT_FALSE(FileSystemUtils::DeleteTree(FileSystemPath(temp / "tree")));
}

TEST(FileSystemUtilsTest, CreateDirectoryPathSetsTheModeExactly) {
    TempDir temp;
    // A umask of 077 would strip the group and other bits, yet every level is expected at exactly
    // 0755, so the mode must be applied regardless of the mask. The old mask is put back right
    // after.
    const mode_t oldMask = umask(077);
    EXPECT_TRUE(FileSystemUtilsMac::CreateDirectoryPath(FileSystemPath(temp / "a/b/c"), 0755, true));
    umask(oldMask);
    for (const char* level : {"a", "a/b", "a/b/c"}) {
        mode_t mode = 0;
        ASSERT_TRUE(FileSystemUtilsMac::GetMode(FileSystemPath(temp / level), mode));
        EXPECT_EQ(mode, 0755u) << level;
    }
}

}  // namespace
