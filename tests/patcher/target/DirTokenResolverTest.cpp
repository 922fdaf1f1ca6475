#include "patcher/target/DirTokenResolver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

#include "TempDir.h"
#include "patcher/core/CommonUtility.h"

namespace {

struct Case {
    const char* path;
    std::optional<std::string> appPath;
    const char* expected;
};

TEST(DirTokenResolver, ExpandsOnlyALeadingCaseSensitiveToken) {
    const Case cases[] = {
        {"[INSTALLDIR]/Contents/x", "/Applications/App Folder", "/Applications/App Folder/Contents/x"},
        {"[INSTALLDIR]/Contents/x", std::nullopt, "[INSTALLDIR]/Contents/x"},
        {"[ZelvanCommon]/Fonts", std::nullopt, "/Library/Application Support/Zelvan/Fonts"},
        {"[ZelvanProgramFiles]/A.app", std::nullopt, "/Applications/A.app"},
        {"[ProgramFiles]/A.app", std::nullopt, "/Applications/A.app"},
        {"[Utilities]/T.app", std::nullopt, "/Applications/Utilities/T.app"},
        {"[Common]/x", std::nullopt, "/Library/Application Support/x"},
        {"[SharedApplicationData]/x", std::nullopt, "/Library/Application Support/x"},
        {"[SharedDocuments]/x", std::nullopt, "/Users/Shared/x"},
        {"[Library]/Fonts/x", std::nullopt, "/Library/Fonts/x"},
        {"[FontsFolder]/x.otf", std::nullopt, "/Library/Fonts/x.otf"},
        {"[ScriptingAdditions]/x", std::nullopt, "/Library/ScriptingAdditions/x"},
        {"[library]/Fonts/x", std::nullopt, "[library]/Fonts/x"},
        {"/opt/[Library]/x", std::nullopt, "/opt/[Library]/x"},
        {"[Library]/a/[Library]", std::nullopt, "/Library/a/[Library]"},
        {"[INSTALLDIR]/[INSTALLDIR]", "/A", "/A/[INSTALLDIR]"},
        {"plain/path", "/A", "plain/path"},
    };
    DirTokenResolver resolver;
    for (const Case& c : cases) {
        EXPECT_EQ(resolver.expandDirectoryTokenForPath(c.path, c.appPath), c.expected) << c.path;
    }
}

TEST(DirTokenResolver, UserPreferencesFollowTheConsoleUser) {
    DirTokenResolver resolver;
    const std::string expanded = resolver.expandDirectoryTokenForPath("[UserPreferences]/p.plist", std::nullopt);
    if (auto user = GetUserName()) {
        EXPECT_EQ(expanded, "/Users/" + *user + "/Library/Preferences/p.plist");
    } else {
        EXPECT_EQ(expanded, "[UserPreferences]/p.plist");
    }
}

// A token's folder that a user owns (her preferences, an application she may change) is reached
// from the deepest folder above it that only root can change, so a link she makes of it, or of
// a folder on the way, is met by the walk that refuses links instead of being followed.
TEST(DirTokenResolver, AUserOwnedTokenFolderIsReachedFromAFolderOnlyRootCanChange) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders away";
    testsupport::TempDir tmp;
    const std::string home = tmp / "Users/someone", app = home + "/Library/Preferences";
    std::filesystem::create_directories(app);
    ::chmod((tmp / "Users").c_str(), 0755);
    for (const std::string& folder : {home, home + "/Library", app})
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    DirTokenResolver resolver;
    auto confined = resolver.confinedPath("[INSTALLDIR]/p.plist", app);
    ASSERT_TRUE(confined);
    EXPECT_EQ(confined->base, tmp / "Users");
    EXPECT_EQ(confined->path, app + "/p.plist");
    EXPECT_EQ(resolver.rootOf(app + "/p.plist", app), tmp / "Users");
    // A folder of root's that others cannot write to is trusted as it is.
    ASSERT_EQ(::chown(app.c_str(), 0, 0), 0);
    ::chmod(app.c_str(), 0755);
    EXPECT_EQ(resolver.confinedPath("[INSTALLDIR]/p.plist", app)->base, app);
}

}  // namespace
