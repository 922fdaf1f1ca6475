// The parts of the application search that need no installer database: reading one key out of
// an application's file, the free-space check, and a configuration without product codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "StderrCapture.h"
#include "patcher/core/Environment.h"
#include "patcher/target/LocateInstalledApplication.h"
#include "tests/patcher/target/LocateFixture.h"
#include "tests/support/TestSupport.h"

namespace {

using locate_test::ConfigSettings;
using locate_test::LoadConfig;
using std::nullopt;
using std::optional;
using std::string;

// True only when some captured message equals the line in full; a message that merely contains it
// does not count.
bool Logged(const testsupport::StderrCapture& log, const string& line) {
    const auto messages = log.messages();
    return std::ranges::find(messages, line) != messages.end();
}

class LocateInstalledApplicationTest : public ::testing::Test {
protected:
    // Every test runs at the "debug" verbosity level, the level under which the logged lines below
    // are expected.
    void SetUp() override { SetENVverbosityLevel("debug"); }
    testsupport::TempDir dir;
};

TEST_F(LocateInstalledApplicationTest, ReadsOneKeyFromAPropertyListOrAnXmlFile) {
    const string plist = dir / "Info.plist";
    const string xml = dir / "settings.xml";
    const string damaged = dir / "damaged.xml";
    testsupport::WriteFile(plist,
                           "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                           "<key>Edition</key><string>Pro</string></dict></plist>");
    // Dup occurs twice under Info, and the case reading it expects no value rather than either
    // one.
    testsupport::WriteFile(xml, "<Root><Info><Edition>Pro</Edition><Dup>a</Dup><Dup>b</Dup></Info></Root>");
    // The file breaks off right after the Edition element, yet the case for it still expects
    // "Pro".
    testsupport::WriteFile(damaged, "<Root><Info><Edition>Pro</Edition");
    struct Case {
        optional<string> key, section, file, type;
        optional<string> value;
        string line;  // a message the read must log
    };
    // The file type is matched without regard to case ("PLIST", "plist", "Xml"), and the section
    // is not used for a property list. The null checks run key, section, file, type in that order:
    // the case with a key but no section and no file logs the section message.
    const Case cases[] = {
        {"Edition", "ignored", plist, "PLIST", "Pro", "File Type is Plist, fetching information form plist"},
        {"Missing", "ignored", plist, "plist", nullopt, "File Type is Plist, fetching information form plist"},
        {"Edition", "Info", xml, "xml", "Pro", "File Type is XML, fetching information form xml File"},
        {"Absent", "Info", xml, "Xml", nullopt, "Absent Key not present in " + xml + " file."},
        {"Dup", "Info", xml, "xml", nullopt, "File Type is XML, fetching information form xml File"},
        {"Edition", "Info", damaged, "xml", "Pro", "File Type is XML, fetching information form xml File"},
        {"Edition", "Info", dir / "none.xml", "xml", nullopt, "File Type is XML, fetching information form xml File"},
        {"Edition", "Info", xml, "ini", nullopt, "Provided File Type ini is not supported"},
        {nullopt, nullopt, nullopt, nullopt, nullopt, "Key Name is NULL"},
        {"Edition", nullopt, nullopt, "xml", nullopt, "File section is NULL"},
        {"Edition", "Info", nullopt, nullopt, nullopt, "File path is NULL"},
        {"Edition", "Info", xml, nullopt, nullopt, "File Type is NULL"},
    };
    // A null configuration is enough here, since reading one key does not touch it.
    LocateInstalledApplication locate(nullptr, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh capture for each case, so a message logged by an earlier case cannot satisfy a
        // later one.
        testsupport::StderrCapture log;
        EXPECT_EQ(locate.getKeyValues(c.key, c.section, c.file, c.type), c.value);
        EXPECT_TRUE(Logged(log, c.line));
    }
}

TEST_F(LocateInstalledApplicationTest, CslFilesAreSkippedSilently) {
    LocateInstalledApplication locate(nullptr, false);
    testsupport::StderrCapture log;
    // The file does not even exist, yet nothing is logged and no value is returned.
    EXPECT_EQ(locate.getKeyValues("Edition", "Info", dir / "x.csl", "csl"), nullopt);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(LocateInstalledApplicationTest, RequiresMoreFreeSpaceThanConfiguredOnBothVolumes) {
    struct Case {
        optional<string> targetKB, systemKB;
        int result;
        bool overflow;
    };
    // Required sizes are in KB and given as text. Text that is not a clean number still passes.
    // "99999999999999" and even 2147483647, the largest 32-bit int, are logged as an overflow and
    // fail on the application's volume. Negative sizes fail without an overflow.
    const Case cases[] = {
        {nullopt, nullopt, LocateInstalledApplication::kEnoughSpace, false},
        {"1", "1", LocateInstalledApplication::kEnoughSpace, false},
        {"abc", " 12abc", LocateInstalledApplication::kEnoughSpace, false},
        {"99999999999999", nullopt, LocateInstalledApplication::kNoSpaceOnAppVolume, true},
        {"2147483647", nullopt, LocateInstalledApplication::kNoSpaceOnAppVolume, true},
        {"-5", nullopt, LocateInstalledApplication::kNoSpaceOnAppVolume, false},
        {nullopt, "-1", LocateInstalledApplication::kNoSpaceOnSystemVolume, false},
        // The application's volume is looked at first.
        {"-1", "-1", LocateInstalledApplication::kNoSpaceOnAppVolume, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.targetKB.value_or("none") + " / " + c.systemKB.value_or("none"));
        ConfigSettings settings;
        settings.targetKB = c.targetKB;
        settings.systemKB = c.systemKB;
        // Writes a configuration with these settings into the temporary folder and loads it;
        // ASSERT ends the test if loading fails.
        const auto config = LoadConfig(dir, settings);
        ASSERT_TRUE(config);
        LocateInstalledApplication locate(config.get(), false);
        testsupport::StderrCapture log;
        EXPECT_EQ(locate.isSufficientDiskSpace(dir.path()), c.result);
        EXPECT_EQ(Logged(log, "Required size buffer overflow"), c.overflow);
        // "Passed." must be logged exactly when the result is kEnoughSpace and must be absent on
        // either failure.
        EXPECT_EQ(Logged(log, "Passed."), c.result == LocateInstalledApplication::kEnoughSpace);
    }
}

TEST_F(LocateInstalledApplicationTest, WithoutProductCodesNothingIsSearched) {
    ConfigSettings settings;
    settings.codes.clear();
    const auto config = LoadConfig(dir, settings);
    ASSERT_TRUE(config);
    // Both a configuration with no codes and no configuration at all must give the same result.
    for (LoadConfigData* data : {config.get(), static_cast<LoadConfigData*>(nullptr)}) {
        LocateInstalledApplication locate(data, false);
        // Starts as "stale" so the check below shows that the call clears the out-parameter
        // instead of leaving the old value in it.
        optional<string> folder = "stale";
        EXPECT_EQ(locate.locateAndValidateApplication(folder), LocateInstalledApplication::kNotValid);
        EXPECT_EQ(folder, nullopt);
    }
}

}  // namespace
