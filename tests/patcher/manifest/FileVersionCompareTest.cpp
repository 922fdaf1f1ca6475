/*
 * Checks FileVersionCompareAllowsReplace against files the fixture writes: cmap files with a
 * /CMapVersion line and a text file with a file-version header. Only a new file whose version is
 * lower than an installed file of the same kind is refused. A differing kind, or an unrecognised,
 * missing or absent file on either side, lets the replacement go ahead.
 */
#include "patcher/manifest/FileVersionCompare.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/versioner/VersionerFixture.h"

namespace {

using FileVersionCompareTest = VersionerFixture;

// A new file may replace the installed one unless both are of one kind and the new one is older.
TEST_F(FileVersionCompareTest, AllowsReplaceUnlessNewIsLower) {
    const std::string cmap1 = WriteFile("v1.cmap", "begincmap\n/CMapVersion 1.0 def\n");
    const std::string cmap2 = WriteFile("v2.cmap", "begincmap\n/CMapVersion 1.10 def\n");
    const std::string cmap2Again = WriteFile("v2b.cmap", "begincmap\n/CMapVersion 1.10.0.0 def\n");
    const std::string map3 = WriteFile("v3.txt", "##Zelvan File Version: 3.0\n");
    const std::string unknown = WriteFile("plain.txt", "no version here\n");
    const std::string missing = PathOf("missing.cmap");
    const struct {
        const char* what;
        std::optional<std::string> newFile, installedFile;
        bool allowed;
    } cases[] = {
        {"new higher", cmap2, cmap1, true},         {"new lower", cmap1, cmap2, false},
        {"same version", cmap2Again, cmap2, true},  {"kinds differ, new lower", cmap1, map3, true},
        {"new unrecognised", unknown, cmap2, true}, {"installed unrecognised", cmap1, unknown, true},
        {"new missing", missing, cmap2, true},      {"installed missing", cmap1, missing, true},
        {"new absent", std::nullopt, cmap2, true},  {"installed absent", cmap1, std::nullopt, true},
    };
    for (const auto& c : cases) {
        // The trace names the failing case, since one EXPECT covers them all.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FileVersionCompareAllowsReplace(c.newFile, c.installedFile), c.allowed);
    }
}

}  // namespace
