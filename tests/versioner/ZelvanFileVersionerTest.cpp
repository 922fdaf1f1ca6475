// The plain interface: result codes, untouched outputs on failure, comparison rules and the
// checks that stop the process on programming errors.

#include <string>

#include <gtest/gtest.h>

#include "tests/versioner/VersionerFixture.h"
#include "versioner/VersionFactory.h"

namespace {

// Values the calls must overwrite on success and keep on failure. ZFV_TypeJSX is a real type, so a
// failure that reset the type to ZFV_TypeNone would show, and 42 is none of the comparison results
// -1, 0 or 1.
const ZFV_FileVersion kSentinelVersion = Version(7, 7, 7, 7);
constexpr ZFV_FileType kSentinelType = ZFV_TypeJSX;
constexpr std::int32_t kSentinelResult = 42;

// 2.0 against 1.9.9, so the first part alone decides the comparison.
const char* const kCMap = "begincmap\n/CMapVersion 2.0 def\n";
const char* const kOldCMap = "begincmap\n/CMapVersion 1.9.9 def\n";
const char* const kUnicodeMap = "##Zelvan File Version: 1.0\n";

using ZelvanFileVersionerTest = VersionerFixture;

// Files that cannot be opened, including a path through a regular file, give ZFV_FileNotFound;
// files that open but match no versioner, an empty one included, give ZFV_Error.
TEST_F(ZelvanFileVersionerTest, LookupFailuresLeaveOutputsUnchanged) {
    const struct {
        const char* what;
        std::string path;
        ZFV_Result result;
    } cases[] = {
        {"empty path", "", ZFV_FileNotFound},
        {"missing file", PathOf("missing.cmap"), ZFV_FileNotFound},
        {"path through a file", WriteFile("plain", "x") + "/inside.cmap", ZFV_FileNotFound},
        {"empty file", WriteFile("empty.cmap", ""), ZFV_Error},
        {"unrecognised file", WriteFile("notes.txt", "nothing to see here\n"), ZFV_Error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZFV_FileVersion version = kSentinelVersion;
        ZFV_FileType type = kSentinelType;
        EXPECT_EQ(ZFV_GetFileVersion(c.path.c_str(), &version, &type), c.result);
        EXPECT_EQ(version, kSentinelVersion);
        EXPECT_EQ(type, kSentinelType);
    }
}

// The sentinel's 7s in parts two and three must become 0, so all four parts are written even when
// the file names only two.
TEST_F(ZelvanFileVersionerTest, RecognisedFileOverwritesEveryPart) {
    ZFV_FileVersion version = kSentinelVersion;
    ZFV_FileType type = ZFV_TypeNone;
    ASSERT_EQ(ZFV_GetFileVersion(WriteFile("a.cmap", kCMap).c_str(), &version, &type), ZFV_Success);
    EXPECT_EQ(version, Version(2, 0, 0, 0));
    EXPECT_EQ(type, ZFV_TypeCMap);
}

// 1.2 against 1.10 gives -1 because parts compare as numbers, not text; the pair at both ends of
// the int32 range gives 1, a result that subtracting the parts could not produce without overflow.
TEST(ZFVCompareVersions, ComparesPartByPartAsSignedNumbers) {
    const struct {
        ZFV_FileVersion first, second;
        std::int32_t expected;
    } cases[] = {
        {Version(1, 2, 0, 0), Version(1, 2, 0, 0), 0},
        {Version(1, 2, 0, 0), Version(1, 10, 0, 0), -1},
        {Version(1, 10, 0, 0), Version(1, 2, 0, 0), 1},
        {Version(2, 0, 0, 0), Version(1, 99, 99, 99), 1},
        {Version(1, 2, 3, 4), Version(1, 2, 3, 5), -1},
        {Version(-2, 0, 0, 0), Version(0, 0, 0, 0), -1},
        {Version(INT32_MAX, 0, 0, 0), Version(INT32_MIN, 0, 0, 0), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first << " vs " << c.second);
        std::int32_t result = kSentinelResult;
        EXPECT_EQ(ZFV_CompareVersions(&c.first, &c.second, &result), ZFV_Success);
        EXPECT_EQ(result, c.expected);
    }
}

// -1 in any one of the four parts, on either side, marks the version as unset; -2 in the test
// above compares normally.
TEST(ZFVCompareVersions, UnsetPartIsRejectedWithResultUntouched) {
    const ZFV_FileVersion valid = Version(1, 0, 0, 0);
    for (int part = 0; part < 4; ++part) {
        SCOPED_TRACE(part);
        ZFV_FileVersion unset = valid;
        unset.parts[part] = -1;
        std::int32_t result = kSentinelResult;
        EXPECT_EQ(ZFV_CompareVersions(&unset, &valid, &result), ZFV_InvalidVersion);
        EXPECT_EQ(ZFV_CompareVersions(&valid, &unset, &result), ZFV_InvalidVersion);
        EXPECT_EQ(result, kSentinelResult);
    }
}

TEST_F(ZelvanFileVersionerTest, CompareFilesPassesLookupFailuresAndChecksKinds) {
    const std::string cmap = WriteFile("new.cmap", kCMap);
    const std::string oldCMap = WriteFile("old.cmap", kOldCMap);
    const std::string unicodeMap = WriteFile("map.txt", kUnicodeMap);
    const std::string unknown = WriteFile("notes.txt", "plain text");
    const struct {
        const char* what;
        std::string first, second;
        std::int32_t requireSameType;
        ZFV_Result result;
        std::int32_t comparison;
    } cases[] = {
        {"same kind, higher", cmap, oldCMap, 1, ZFV_Success, 1},
        {"same kind, lower", oldCMap, cmap, 1, ZFV_Success, -1},
        {"kinds differ, required", cmap, unicodeMap, 1, ZFV_TypeMismatch, kSentinelResult},
        {"kinds differ, not required", cmap, unicodeMap, 0, ZFV_Success, 1},
        {"second unrecognised", cmap, unknown, 0, ZFV_Error, kSentinelResult},
        {"first unrecognised", unknown, cmap, 0, ZFV_Error, kSentinelResult},
        {"second missing", cmap, PathOf("missing"), 0, ZFV_FileNotFound, kSentinelResult},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::int32_t comparison = kSentinelResult;
        EXPECT_EQ(ZFV_CompareFiles(c.first.c_str(), c.second.c_str(), c.requireSameType, &comparison), c.result);
        EXPECT_EQ(comparison, c.comparison);
    }
}

// Null pointers and an out-of-range part are programming errors: each call ends the process with a
// message naming the argument. The expected message is a regular expression, hence the escaped
// parentheses.
TEST(ZFVProgrammingErrors, EndTheProcessNamingTheMistake) {
    ZFV_FileVersion version;
    ZFV_FileType type = ZFV_TypeNone;
    std::int32_t result = 0;
    EXPECT_DEATH(ZFV_GetFileVersion(nullptr, &version, &type), "inUTF8Path");
    EXPECT_DEATH(ZFV_GetFileVersion("x", nullptr, &type), "outVersion");
    EXPECT_DEATH(ZFV_GetFileVersion("x", &version, nullptr), "outType");
    EXPECT_DEATH(ZFV_CompareVersions(nullptr, &version, &result), "inVersion1");
    EXPECT_DEATH(ZFV_CompareVersions(&version, nullptr, &result), "inVersion2");
    EXPECT_DEATH(ZFV_CompareVersions(&version, &version, nullptr), "outResult");
    // Parts are numbered 0 to 3, so 4 is the first invalid index.
    EXPECT_DEATH(zfv::Versioner<zfv::VersionerABC>::SetVersionPart(4, 1, version),
                 "Invalid part specified for SetVersionPart.  Valid range \\(0,3\\)");
}

}  // namespace
