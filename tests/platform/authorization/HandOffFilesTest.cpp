/*
 * Tests the files used to hand an authorization token and a return value from one process to
 * another. Every test needs root. The token sits in a 0700 folder as a 0600 file owned by the
 * given user. It is deleted once read and refused whenever it could have been planted. The return
 * value lives in a 0755 folder as a 0644 file. Writing it again replaces the file, and links
 * planted at the file or folder are replaced instead of being followed. A return folder others may
 * write to is neither written nor read.
 */
#include "platform/authorization/HandOffFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/TestSupport.h"

namespace platform {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Not root, so files chowned to this uid belong to another user.
constexpr uid_t kOtherUser = 1234;

// A fixed pattern whose neighbouring bytes differ by 7, so a round trip shows every byte kept in
// its place.
AuthorizationExternalForm SampleToken() {
    AuthorizationExternalForm form;
    for (std::size_t i = 0; i < form.bytes.size(); ++i) form.bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return form;
}

// Uses lstat, so a link gives its own mode. Only the permission bits are kept. If lstat fails, the
// zeroed struct makes the result 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

class HandOffFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
    }
    TempDir temp;
    const std::string tokenFolder = temp / "auth";
    const std::string tokenFile = tokenFolder + "/authTokenData";
    const std::string returnFolder = temp / "ZelvanLumo";
    const std::string returnFile = returnFolder + "/retVal";
};

TEST_F(HandOffFilesTest, TokenIsWrittenPrivatelyOnceAndReadOnce) {
    // The last argument is the uid the token is written for; 0 is root itself.
    ASSERT_EQ(WriteAuthToken(SampleToken(), tokenFolder, 0), HandOffStatus::Done);
    EXPECT_EQ(ModeOf(tokenFolder), 0700u);
    EXPECT_EQ(ModeOf(tokenFile), 0600u);
    EXPECT_EQ(WriteAuthToken(AuthorizationExternalForm{}, tokenFolder, 0), HandOffStatus::Failed);

    AuthorizationExternalForm read;
    ASSERT_EQ(ReadAuthToken(tokenFolder, 0, read), HandOffStatus::Done);
    EXPECT_EQ(read.bytes, SampleToken().bytes);
    // Reading deletes the file, so a second read finds nothing.
    EXPECT_EQ(access(tokenFile.c_str(), F_OK), -1);
    EXPECT_EQ(ReadAuthToken(tokenFolder, 0, read), HandOffStatus::Missing);
}

TEST_F(HandOffFilesTest, RootWritesTheTokenOnBehalfOfTheInvokingUser) {
    ASSERT_EQ(WriteAuthToken(SampleToken(), tokenFolder, kOtherUser), HandOffStatus::Done);
    struct stat st {};
    ASSERT_EQ(stat(tokenFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOtherUser);
    AuthorizationExternalForm read;
    // The file belongs to kOtherUser, so root reading it as owner 0 is refused, and the read
    // succeeds only when that user is expected.
    EXPECT_EQ(ReadAuthToken(tokenFolder, 0, read), HandOffStatus::Refused);
    EXPECT_EQ(ReadAuthToken(tokenFolder, kOtherUser, read), HandOffStatus::Done);
}

TEST_F(HandOffFilesTest, TokenThatCouldHaveBeenPlantedIsRefused) {
    const std::string elsewhere = temp / "elsewhere";
    const struct Case {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"file is a link",
         [&] {
             rename(tokenFile.c_str(), elsewhere.c_str());
             symlink(elsewhere.c_str(), tokenFile.c_str());
         }},
        {"file open to others", [&] { chmod(tokenFile.c_str(), 0644); }},
        {"file of another user", [&] { chown(tokenFile.c_str(), kOtherUser, 0); }},
        {"folder open to others", [&] { chmod(tokenFolder.c_str(), 0755); }},
        {"folder of another user", [&] { chown(tokenFolder.c_str(), kOtherUser, 0); }},
        {"folder is a link",
         [&] {
             rename(tokenFolder.c_str(), (temp / "real").c_str());
             symlink((temp / "real").c_str(), tokenFolder.c_str());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty temporary folder and a freshly written token, so only
        // that case's tampering is seen.
        std::filesystem::remove_all(temp.path());
        std::filesystem::create_directory(temp.path());
        ASSERT_EQ(WriteAuthToken(SampleToken(), tokenFolder, 0), HandOffStatus::Done);
        c.plant();
        AuthorizationExternalForm read;
        EXPECT_EQ(ReadAuthToken(tokenFolder, 0, read), HandOffStatus::Refused);
    }
}

TEST_F(HandOffFilesTest, ReturnValueWrittenTwiceLeavesTheLast) {
    ASSERT_EQ(WriteReturnValue(9, returnFolder), HandOffStatus::Done);
    ASSERT_EQ(WriteReturnValue(10, returnFolder), HandOffStatus::Done);
    EXPECT_EQ(ReadFile(returnFile), "10");
    EXPECT_EQ(ReadReturnValue(returnFolder), 10);
    EXPECT_EQ(ModeOf(returnFolder), 0755u);
    EXPECT_EQ(ModeOf(returnFile), 0644u);
    // The folder holds exactly one entry after two writes: no second file is left beside retVal.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(returnFolder), {}), 1);
}

TEST_F(HandOffFilesTest, LinksPlantedAtTheReturnValueAreReplacedNotFollowed) {
    const std::string victim = temp / "victim";
    const std::string victimFolder = temp / "victimFolder";
    WriteFile(victim, "keep");
    std::filesystem::create_directory(returnFolder);
    // retVal is planted as a link to victim. The write must replace the link, leaving victim's
    // "keep" untouched.
    symlink(victim.c_str(), returnFile.c_str());
    ASSERT_EQ(WriteReturnValue(0, returnFolder), HandOffStatus::Done);
    EXPECT_EQ(ReadFile(victim), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(returnFile));

    std::filesystem::remove_all(returnFolder);
    std::filesystem::create_directory(victimFolder);
    // This time the return folder itself is a link. The write must put a real folder in its place
    // and leave victimFolder empty.
    symlink(victimFolder.c_str(), returnFolder.c_str());
    ASSERT_EQ(WriteReturnValue(3, returnFolder), HandOffStatus::Done);
    EXPECT_FALSE(std::filesystem::is_symlink(returnFolder));
    EXPECT_TRUE(std::filesystem::is_empty(victimFolder));
    EXPECT_EQ(ReadReturnValue(returnFolder), 3);
}

TEST_F(HandOffFilesTest, UntrustedReturnFolderOrFileIsNeitherWrittenNorRead) {
    std::filesystem::create_directory(returnFolder);
    // A folder others may write to makes both the write and the read refuse. After 0755 the read
    // works, until the file's owner or a link in its place makes it refuse again.
    chmod(returnFolder.c_str(), 0777);
    EXPECT_EQ(WriteReturnValue(9, returnFolder), HandOffStatus::Refused);
    EXPECT_TRUE(std::filesystem::is_empty(returnFolder));
    WriteFile(returnFile, "9");
    EXPECT_EQ(ReadReturnValue(returnFolder), std::nullopt);

    chmod(returnFolder.c_str(), 0755);
    EXPECT_EQ(ReadReturnValue(returnFolder), 9);
    chown(returnFile.c_str(), kOtherUser, 0);
    EXPECT_EQ(ReadReturnValue(returnFolder), std::nullopt);
    std::filesystem::remove(returnFile);
    symlink((temp / "elsewhere").c_str(), returnFile.c_str());
    WriteFile(temp / "elsewhere", "9");
    EXPECT_EQ(ReadReturnValue(returnFolder), std::nullopt);
}

}  // namespace
}  // namespace platform
