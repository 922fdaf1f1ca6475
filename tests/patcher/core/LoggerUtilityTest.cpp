/*
 * Checks the logging helpers: fixed-width separators and centred headings, level filtering of
 * messages as seen on captured stderr, and StartLogging. StartLogging creates the log's folders
 * and appends across runs. It rotates a log at its size cap into numbered files. It refuses a path
 * that is, or passes through, a symbolic link.
 */
#include "patcher/core/LoggerUtility.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/foundation/Log.h"

#include "StderrCapture.h"
#include "TempDir.h"

namespace {

using testsupport::StderrCapture;
using testsupport::TempDir;

// Reads the whole file into a string; a path that cannot be opened gives an empty string, since
// inserting an unopened buffer copies nothing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(Logging, SeparatorsAreSixtyFiveCharacters) {
    // All four separator types, 0 to 3, have the same width.
    for (int type = 0; type < 4; ++type) EXPECT_EQ(GetSeparatorStringGivenType(type).size(), 65u);
    EXPECT_EQ(GetSeparatorStringGivenType(0).front(), '*');
    EXPECT_EQ(GetSeparatorStringGivenType(0).back(), '*');
}

TEST(Logging, HeadingCentring) {
    EXPECT_EQ(CenteredHeading(0, "Zelvan Software Update"),
              "*=*=*=*=*=*=*=*=*=*= Zelvan Software Update *=*=*=*=*=*=*=*=*=*=");
    // Each centred result here is 64 characters wide. For type 2, a 60-character title plus its
    // two spaces leaves one filler character per side. With 61 characters there would be less than
    // one per side, so the text comes back bare.
    EXPECT_EQ(CenteredHeading(2, std::string(60, 'x')), "- " + std::string(60, 'x') + " -");
    EXPECT_EQ(CenteredHeading(2, std::string(61, 'x')), std::string(61, 'x'));
    EXPECT_EQ(CenteredHeading(1, "File 3 information"),
              "====================== File 3 information ======================");
}

TEST(Logging, VerbosityFiltersOnlyLevelledMessages) {
    StderrCapture capture;
    // At "error" only the level-0 levelled call gets through; the separator and the heading are
    // not filtered by level, as the expected list shows.
    SetENVverbosityLevel("error");
    NSLevelledLog(0, "error %d", 0);
    NSLevelledLog(1, "warning");
    NSLevelledLog(3, "debug");
    NSLevelledLog(0, "%@", "");  // formats to nothing: no entry
    NSFormatLog(3);
    NSFormatLogWithHeading(2, "Stopping Service: %d", 1);
    SetENVverbosityLevel("debug");
    // With "%@" the argument is written as given, so its own % sequences are not formatted again.
    NSLevelledLog(3, "%@", "100% verbatim %d");
    NSFormatLogWithHeading(3, "%@", "50% %s");
    const std::vector<std::string> want = {
        "error 0",
        std::string(GetSeparatorStringGivenType(3)),
        "---------------------- Stopping Service: 1 ----------------------",
        "100% verbatim %d",
        "............................ 50% %s ............................",
    };
    EXPECT_EQ(capture.messages(), want);
}

TEST(Logging, StartLoggingCreatesTheFolderAndAppendsAcrossRuns) {
    TempDir home;
    // None of the folders on this path exist yet inside the temporary home.
    const std::string log = home / "Library/Logs/Zelvan/SoftwareUpdates/ZelvanSoftwareUpdate.log";
    for (const char* run : {"first run", "second run"}) {
        StderrCapture restoreAfterwards;
        // Each run gets its own capture, which ends before the next run starts.
        ASSERT_TRUE(StartLogging(log));
        platform::Log(run);
    }
    const std::string text = ReadFile(log);
    // Both texts in one file, in run order, show that the second run appended rather than
    // truncating.
    EXPECT_LT(text.find("first run"), text.find("second run"));
    EXPECT_NE(text.find("second run"), std::string::npos);
}

// Past the size cap a run starts a new file; older runs move to numbered files, the oldest
// beyond the kept few is dropped, and a log under the cap is appended to.
TEST(Logging, StartLoggingRotatesALogPastItsCap) {
    TempDir dir;
    const std::string log = dir / "run.log";
    // A log of exactly kLogRotateBytes already counts as past the cap, so the next start rotates
    // it.
    const std::string full(kLogRotateBytes, 'x');
    std::ofstream(log) << full;
    // Every kept slot is filled, so rotation has to drop the oldest one.
    for (int i = 1; i <= kKeptLogFiles; ++i) std::ofstream(log + "." + std::to_string(i)) << "older " << i;
    {
        StderrCapture restoreAfterwards;
        ASSERT_TRUE(StartLogging(log));
        platform::Log("new run");
    }
    EXPECT_NE(ReadFile(log).find("new run"), std::string::npos);
    // The fresh log holds just this run, far below the rotated size.
    EXPECT_LT(ReadFile(log).size(), 200u);
    // Each numbered file moves up by one: .1 now holds the old log and .i holds what .(i-1) held.
    EXPECT_EQ(ReadFile(log + ".1"), full);
    for (int i = 2; i <= kKeptLogFiles; ++i)
        EXPECT_EQ(ReadFile(log + "." + std::to_string(i)), "older " + std::to_string(i - 1));
    // What was in the last kept slot is gone rather than moved to a further number.
    EXPECT_FALSE(std::filesystem::exists(log + "." + std::to_string(kKeptLogFiles + 1)));
    {
        StderrCapture restoreAfterwards;
        // Under the cap this start appends and rotates nothing, so .1 is unchanged.
        ASSERT_TRUE(StartLogging(log));
        platform::Log("next run");
    }
    EXPECT_NE(ReadFile(log).find("new run"), std::string::npos);
    EXPECT_NE(ReadFile(log).find("next run"), std::string::npos);
    EXPECT_EQ(ReadFile(log + ".1"), full);
}

TEST(Logging, StartLoggingRefusesALinkAtTheLogPath) {
    TempDir dir;
    const std::string target = dir / "target";
    std::ofstream(target) << "precious\n";
    std::filesystem::create_symlink(target, dir / "log");
    StderrCapture restoreAfterwards;
    // StartLogging fails rather than following the link, and the file the link points to is not
    // written.
    EXPECT_FALSE(StartLogging(dir / "log"));
    EXPECT_EQ(ReadFile(target), "precious\n");
}

TEST(Logging, StartLoggingCreatesNothingThroughALinkedFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir / "elsewhere");
    std::filesystem::create_directories(dir / "home/Library");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "home/Library/Logs");
    StderrCapture restoreAfterwards;
    // The Logs folder on this path is a link, so the call fails without making any folder below
    // it, and the link's target stays empty.
    EXPECT_FALSE(StartLogging(dir / "home/Library/Logs/Zelvan/SoftwareUpdates/ZelvanSoftwareUpdate.log"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
}

TEST(Logging, StartLoggingFailsWhenTheFolderCannotBeCreated) {
    TempDir dir;
    // A regular file stands where a folder of the log path must go.
    std::ofstream(dir / "file") << "in the way";
    StderrCapture capture;
    SetENVverbosityLevel("debug");
    EXPECT_FALSE(StartLogging(dir / "file/Logs/x.log"));
    // The last captured message names the first folder on the path that could not be made.
    EXPECT_EQ(capture.messages().back(), "Failed to create directory: " + (dir / "file/Logs"));
}

}  // namespace
