#include "patcher/target/DirTokenResolver.h"

#include <gtest/gtest.h>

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

}  // namespace
