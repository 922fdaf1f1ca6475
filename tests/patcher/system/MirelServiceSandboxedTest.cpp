// The patcher's installer-database access with the real library on the machine-wide database;
// runs only inside the throw-away machine view of scripts/sandbox.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "patcher/system/MirelService.h"

namespace {

// Joins the build's binary folder, the bundle path and the library's relative path from the
// header.
const std::string kLibrary = std::string(ZELVAN_BINARY_DIR) + "/bundles/Velmar.app/Contents/Resources/Mendor.app/" +
                             std::string(kMirelLibraryBundlePath);

class MirelServiceSandboxedTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* inside = std::getenv("ZELVAN_SANDBOX");
        // Skips unless the sandbox marks the environment, because SetUp deletes and rewrites the
        // machine-wide database folder.
        if (!inside || std::string(inside) != "1") GTEST_SKIP() << "runs only inside scripts/sandbox";
        // Removing the whole folder that holds the database gives every test an empty store.
        std::filesystem::remove_all(std::filesystem::path(kMirelDatabasePath).parent_path());
        // Registers one product record with known fields through the command-line tool. The single
        // quotes keep the shell from touching the braces in the id.
        const std::string command = std::string(MIREL_COMMAND) +
                                    " register '{A1B2-C3}' --name Editor --version 5.0.0.12 --dir /Applications"
                                    " --language ja_JP --korra-path /Applications/Editor.app/k.xml"
                                    " --installed 1650000000 --modified 1650000900";
        ASSERT_EQ(std::system(command.c_str()), 0);
        // Gives KorraConfigPath a different value in a second domain, so the two Korra queries can
        // be told apart.
        const std::string moved =
            std::string(MIREL_COMMAND) + " set '{A1B2-C3}' 4 KorraConfigPath /Volumes/A/Editor.app/k.xml";
        ASSERT_EQ(std::system(moved.c_str()), 0);
    }
    // Releasing after each test closes the session before the next SetUp replaces the database.
    void TearDown() override { ReleaseMirelService(); }
};

TEST_F(MirelServiceSandboxedTest, AnswersWhatTheInstallerRegisteredAndRecordsANewVersion) {
    InstantiateMirelService(kLibrary);
    const char* dir = nullptr;
    const char* language = nullptr;
    const char* korra = nullptr;
    const char* movedKorra = nullptr;
    char version[kMirelVersionBufferSize] = "";
    std::int32_t installed = 0, modified = 0;
    // Every getter must succeed before any value is checked, since a failed ASSERT ends the test.
    ASSERT_EQ(GetInstallDirFromMirel("{A1B2-C3}", &dir), kMirelNoError);
    ASSERT_EQ(GetInstallLanguageFromMirel("{A1B2-C3}", &language), kMirelNoError);
    ASSERT_EQ(GetKorraFilePathFromMirel("{A1B2-C3}", &korra), kMirelNoError);
    ASSERT_EQ(GetKorraFilePathFromMirelForKorraDomain("{A1B2-C3}", &movedKorra), kMirelNoError);
    ASSERT_EQ(GetVersionFromMirel("{A1B2-C3}", version), kMirelNoError);
    ASSERT_EQ(GetInstalledAndModifiedTimeStime("{A1B2-C3}", &installed, &modified), kMirelNoError);
    EXPECT_STREQ(dir, "/Applications");
    EXPECT_STREQ(language, "ja_JP");
    EXPECT_STREQ(korra, "/Applications/Editor.app/k.xml");
    EXPECT_STREQ(movedKorra, "/Volumes/A/Editor.app/k.xml");
    EXPECT_STREQ(version, "5.0.0.12");
    EXPECT_EQ(installed, 1650000000);
    EXPECT_EQ(modified, 1650000900);
    // An id that differs by one character finds no record.
    EXPECT_EQ(GetInstallDirFromMirel("{A1B2-C4}", &dir), kMirelRecordNotFoundError);
    EXPECT_STREQ(MirelService::ErrorString(kMirelRecordNotFoundError), "Mirel record not found error");

    // After the update the service is released and made again, so the new version is read through
    // a fresh session.
    ASSERT_EQ(UpdateVersionInMirel("{A1B2-C3}", "Editor", "5.1.0.3", "ja_JP"), kMirelNoError);
    ReleaseMirelService();
    InstantiateMirelService(kLibrary);
    ASSERT_EQ(GetVersionFromMirel("{A1B2-C3}", version), kMirelNoError);
    EXPECT_STREQ(version, "5.1.0.3");
    ASSERT_EQ(GetInstalledAndModifiedTimeStime("{A1B2-C3}", &installed, &modified), kMirelNoError);
    EXPECT_EQ(installed, 1650000000);
    // The installed time stays the same while the modified time moves forward with the update.
    EXPECT_GT(modified, 1650000900);
}

TEST_F(MirelServiceSandboxedTest, ADamagedDatabaseGivesNoAnswerAndStaysAsItWas) {
    const std::string garbage(2048, 'Z');
    // 2048 bytes that are not a database replace the file's contents.
    std::ofstream(kMirelDatabasePath, std::ios::binary | std::ios::trunc) << garbage;
    InstantiateMirelService(kLibrary);
    const char* dir = nullptr;
    // The query reports an invalid session and leaves dir null.
    EXPECT_EQ(GetInstallDirFromMirel("{A1B2-C3}", &dir), kMirelInvalidSessionError);
    EXPECT_EQ(dir, nullptr);
    ReleaseMirelService();
    std::ifstream in(kMirelDatabasePath, std::ios::binary);
    // The damaged file must come back byte for byte, so opening and closing the session wrote
    // nothing to it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
}

}  // namespace
