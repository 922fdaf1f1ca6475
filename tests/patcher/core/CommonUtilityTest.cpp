/*
 * Checks the patcher's shared helpers against tables of inputs and expected results. The helpers
 * covered are splitting and comparing dotted version strings, regex search, finding the .app
 * folder above a path, creating nested directories and reading free disk space. The regex search
 * reports a bad pattern as no match, but a search the matcher gives up on counts as a match.
 * Temporary directories and captured standard error let the tests see the files made and the lines
 * logged.
 */
#include "patcher/core/CommonUtility.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "StderrCapture.h"
#include "TempDir.h"

namespace {

TEST(DottedVersion, Splitting) {
    // Each part takes its leading integer and ignores what follows it ("10b1" gives 10), an empty
    // part between dots reads as 0, and values beyond 32 bits clamp to INT32_MAX or INT32_MIN.
    const std::pair<const char*, DottedVersion> cases[] = {
        {"1.2", {1, 2, 0, 0}},
        {"5.0.3.9.7", {5, 0, 3, 9}},
        {"1..2", {1, 0, 2, 0}},
        {"2.", {2, 0, 0, 0}},
        {"10b1.2", {10, 2, 0, 0}},
        {".5", {0, 0, 0, 0}},
        {" -3.+4", {-3, 4, 0, 0}},
        {"99999999999.1", {INT32_MAX, 1, 0, 0}},
        {"-99999999999", {INT32_MIN, 0, 0, 0}},
    };
    for (const auto& [text, want] : cases) {
        // Every slot starts at 9 so each case proves all four parts are written: "1.2" must clear
        // the last two to 0, and "5.0.3.9.7" shows a fifth part is dropped.
        DottedVersion parts{9, 9, 9, 9};
        EXPECT_TRUE(GetDotSeparatedVersion(text, parts)) << text;
        EXPECT_EQ(parts, want) << text;
    }
    DottedVersion parts{9, 9, 9, 9};
    // Empty text is the one refusal here, yet it still zeroes all four parts.
    EXPECT_FALSE(GetDotSeparatedVersion("", parts));
    EXPECT_EQ(parts, (DottedVersion{0, 0, 0, 0}));
}

TEST(DottedVersion, Comparing) {
    // Letter suffixes are ignored and missing parts count as 0, so "1.0A", "1.0a" and "1.0.0" are
    // all equal; parts compare as numbers, so "2" is below "10".
    struct Case {
        std::optional<std::string> a, b;
        int want;
    } cases[] = {
        {"1.0", "1.0.0", 0},    {"1.0", "1.0.1", -1},   {"2", "10", -1}, {"10", "2", 1},
        {"1.0A", "1.0a", 0},    {"1.0A", "1.0.0", 0},   {"", "1.0", 1},  {"1.0", "", 1},
        {std::nullopt, "3", 0}, {"3", std::nullopt, 1}, {"-1", "0", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DotSeparatedVersionCompare(c.a, c.b), c.want)
            << c.a.value_or("none") << " vs " << c.b.value_or("none");
        // The replace check must be true exactly where the plain comparison gives 0 or 1.
        EXPECT_EQ(DotSeparatedVersionCompareAllowsReplace(c.a, c.b), c.want >= 0);
    }
}

TEST(RegEx, MatchesAnywhereAndNeverThrows) {
    EXPECT_TRUE(IsStrEqualToRegEx("Photo Editor 2", "Editor"));
    EXPECT_TRUE(IsStrEqualToRegEx("Photo Editor 2", "^Photo.*\\d$"));
    // The search is case-sensitive: "editor" does not match "Editor".
    EXPECT_FALSE(IsStrEqualToRegEx("Photo Editor 2", "editor"));
    // An unclosed bracket is an invalid pattern, which must give false rather than throw.
    EXPECT_FALSE(IsStrEqualToRegEx("Photo [Editor", "[Editor"));
    EXPECT_FALSE(IsStrEqualToRegEx("a", "(?<"));
    EXPECT_FALSE(IsStrEqualToRegEx(nullptr, "a"));
    EXPECT_FALSE(IsStrEqualToRegEx("a", nullptr));
}

// A pattern the engine gives up on must not let an update go ahead while the application runs.
TEST(RegEx, APatternTheEngineGivesUpOnCountsAsMatching) {
    testsupport::StderrCapture log;
    const std::string name(4000, 'a');
    // 4000 letters against a nested alternation make the matcher give up; the result must still be
    // true, and the log must say it was counted as matching.
    EXPECT_TRUE(IsStrEqualToRegEx(name.c_str(), "X$|((a|aa)+Y)"));
    EXPECT_NE(log.text().find("counted as matching"), std::string::npos);
}

TEST(EnclosingApplication, SearchRules) {
    // The expected results show the search climbs at most four levels to a folder ending in .app
    // in any case, allows a trailing slash, and refuses a third dotted name on the way or
    // "Name.1.app".
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/Applications/Name.app/Contents/MacOS", "/Applications/Name.app"},
        {"/Applications/Name.app/Contents/MacOS/", "/Applications/Name.app"},
        {"/Applications/Name.APP", "/Applications/Name.APP"},
        {"/Applications/Name", std::nullopt},
        {"/Applications/Name.app/a/b/c/d", "/Applications/Name.app"},
        {"/Applications/Name.app/a/b/c/d/e", std::nullopt},                               // beyond four steps
        {"/Applications/Name.app/Contents/Plug.ins/X.bundle", "/Applications/Name.app"},  // two dotted names
        {"/Applications/Name.app/A.x/B.y/C.z", std::nullopt},                             // a third dotted name
        {"/Applications/Name.1.app/Contents", std::nullopt},
        {"/Users/me/Name.app/Contents", "/Users/me/Name.app"},
        {"/opt/x/y", std::nullopt},
        {"relative/Name.app/Contents", "relative/Name.app"},
        {"relative", std::nullopt},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(GetPathToAppGivenSubDirPath(path), want) << path;
}

TEST(CreateDirectory, CreatesEveryMissingLevel) {
    testsupport::TempDir dir;
    EXPECT_TRUE(CreateDirectoryAtPath(dir / "a/b/c"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
    // Creating a directory that already exists reports success too.
    EXPECT_TRUE(CreateDirectoryAtPath(dir / "a/b/c"));
}

TEST(CreateDirectory, AFileInTheWayFailsTheNextLevel) {
    testsupport::TempDir dir;
    std::ofstream(dir / "file") << "x";
    testsupport::StderrCapture capture;
    // The file stops the path at its first level below, so the failure names dir/file/sub and the
    // deeper level is never tried.
    EXPECT_FALSE(CreateDirectoryAtPath(dir / "file/sub/deeper"));
    EXPECT_EQ(capture.messages().back(), "Failed to create directory: " + (dir / "file/sub"));
}

TEST(FreeSpace, OfAnExistingAndAMissingPath) {
    EXPECT_GT(GetFreeDiskSpaceInBytes("/tmp"), 0u);
    // A path that cannot be queried gives 0 free bytes rather than an error.
    EXPECT_EQ(GetFreeDiskSpaceInBytes("/no/such/place"), 0u);
}

}  // namespace
