/*
 * Tests ZelvanCodeFileHandler, which reads a product's patch-history XML record, decides from it
 * whether this patch applies, and appends an entry for the patch. createInstance builds one
 * handler for a record path, a patcher id, base and new versions, product names and two times.
 * getPatcherMode reads the record and may move an out-of-date one aside to the next free _backupN
 * name. addPatcherEntry then writes the record again with the manifest file's content.
 * releaseInstance must run between handlers, which TearDown and the loops here do.
 */
#include "patcher/system/ZelvanCodeFileHandler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "StderrCapture.h"
#include "patcher/core/Environment.h"
#include "platform/foundation/Xml.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// An empty newVersion leaves out the NewVersion element, giving a record that lacks it.
struct Entry {
    const char* sequenceID;
    std::optional<std::string> newVersion;
};

// Builds a record with the given tsInstalled and a fixed tsModified of 5. Every entry gets an
// empty OldVersion and Manifest.
std::string Record(const std::string& tsInstalled, const std::vector<Entry>& entries) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RostalHistory ProductName=\"Editor\" "
        "ProductFamily=\"Studio\" tsInstalled=\"" +
        tsInstalled + "\" tsModified=\"5\">\n";
    for (const Entry& e : entries) {
        xml += std::string("  <Patcher SequenceID=\"") + e.sequenceID + "\" PatcherID=\"p\">\n    <OldVersion/>\n";
        if (e.newVersion) xml += "    <NewVersion>" + *e.newVersion + "</NewVersion>\n";
        xml += "    <Manifest/>\n  </Patcher>\n";
    }
    return xml + "</RostalHistory>\n";
}

class ZelvanCodeFileHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { SetENVverbosityLevel("3"); }
    void TearDown() override { ZelvanCodeFileHandler::releaseInstance(); }

    // Every handler here uses patcher id patcher-7, installed time 1000 unless given, and modified
    // time 2000. The product name holds & and quotes, so writing it must escape them.
    ZelvanCodeFileHandler* Create(std::optional<std::string> base, std::optional<std::string> newVersion,
                                  std::int32_t tsInstalled = 1000) {
        return ZelvanCodeFileHandler::createInstance(record_, "patcher-7", base, newVersion, "Editor & \"Co\"",
                                                     "Studio", tsInstalled, 2000);
    }
    // The run attribute labels the manifest so each entry's copy can be matched to the run that
    // made it.
    void WriteManifest(const std::string& run) {
        WriteFile(manifest_, "<Manifest run=\"" + run + "\">\n  <FileSet>\n    <File/>\n  </FileSet>\n</Manifest>\n");
    }

    testsupport::TempDir dir_;
    std::string record_ = dir_ / "{CODE-1}.patch";
    std::string manifest_ = dir_ / "manifest.xml";
};

TEST_F(ZelvanCodeFileHandlerTest, TheRecordDecidesTheModeAndTheInstalledVersion) {
    struct Case {
        const char* name;
        std::optional<std::string> record;
        std::optional<std::string> base;
        std::int32_t mode;
        std::optional<std::string> installed;
        bool movedAside;
        const char* logged;
    };
    const std::optional<std::string> none;
    // With base 2.0 and new version 3.0, the last NewVersion decides the mode. Equal to the base
    // gives 0, equal to 3.0 gives 1, between them gives 2, and below 2.0 or above 3.0 gives -1. An
    // earlier tsInstalled, 999 against 1000, or a record with no entries is moved aside. A gap in
    // the numbering is logged with the same text as a duplicate.
    const Case cases[] = {
        {"no record", none, "2.0", 0, "2.0", false, nullptr},
        {"earlier installation", Record("999", {{"1", "2.5"}}), "2.0", 0, "2.0", true, "Patch file is out of date."},
        {"no entries", Record("1000", {}), "2.0", 0, "2.0", true, nullptr},
        {"at the base version", Record("1000", {{"1", "2.0"}}), "2.0", 0, "2.0", false, "Version from patch file: 2.0"},
        {"already patched", Record("1000", {{"1", "2.5"}, {"2", "3.0"}}), "2.0", 1, "3.0", false, nullptr},
        {"intermediate patch", Record("1000", {{"1", "2.5"}}), "2.0", 2, "2.5", false, nullptr},
        {"older than the base", Record("1000", {{"1", "1.9"}}), "2.0", -1, "1.9", false, nullptr},
        {"newer than the patch", Record("1000", {{"1", "3.0.1"}}), "2.0", -1, "3.0.1", false, nullptr},
        // A package naming no versions is placed by its files, which the update engine judges.
        {"no base version", Record("1000", {{"1", "2.5"}}), none, 0, "2.5", false, nullptr},
        {"duplicate last entry", Record("1000", {{"2", "2.5"}, {"2", "2.6"}}), "2.0", -1, none, false,
         "Patch file is corrupted. Multiple entries found for SequenceID: 2"},
        {"gap in the numbering", Record("1000", {{"1", "2.5"}, {"3", "2.6"}}), "2.0", -1, none, false,
         "Patch file is corrupted. Multiple entries found for SequenceID: 2"},
        {"no new version", Record("1000", {{"1", none}}), "2.0", -1, none, false,
         "Patch file is corrupted. New version is missing for SequenceID: 1"},
        {"not XML at all", std::string("\x01\x02 binary \xff"), "2.0", 0, none, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record and its first backup are removed before each case so one case's files cannot
        // steer the next.
        std::filesystem::remove(record_);
        std::filesystem::remove(record_ + "_backup1");
        if (c.record) WriteFile(record_, *c.record);
        testsupport::StderrCapture log;

        ZelvanCodeFileHandler* handler = Create(c.base, "3.0");
        EXPECT_EQ(handler->getPatcherMode(), c.mode);
        // installed starts as "unset", so a case that expects none shows the call cleared it.
        std::optional<std::string> installed = "unset";
        // Asking again must give the same mode, even where the first call moved the record aside.
        EXPECT_EQ(handler->getPatcherModeAndInstalledAppBuildVersion(installed), c.mode) << "asked again";
        EXPECT_EQ(installed, c.installed);

        // Only a moved-aside record appears at _backup1, with its text unchanged. A record that
        // stays must stay byte for byte.
        EXPECT_EQ(std::filesystem::exists(record_ + "_backup1"), c.movedAside);
        if (c.movedAside) {
            EXPECT_EQ(ReadFile(record_ + "_backup1"), *c.record);
        }
        if (c.record && !c.movedAside) {
            EXPECT_EQ(ReadFile(record_), *c.record);
        }
        if (c.logged) {
            EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        }
    }
}

TEST_F(ZelvanCodeFileHandlerTest, AnOutOfDateRecordGoesToTheNextFreeBackupName) {
    const std::string stale = Record("999", {{"1", "2.5"}});
    WriteFile(record_, stale);
    // With _backup1 taken, the stale record goes to _backup2 and the existing backup is left as it
    // was.
    WriteFile(record_ + "_backup1", "first");
    testsupport::StderrCapture log;
    EXPECT_EQ(Create("2.0", "3.0")->getPatcherMode(), 0);
    EXPECT_EQ(ReadFile(record_ + "_backup1"), "first");
    EXPECT_EQ(ReadFile(record_ + "_backup2"), stale);
    EXPECT_FALSE(std::filesystem::exists(record_));
    EXPECT_NE(log.text().find("Moving file " + record_ + " to " + record_ + "_backup2"), std::string::npos);
}

TEST_F(ZelvanCodeFileHandlerTest, ThreeInstallRunsLeaveThreeEntriesWithTheirManifests) {
    const char* versions[] = {"1.0", "1.1", "1.2", "1.3"};
    for (int run = 0; run < 3; ++run) {
        // Each run goes from versions[run] to versions[run + 1]. The record's last NewVersion then
        // equals the next run's base, so every run is in install mode and adds one entry.
        ZelvanCodeFileHandler* handler = Create(versions[run], versions[run + 1]);
        ASSERT_EQ(handler->getPatcherMode(), ZelvanCodeFileHandler::kInstallMode);
        WriteManifest(std::to_string(run + 1));
        ASSERT_TRUE(handler->addPatcherEntry(manifest_));
        // Released each run so the next Create reads the record afresh.
        ZelvanCodeFileHandler::releaseInstance();
    }
    const std::string text = ReadFile(record_);
    // rfind at position 0 checks that the rewritten file starts with the XML declaration.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
    platform::XmlLoadResult loaded = platform::ParseXml(text);
    ASSERT_TRUE(loaded.document);
    // recovered false means the file parsed without any repair.
    ASSERT_FALSE(loaded.recovered);
    const platform::XmlNode root = loaded.document->root();
    EXPECT_EQ(root.attribute("ProductName"), "Editor & \"Co\"");
    EXPECT_EQ(root.attribute("tsInstalled"), "1000");
    EXPECT_EQ(root.attribute("tsModified"), "2000");
    const platform::XmlNodeList entries = root.childElements();
    ASSERT_EQ(entries.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const platform::XmlNode entry = entries[i];
        EXPECT_EQ(entry.attribute("SequenceID"), std::to_string(i + 1));
        EXPECT_EQ(entry.attribute("PatcherID"), "patcher-7");
        EXPECT_EQ(entry.singleElementValue("./OldVersion"), versions[i]);
        EXPECT_EQ(entry.singleElementValue("./NewVersion"), versions[i + 1]);
        // Each entry must hold exactly one Manifest with a FileSet/File child, copied from that
        // run's manifest file.
        const platform::XmlNodeList manifest = entry.evaluate("./Manifest[FileSet/File]").nodes;
        ASSERT_EQ(manifest.size(), 1u);
        EXPECT_EQ(manifest[0].attribute("run"), std::to_string(i + 1));
    }
}

TEST_F(ZelvanCodeFileHandlerTest, AnEntryThatCannotBeMadeWritesNothing) {
    const std::string existing = Record("1000", {{"1", "2.0"}});
    struct Case {
        const char* name;
        std::optional<std::string> record;
        bool manifest;
    };
    const Case cases[] = {
        {"no manifest, no record", std::nullopt, false},
        {"no manifest", existing, false},
        {"record not XML", std::string("\x01\x02 binary"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(record_);
        std::filesystem::remove(manifest_);
        if (c.record) WriteFile(record_, *c.record);
        ZelvanCodeFileHandler* handler = Create("2.0", "3.0");
        if (c.manifest) WriteManifest("1");
        // None of these cases can produce an entry, either because there is no manifest or because
        // the record is not XML. The call returns false and must leave no file behind.
        EXPECT_FALSE(handler->addPatcherEntry(manifest_));
        EXPECT_EQ(std::filesystem::exists(record_), c.record.has_value());
        if (c.record) {
            EXPECT_EQ(ReadFile(record_), *c.record);
        }
        // Counts only the files the case itself wrote, so any extra file would be one left by the
        // failed call.
        const long expectedFiles = (c.record ? 1 : 0) + (c.manifest ? 1 : 0);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), expectedFiles);
    }

    // A file where the history's folder belongs cannot be turned into one.
    WriteFile(dir_ / "occupied", "not a folder");
    testsupport::StderrCapture log;
    ZelvanCodeFileHandler* handler = ZelvanCodeFileHandler::createInstance(dir_ / "occupied/x.patch", "p", "2.0", "3.0",
                                                                           "Editor", "Studio", 1000, 2000);
    // The manifest from the loop's last case is still present, so only the blocked folder stops
    // the write.
    EXPECT_FALSE(handler->addPatcherEntry(manifest_));
    EXPECT_NE(log.text().find("Failed to create Patch file"), std::string::npos);
}

TEST_F(ZelvanCodeFileHandlerTest, AMissingHistoryFolderIsMadeForTheFirstRecord) {
    // Both missing folder levels above the record must be created.
    ZelvanCodeFileHandler* handler = ZelvanCodeFileHandler::createInstance(
        dir_ / "Zelvan/Installers/x.patch", "p", "2.0", "3.0", "Editor", "Studio", 1000, 2000);
    WriteManifest("1");
    EXPECT_TRUE(handler->addPatcherEntry(manifest_));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "Zelvan/Installers/x.patch"));
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "Zelvan/Installers").c_str(), &st), 0);
    // 07777 keeps the permission and special bits, so the new folder must be exactly 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(ZelvanCodeFileHandlerTest, ADamagedRecordIsKeptBesideTheRewrittenOne) {
    std::string damaged = Record("1000", {{"1", "2.0"}});
    // Cutting the closing tag leaves XML that can only be read with repair. The last NewVersion is
    // still the base, so the mode is install. The damaged text goes to _backup1, and the new
    // record holds the old entry plus the new one, two in all.
    damaged.erase(damaged.rfind("</RostalHistory>"));
    WriteFile(record_, damaged);
    WriteManifest("1");
    ZelvanCodeFileHandler* handler = Create("2.0", "3.0");
    ASSERT_EQ(handler->getPatcherMode(), ZelvanCodeFileHandler::kInstallMode);
    ASSERT_TRUE(handler->addPatcherEntry(manifest_));
    EXPECT_EQ(ReadFile(record_ + "_backup1"), damaged);
    platform::XmlLoadResult rewritten = platform::LoadXmlFile(record_);
    ASSERT_TRUE(rewritten.document);
    EXPECT_FALSE(rewritten.recovered);
    EXPECT_EQ(rewritten.document->root().childElements().size(), 2u);
}

TEST_F(ZelvanCodeFileHandlerTest, RemovingAllRecordsDeletesOnlyPatchFilesAtAnyDepth) {
    std::filesystem::create_directories(dir_ / "a/b");
    // Only regular files ending in .patch are removed, at any depth. Names that merely contain
    // patch stay.
    for (const char* name : {"x.patch", "a/y.patch", "a/b/z.patch", "keep.txt", "a/keep.patch_backup1", "a/patch"})
        WriteFile(dir_ / name, "r");
    EXPECT_TRUE(ZelvanCodeFileHandler::removeAllZCPatchFilesAtGivenPath(dir_.path()));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path()))
        if (entry.is_regular_file()) left.push_back(std::filesystem::relative(entry.path(), dir_.path()));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a/keep.patch_backup1", "a/patch", "keep.txt"}));
    // A folder that does not exist has nothing to remove and counts as success.
    EXPECT_TRUE(ZelvanCodeFileHandler::removeAllZCPatchFilesAtGivenPath(dir_ / "missing"));
}

}  // namespace
