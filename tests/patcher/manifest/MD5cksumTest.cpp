/*
 * Checks MD5cksum::getMD5cksumOfFile on files in a temporary folder, both the lowercase hex digest
 * it returns and the message it logs to stderr. Digest captures stderr around a single call, so
 * each case sees only its own log. Unreadable inputs must give nullopt and a matching log message.
 */
#include "patcher/manifest/MD5cksum.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "patcher/core/Environment.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

class MD5cksumTest : public ::testing::Test {
protected:
    // The log checks below rely on verbosity 3 being set before each call.
    void SetUp() override { SetENVverbosityLevel("3"); }

    // The digest and what was logged while computing it.
    std::pair<std::optional<std::string>, std::string> Digest(const std::optional<std::string>& path) {
        testing::internal::CaptureStderr();
        std::optional<std::string> digest = MD5cksum::getMD5cksumOfFile(path);
        return {digest, testing::internal::GetCapturedStderr()};
    }

    TempDir temp;
};

TEST_F(MD5cksumTest, DigestsAreLowercaseHexOfTheWholeContent) {
    WriteFile(temp / "empty", "");
    WriteFile(temp / "abc", "abc");
    WriteFile(temp / "million", std::string(1000000, 'a'));  // spans several read chunks
    // The link resolves to abc, so its digest must equal abc's: the file behind a link is read,
    // not the link itself.
    std::filesystem::create_symlink(temp / "abc", temp / "link");
    const struct {
        const char* name;
        const char* digest;
    } cases[] = {
        {"empty", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"million", "7707d6ae4e027c70eea2a935c2296f21"},
        {"link", "900150983cd24fb0d6963f7d28e17f72"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [digest, log] = Digest(temp / c.name);
        EXPECT_EQ(digest, c.digest);
        // The logged line names the path exactly as passed, together with the same digest.
        EXPECT_NE(log.find("Checksum of file : " + (temp / c.name) + " is : " + c.digest), std::string::npos) << log;
    }
}

TEST_F(MD5cksumTest, NoDigestForWhatCannotBeRead) {
    std::filesystem::create_directory(temp / "folder");
    // A dangling link gets the same missing-file message as an absent path. A folder exists but
    // cannot be digested, so it fails later with its own message.
    std::filesystem::create_symlink(temp / "nowhere", temp / "dangling");
    const struct {
        std::optional<std::string> path;
        const char* logged;
    } cases[] = {
        {std::nullopt, "File path should not be null"},
        {temp / "missing", "File does not exist"},
        {temp / "dangling", "File does not exist"},
        {temp / "folder", "Failed to get file check sum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        const auto [digest, log] = Digest(c.path);
        EXPECT_EQ(digest, std::nullopt);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

}  // namespace
