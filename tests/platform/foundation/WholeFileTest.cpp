/*
 * Checks ReadWholeFile's limit: a file of exactly the limit is read whole, one byte more gives
 * none with a reason, a missing file or a folder gives none, and an empty file reads as empty with
 * limit 0.
 */
#include "platform/foundation/WholeFile.h"

#include <gtest/gtest.h>

#include "TempDir.h"

namespace {

using testsupport::TempDir;

TEST(WholeFile, ReadsUpToTheLimitAndNoFurther) {
    TempDir dir;
    const std::string path = dir / "data";
    const std::string contents(200000, 'x');  // more than one read buffer
    ASSERT_TRUE(platform::WriteFileInPlace(path, contents));

    EXPECT_EQ(platform::ReadWholeFile(path, contents.size()), contents);
    std::string whyNot;
    EXPECT_EQ(platform::ReadWholeFile(path, contents.size() - 1, &whyNot), std::nullopt);
    EXPECT_FALSE(whyNot.empty());
    EXPECT_EQ(platform::ReadWholeFile(dir / "missing", 10), std::nullopt);
    EXPECT_EQ(platform::ReadWholeFile(dir.path(), 10), std::nullopt);

    ASSERT_TRUE(platform::WriteFileAtomically(path, ""));
    EXPECT_EQ(platform::ReadWholeFile(path, 0), "");
}

}  // namespace
