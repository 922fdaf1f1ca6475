/*
 * Drives CmdInterface against a temporary application bundle. Each file entry names an operation,
 * a payload object, a destination and the checksums expected before and after. Tests check the
 * return code (0 done, 1 failed), what is left at the destination, and the undo operations in the
 * backup folder's journal. The fixture builds the payload per test, including a bsdiff patch, a
 * damaged patch and a zdelta patch of one change. OperationTable resets the bundle and journal
 * before each row.
 */
#include "patcher/manifest/CmdInterface.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <functional>

#include "ManifestFixture.h"
#include "StderrCapture.h"
#include "patcher/manifest/Delta.h"
#include "platform/foundation/Xml.h"

namespace fs = std::filesystem;
using namespace manifest_test;

namespace {

const std::string kOld = "old content\n";
const std::string kNew = "new content, a little longer\n";
const std::string kOther = "somebody else's content\n";
// The installed CMap's version, 2.0, is higher than the payload's 1.0; the BlindOverwrite table
// uses this to show that a newer installed file is kept.
const std::string kOldCMap = "begincmap\n/CMapVersion 2.0 def\n";
const std::string kNewCMap = "begincmap\n/CMapVersion 1.0 def\n";

class CmdInterfaceTest : public ::testing::Test {
public:
    void SetUp() override {
        WriteFile(payload + "/new.txt", kNew);
        WriteFile(payload + "/cmap.txt", kNewCMap);
        WriteFile(tmp / "old.txt", kOld);
        WriteFile(tmp / "new.txt", kNew);
        fs::create_directories(backup);
        fs::create_directories(res(""));
        // A patch from the old to the new content.
        const std::string command = "bsdiff " + tmp / "old.txt" + " " + tmp / "new.txt" + " " + payload + "/new.patch";
        // Needs the bsdiff tool; setup fails unless it exits with 0.
        ASSERT_EQ(std::system(command.c_str()), 0);
        // Starts like a bsdiff patch but holds no valid patch, so applying it produces no output.
        WriteFile(payload + "/damaged.patch", "BSDIFF40 not really a patch");
        std::string error;
        // The same old-to-new change in the second patch format, made by the library rather than
        // an external tool.
        ASSERT_TRUE(delta::MakePatchFile(tmp / "old.txt", tmp / "new.txt", payload + "/new.zdelta", error, {},
                                         delta::PatchFormat::Zdelta01));
    }

    // Paths under the bundle's Resources folder; res("") is that folder itself.
    std::string res(const std::string& name) const {
        return tmp / ("Applications/Sample.app/Contents/Resources/" + name);
    }
    void put(const std::string& name, const std::string& content) { WriteFile(res(name), content); }

    // The operations of the journal's file entries, oldest first.
    std::vector<std::string> journalOperations() const {
        std::vector<std::string> operations;
        auto loaded = JournalAsManifest(backup);
        // A missing or unreadable journal gives an empty list, the same as a journal with no
        // entries.
        if (!loaded.document) return operations;
        for (const auto& entry : loaded.document->evaluate("/Manifest/FileSet/File").nodes) {
            // An entry with no Operation element shows as "?", so it is still counted.
            operations.push_back(entry.singleElementValue("./Operation").value_or("?"));
        }
        return operations;
    }

    TempDir tmp;
    std::string payload = tmp / "payload";
    // The journal lives inside the payload folder.
    std::string backup = payload + "/backupDir";
};

// Fills the five fields every row sets; the rest keep FileOperationInfo's defaults.
FileOperationInfo Entry(const std::string& operation, const std::string& objectName, const std::string& destination,
                        const std::string& before, const std::string& after) {
    FileOperationInfo info;
    info.operation = operation;
    info.objectName = objectName;
    info.destinationPath = destination;
    info.beforePatch = before;
    info.afterPatch = after;
    return info;
}

// One table row: an optional setup, the entry to run and the expected return code. Then comes what
// must be at checkedFile (a link target, content, or nothing at all) and the journal's operations.
struct Row {
    const char* name;
    std::function<void(CmdInterfaceTest&)> setup;
    std::function<FileOperationInfo(CmdInterfaceTest&)> entry;
    int result;
    const char* checkedFile;             // relative to the Resources folder
    std::optional<std::string> content;  // none: nothing may be there
    std::vector<std::string> journal;
    std::optional<std::string> link = std::nullopt;  // the link expected at the checked path
};

class OperationTable : public CmdInterfaceTest {
protected:
    void run(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            // Every row starts from an empty Resources folder and an empty journal, so rows see
            // neither each other's files nor their entries.
            fs::remove_all(res(""));
            fs::remove_all(backup);
            fs::create_directories(res(""));
            fs::create_directories(backup);
            if (row.setup) row.setup(*this);
            {
                // The interface lives only for the call; the checks run after it is destroyed.
                CmdInterface cmd(payload, "/usr/bin", backup);
                EXPECT_EQ(cmd.performFileUpdationWithInfo(row.entry(*this)), row.result);
            }
            const std::string checked = res(row.checkedFile);
            if (row.link) {
                EXPECT_EQ(fs::read_symlink(checked), *row.link);
            } else if (row.content) {
                EXPECT_EQ(ReadFile(checked), *row.content);
            } else {
                // symlink_status makes a dangling link at the path count as something left there
                // too.
                EXPECT_FALSE(fs::exists(fs::symlink_status(checked)));
            }
            // The journal holds the undo of what was done, so an ADD is journaled as REMOVE and a
            // REMOVE as ADD.
            EXPECT_EQ(journalOperations(), row.journal);
            // New content never stays behind under its temporary name.
            const fs::path place(checked);
            EXPECT_FALSE(fs::exists(
                fs::symlink_status(place.parent_path() / ("." + place.filename().string() + ".mendor-partial"))));
        }
    }
};

// kOldSum and kNewSum are the MD5 sums of the two contents that rows compare files against.
const std::string kOldSum = Md5Of(kOld), kNewSum = Md5Of(kNew), kAbsent(kAbsentValue);

TEST_F(OperationTable, Add) {
    // A destination that already has the after-sum returns 0 and journals nothing; one with any
    // other content fails and is left as it was. The already-applied row spells the operation in
    // lower case.
    run({
        {"into a missing folder",
         nullptr,
         [](auto& t) { return Entry("ADD", "new.txt", t.res("a/b/f.txt"), kAbsent, kNewSum); },
         0,
         "a/b/f.txt",
         kNew,
         {"REMOVE"}},
        {"already applied",
         [](auto& t) { t.put("f.txt", kNew); },
         [](auto& t) { return Entry("add", "new.txt", t.res("f.txt"), kAbsent, kNewSum); },
         0,
         "f.txt",
         kNew,
         {}},
        {"onto a different file",
         [](auto& t) { t.put("f.txt", kOther); },
         [](auto& t) { return Entry("ADD", "new.txt", t.res("f.txt"), kAbsent, kNewSum); },
         1,
         "f.txt",
         kOther,
         {}},
        // The undo is journaled before the copy; replayed, it finds nothing to remove.
        {"copy that fails its checksum is not kept",
         nullptr,
         [](auto& t) { return Entry("ADD", "new.txt", t.res("f.txt"), kAbsent, kOldSum); },
         1,
         "f.txt",
         std::nullopt,
         {"REMOVE"}},
        {"missing source",
         nullptr,
         [](auto& t) { return Entry("ADD", "gone.txt", t.res("f.txt"), kAbsent, kNewSum); },
         1,
         "f.txt",
         std::nullopt,
         {"REMOVE"}},
    });
}

TEST_F(OperationTable, Overwrite) {
    // Like Add, except that a missing destination is not an error: the content is added and
    // journaled as REMOVE.
    run({
        {"expected file",
         [](auto& t) { t.put("f.txt", kOld); },
         [](auto& t) { return Entry("OVERWRITE", "new.txt", t.res("f.txt"), kOldSum, kNewSum); },
         0,
         "f.txt",
         kNew,
         {"OVERWRITE"}},
        {"already applied",
         [](auto& t) { t.put("f.txt", kNew); },
         [](auto& t) { return Entry("OVERWRITE", "new.txt", t.res("f.txt"), kOldSum, kNewSum); },
         0,
         "f.txt",
         kNew,
         {}},
        {"unexpected file",
         [](auto& t) { t.put("f.txt", kOther); },
         [](auto& t) { return Entry("OVERWRITE", "new.txt", t.res("f.txt"), kOldSum, kNewSum); },
         1,
         "f.txt",
         kOther,
         {}},
        {"missing destination is added and undone by removal",
         nullptr,
         [](auto& t) { return Entry("OVERWRITE", "new.txt", t.res("f.txt"), kOldSum, kNewSum); },
         0,
         "f.txt",
         kNew,
         {"REMOVE"}},
    });
}

TEST_F(OperationTable, Patch) {
    // A destination already at the after-sum succeeds without the patch being applied, which is
    // why the damaged patch passes in the already-applied row. Unlike Overwrite, a missing
    // destination fails. The zdelta patch works only when patchFormat names it; otherwise the
    // entry fails after being journaled. kOldSum + "0" matches no MD5 sum, so that output is
    // always rejected.
    run({
        {"expected file",
         [](auto& t) { t.put("f.txt", kOld); },
         [](auto& t) { return Entry("PATCH", "new.patch", t.res("f.txt"), kOldSum, kNewSum); },
         0,
         "f.txt",
         kNew,
         {"OVERWRITE"}},
        {"already applied",
         [](auto& t) { t.put("f.txt", kNew); },
         [](auto& t) { return Entry("PATCH", "damaged.patch", t.res("f.txt"), kOldSum, kNewSum); },
         0,
         "f.txt",
         kNew,
         {}},
        {"unexpected file",
         [](auto& t) { t.put("f.txt", kOther); },
         [](auto& t) { return Entry("PATCH", "new.patch", t.res("f.txt"), kOldSum, kNewSum); },
         1,
         "f.txt",
         kOther,
         {}},
        {"the second format",
         [](auto& t) { t.put("f.txt", kOld); },
         [](auto& t) {
             FileOperationInfo info = Entry("PATCH", "new.zdelta", t.res("f.txt"), kOldSum, kNewSum);
             info.patchFormat = "zdelta01";
             return info;
         },
         0,
         "f.txt",
         kNew,
         {"OVERWRITE"}},
        {"a patch of the other format",
         [](auto& t) { t.put("f.txt", kOld); },
         [](auto& t) { return Entry("PATCH", "new.zdelta", t.res("f.txt"), kOldSum, kNewSum); },
         1,
         "f.txt",
         kOld,
         {"OVERWRITE"}},
        // The patched file is written beside the old one, so the entry is journaled first; its
        // record puts back the very file that is still there.
        {"tool makes no output",
         [](auto& t) { t.put("f.txt", kOld); },
         [](auto& t) { return Entry("PATCH", "damaged.patch", t.res("f.txt"), kOldSum, kNewSum); },
         1,
         "f.txt",
         kOld,
         {"OVERWRITE"}},
        {"output with a wrong checksum",
         [](auto& t) { t.put("f.txt", kOld); },
         [](auto& t) { return Entry("PATCH", "new.patch", t.res("f.txt"), kOldSum, kOldSum + "0"); },
         1,
         "f.txt",
         kOld,
         {"OVERWRITE"}},
        {"missing destination",
         nullptr,
         [](auto& t) { return Entry("PATCH", "new.patch", t.res("f.txt"), kOldSum, kNewSum); },
         1,
         "f.txt",
         std::nullopt,
         {}},
    });
}

TEST_F(OperationTable, Remove) {
    // The file lives in real and linked is a link to real, so linked/f.txt reaches the same file.
    auto linkedFolder = [](auto& t) {
        t.put("real/f.txt", kOld);
        fs::create_directory_symlink("real", t.res("linked"));
    };
    // A remove with touch set fails, even though the file is gone and its ADD is journaled.
    auto removeTouching = [](auto& t) {
        auto info = Entry("REMOVE", "x", t.res("f.txt"), kAbsent, kAbsent);
        info.touch = "true";
        return info;
    };
    // A missing file counts as removed. The linked-folder row returns 0, yet leaves the file
    // behind the link and journals nothing.
    run({
        {"existing file",
         [](auto& t) { t.put("f.txt", kOld); },
         [](auto& t) { return Entry("REMOVE", "x", t.res("f.txt"), kAbsent, kAbsent); },
         0,
         "f.txt",
         std::nullopt,
         {"ADD"}},
        {"missing file",
         nullptr,
         [](auto& t) { return Entry("REMOVE", "x", t.res("f.txt"), kAbsent, kAbsent); },
         0,
         "f.txt",
         std::nullopt,
         {}},
        {"symbolic link in the folder path is refused",
         linkedFolder,
         [](auto& t) { return Entry("REMOVE", "x", t.res("linked/f.txt"), kAbsent, kAbsent); },
         0,
         "real/f.txt",
         kOld,
         {}},
        {"touch after removal fails",
         [](auto& t) { t.put("f.txt", kOld); },
         removeTouching,
         1,
         "f.txt",
         std::nullopt,
         {"ADD"}},
    });
}

TEST_F(OperationTable, Rename) {
    // Moves f.txt to moved/g.txt, creating the moved folder; afterPatch is the sum the moved file
    // must have.
    auto rename = [](auto& t) {
        auto info = Entry("RENAME", "x", t.res("f.txt"), kAbsent, kOldSum);
        info.renamePath = t.res("moved/g.txt");
        return info;
    };
    // A target already holding the right content counts as done; a target with other content, no
    // source at all, or a source with other content fails without moving anything.
    run({
        {"expected file", [](auto& t) { t.put("f.txt", kOld); }, rename, 0, "moved/g.txt", kOld, {"RENAME"}},
        {"done before", [](auto& t) { t.put("moved/g.txt", kOld); }, rename, 0, "moved/g.txt", kOld, {}},
        {"target with other content",
         [](auto& t) { t.put("moved/g.txt", kOther); },
         rename,
         1,
         "moved/g.txt",
         kOther,
         {}},
        {"neither exists", nullptr, rename, 1, "moved/g.txt", std::nullopt, {}},
        {"source with other content", [](auto& t) { t.put("f.txt", kOther); }, rename, 1, "f.txt", kOther, {}},
    });
}

TEST_F(OperationTable, BlindOverwrite) {
    // beforePatch is not checked here, so an existing file with any content may be replaced.
    auto blind = [](auto& t) { return Entry("BLINDOVERWRITE", "new.txt", t.res("f.txt"), kAbsent, kNewSum); };
    auto blindCMap = [](auto& t) {
        return Entry("BLINDOVERWRITE", "cmap.txt", t.res("f.txt"), kAbsent, Md5Of(kNewCMap));
    };
    // renamePath gives the file's old location, which is emptied when the new one is written; the
    // journal holds REMOVE for the new file and ADD for the old one.
    auto blindFromOldPlace = [](auto& t) {
        auto info = Entry("BLINDOVERWRITE", "new.txt", t.res("f.txt"), kAbsent, kNewSum);
        info.renamePath = t.res("old/f.txt");
        return info;
    };
    // The newer-installed row returns 0 and journals nothing: the file's CMapVersion 2.0 is above
    // the payload's 1.0, so it stays.
    run({
        {"mismatched file that may be replaced",
         [](auto& t) { t.put("f.txt", kOther); },
         blind,
         0,
         "f.txt",
         kNew,
         {"OVERWRITE"}},
        {"already applied", [](auto& t) { t.put("f.txt", kNew); }, blind, 0, "f.txt", kNew, {}},
        {"installed version is newer", [](auto& t) { t.put("f.txt", kOldCMap); }, blindCMap, 0, "f.txt", kOldCMap, {}},
        {"missing destination", nullptr, blind, 0, "f.txt", kNew, {"REMOVE"}},
        // Undone by removing the new file and bringing the old one back to its old place.
        {"old location is cleared",
         [](auto& t) { t.put("old/f.txt", kOther); },
         blindFromOldPlace,
         0,
         "old/f.txt",
         std::nullopt,
         {"REMOVE", "ADD"}},
        {"new location is filled",
         [](auto& t) { t.put("old/f.txt", kOther); },
         blindFromOldPlace,
         0,
         "f.txt",
         kNew,
         {"REMOVE", "ADD"}},
    });
}

// Nothing is removed that could not be brought back, nor anything but the file expected.
TEST_F(OperationTable, RemoveTakesOnlyTheExpectedFile) {
    // A folder at the path fails and keeps its contents; with a beforePatch sum given, only a file
    // with that sum is removed.
    run({
        {"a folder where a file was expected",
         [](auto& t) { t.put("f.txt/user file", kOther); },
         [](auto& t) { return Entry("REMOVE", "x", t.res("f.txt"), kAbsent, kAbsent); },
         1,
         "f.txt/user file",
         kOther,
         {}},
        {"a file that is not the one expected",
         [](auto& t) { t.put("f.txt", kOther); },
         [](auto& t) { return Entry("REMOVE", "x", t.res("f.txt"), kOldSum, kAbsent); },
         1,
         "f.txt",
         kOther,
         {}},
        {"the file expected",
         [](auto& t) { t.put("f.txt", kOld); },
         [](auto& t) { return Entry("REMOVE", "x", t.res("f.txt"), kOldSum, kAbsent); },
         0,
         "f.txt",
         std::nullopt,
         {"ADD"}},
    });
}

TEST_F(CmdInterfaceTest, AFileWhoseBackupCannotBeMadeIsNotRemoved) {
    put("f.txt", kOld);
    // The backup folder does not exist, so the file cannot be backed up, and the removal fails,
    // leaving it in place.
    CmdInterface cmd(payload, "/usr/bin", tmp / "no-such-backup-folder");
    EXPECT_EQ(cmd.performFileUpdationWithInfo(Entry("REMOVE", "x", res("f.txt"), kAbsent, kAbsent)), 1);
    EXPECT_EQ(ReadFile(res("f.txt")), kOld);
}

// A folder of the application replaced by a link to a folder outside, before the entry or
// while its new content is being copied: nothing is written outside, whatever the operation.
TEST_F(CmdInterfaceTest, NoOperationWritesThroughALinkedFolder) {
    const std::string outside = tmp / "outside";
    const std::string root = tmp / "Applications/Sample.app";
    // Makes sub a link to the outside folder, which holds one file with the old content.
    auto linkSub = [&] { fs::create_directory_symlink(outside, res("sub")); };
    auto entryAt = [&](const char* operation, const std::string& destination, const std::string& before) {
        auto info = Entry(operation, "new.txt", destination, before, kNewSum);
        // Every case sets both roots to the bundle.
        info.destinationRoot = root;
        info.renameRoot = root;
        return info;
    };
    const struct {
        const char* name;
        std::function<FileOperationInfo()> entry;
    } cases[] = {
        {"ADD", [&] { return entryAt("ADD", res("sub/f.txt"), kAbsent); }},
        {"OVERWRITE", [&] { return entryAt("OVERWRITE", res("sub/f.txt"), kOldSum); }},
        {"BLINDOVERWRITE", [&] { return entryAt("BLINDOVERWRITE", res("sub/f.txt"), kOldSum); }},
        {"ADD into a new folder below", [&] { return entryAt("ADD", res("sub/new/f.txt"), kAbsent); }},
        {"RENAME onto",
         [&] {
             put("f.txt", kNew);
             auto info = entryAt("RENAME", res("f.txt"), kAbsent);
             info.renamePath = res("sub/f.txt");
             return info;
         }},
        {"CREATELINK",
         [&] {
             auto info = entryAt("CREATELINK", res("sub/f.txt"), kAbsent);
             // The entry would create its link inside the linked folder.
             info.renamePath = "/etc/hostname";
             return info;
         }},
        {"mode change",
         [&] {
             auto info = entryAt("TOUCH", res("sub/f.txt"), kAbsent);
             // 777 would make the outside file writable by others, which the check below rules
             // out.
             info.permission = "777";
             return info;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(res(""));
        fs::remove_all(outside);
        fs::create_directories(res(""));
        fs::create_directories(outside);
        WriteFile(outside + "/f.txt", kOld);
        linkSub();
        CmdInterface cmd(payload, "/usr/bin", std::nullopt);
        // Every case fails, and outside ends with its single file, content unchanged and without
        // write permission for others.
        EXPECT_EQ(cmd.performFileUpdationWithInfo(c.entry()), 1);
        EXPECT_EQ(ReadFile(outside + "/f.txt"), kOld);
        EXPECT_EQ(fs::status(outside + "/f.txt").permissions() & fs::perms::others_write, fs::perms::none);
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    }

    // Swapped while the copy runs: the new file lands in the folder that was opened.
    fs::remove_all(res(""));
    fs::create_directories(outside);
    put("sub/f.txt", kOld);
    CmdInterface cmd(payload, "/usr/bin", backup);
    bool swapped = false;
    // The sink runs while the copy is in progress; on its first call the real sub moves to moved
    // and a link to outside takes its place.
    cmd.setWorkSink([&](std::uint64_t) {
        if (!swapped) {
            fs::rename(res("sub"), res("moved"));
            linkSub();
            swapped = true;
        }
        return true;
    });
    // The overwrite still succeeds, but the new content lands in moved, the folder opened before
    // the swap, while the outside file keeps the old content.
    EXPECT_EQ(cmd.performFileUpdationWithInfo(entryAt("OVERWRITE", res("sub/f.txt"), kOldSum)), 0);
    EXPECT_TRUE(swapped);
    EXPECT_EQ(ReadFile(res("moved/f.txt")), kNew);
    EXPECT_EQ(ReadFile(outside + "/f.txt"), kOld);
}

// What a progress bar follows: every byte an entry digests and writes, told as it goes; and a
// stop inside the entry (a cancel) fails it without changing the file or leaving a partial one.
TEST_F(CmdInterfaceTest, TheWorkSinkHearsEveryByteAndMayStopTheEntry) {
    // told is the byte total the sink must hear for a full run. An overwrite or patch digests the
    // 12 bytes of old content and writes 29 new ones, 41 in all; an add only copies the 29.
    const struct {
        const char* name;
        FileOperationInfo info;
        std::uint64_t told;
    } cases[] = {
        {"overwrite: digest, copy", Entry("OVERWRITE", "new.txt", res("f.txt"), kOldSum, kNewSum),
         kOld.size() + kNew.size()},
        {"patch: digest, output", Entry("PATCH", "new.patch", res("f.txt"), kOldSum, kNewSum),
         kOld.size() + kNew.size()},
        {"zdelta patch", Entry("PATCH", "new.zdelta", res("f.txt"), kOldSum, kNewSum), kOld.size() + kNew.size()},
        {"add: copy", Entry("ADD", "new.txt", res("g.txt"), kAbsent, kNewSum), kNew.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileOperationInfo info = c.info;
        // The zdelta case names its format in capitals; every other case leaves the format empty.
        info.patchFormat = info.objectName == "new.zdelta" ? "ZDELTA01" : "";
        // Each case runs twice. With stopAfter 0, the first report pushes told past it, so the
        // sink returns false. With stopAfter at the full total, told never exceeds it and the
        // entry completes.
        for (const std::uint64_t stopAfter : {std::uint64_t{0}, c.told}) {
            fs::remove_all(res(""));
            put("f.txt", kOld);
            CmdInterface cmd(payload, "/usr/bin", backup);
            std::uint64_t told = 0;
            cmd.setWorkSink([&](std::uint64_t bytes) {
                told += bytes;
                return told <= stopAfter;
            });
            // A stop fails the entry and leaves f.txt with its old content; a full run reports
            // exactly the expected total.
            const bool stops = stopAfter < c.told;
            EXPECT_EQ(cmd.performFileUpdationWithInfo(info), stops ? 1 : 0);
            if (stops) {
                EXPECT_EQ(ReadFile(res("f.txt")), kOld);
            } else {
                EXPECT_EQ(told, c.told);
            }
            // g.txt exists only after a completed add, and no name left in the folder may contain
            // the temporary suffix.
            EXPECT_EQ(fs::exists(res("g.txt")), !stops && info.operation == "ADD");
            for (const auto& left : fs::directory_iterator(res(""))) {
                EXPECT_EQ(left.path().filename().string().find("mendor-partial"), std::string::npos);
            }
        }
    }
}

TEST_F(OperationTable, LinksAndTouch) {
    // CREATELINK makes Current a link whose target is renamePath, here B.
    auto link = [](auto& t) {
        auto info = Entry("CREATELINK", "x", t.res("Current"), kAbsent, kAbsent);
        info.renamePath = "B";
        return info;
    };
    auto touch = [](auto& t) { return Entry("TOUCH", "x", t.res("f.txt"), kAbsent, kAbsent); };
    // Over a file the journal holds ADD then REMOVE, over an existing link CREATELINK, and over
    // nothing REMOVE. A touch needs an existing file, is journaled as OVERWRITE and leaves the
    // content as it was.
    run({
        {"link over a file",
         [](auto& t) { t.put("Current", kOld); },
         link,
         0,
         "Current",
         std::nullopt,
         {"ADD", "REMOVE"},
         "B"},
        {"link over a link",
         [](auto& t) { fs::create_symlink("A", t.res("Current")); },
         link,
         0,
         "Current",
         std::nullopt,
         {"CREATELINK"},
         "B"},
        {"link where nothing was", nullptr, link, 0, "Current", std::nullopt, {"REMOVE"}, "B"},
        {"touch of an existing file", [](auto& t) { t.put("f.txt", kOld); }, touch, 0, "f.txt", kOld, {"OVERWRITE"}},
        {"touch of a missing file", nullptr, touch, 1, "f.txt", std::nullopt, {}},
    });
}

TEST_F(CmdInterfaceTest, PermissionDigitsAreOctalAndZeroLeavesTheMode) {
    const struct {
        const char* permission;
        mode_t before;
        mode_t after;
    } cases[] = {{"755", 0644, 0755}, {"644", 0755, 0644}, {"0", 0640, 0640}, {"x1y2z3", 0640, 0640}};
    for (const auto& c : cases) {
        WriteFile(res("f.txt"), kOld, c.before);
        auto info = Entry("CHANGEPERM", "x", res("f.txt"), kAbsent, kAbsent);
        info.permission = c.permission;
        CmdInterface cmd(payload, "/usr/bin", std::nullopt);
        EXPECT_EQ(cmd.performFileUpdationWithInfo(info), 0);
        struct stat st {};
        ::stat(res("f.txt").c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, c.after) << c.permission;
    }
}

TEST_F(CmdInterfaceTest, OwnerAndGroupAreAccountNames) {
    // Changing the owner needs root, so without it the test is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    WriteFile(res("f.txt"), kOld);
    // The owner given by account name is applied even though the operation is IGNORE.
    auto info = Entry("IGNORE", "x", res("f.txt"), kAbsent, kAbsent);
    info.userID = "nobody";
    CmdInterface cmd(payload, "/usr/bin", std::nullopt);
    EXPECT_EQ(cmd.performFileUpdationWithInfo(info), 0);
    struct stat st {};
    ::stat(res("f.txt").c_str(), &st);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
}

// Changing an owner clears the set-id bits, so the mode goes last; an overwritten file keeps
// the owner it had and takes the new content's mode.
TEST_F(CmdInterfaceTest, SetIdBitsSurviveOwnersAndOverwrittenFilesKeepTheirOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    auto modeAndOwner = [this](const char* name) {
        struct stat st {};
        ::lstat(res(name).c_str(), &st);
        return std::pair{st.st_mode & 07777, st.st_uid};
    };
    WriteFile(res("helper"), kOld, 0755);
    auto info = Entry("CHANGEPERM", "x", res("helper"), kAbsent, kAbsent);
    info.userID = "nobody";
    info.permission = "4755";
    CmdInterface plain(payload, "/usr/bin", std::nullopt);
    EXPECT_EQ(plain.performFileUpdationWithInfo(info), 0);
    // The file ends set-user-id and owned by nobody, which holds only if the mode is applied after
    // the owner.
    EXPECT_EQ(modeAndOwner("helper"), std::pair(mode_t{04755}, nobody->pw_uid));

    WriteFile(res("owned"), kOld, 0755);
    ASSERT_EQ(::chown(res("owned").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ::chmod((payload + "/new.txt").c_str(), 06755);
    // The overwritten file keeps its earlier owner, nobody, and takes the payload file's mode
    // 06755, set-id bits included.
    CmdInterface cmd(payload, "/usr/bin", backup);
    EXPECT_EQ(cmd.performFileUpdationWithInfo(Entry("OVERWRITE", "new.txt", res("owned"), kOldSum, kNewSum)), 0);
    EXPECT_EQ(modeAndOwner("owned"), std::pair(mode_t{06755}, nobody->pw_uid));
}

// The payload's own links are members, never ways: a source reached through one is refused.
TEST_F(CmdInterfaceTest, NoSourceIsReachedThroughALinkOfThePayload) {
    WriteFile(tmp / "outside/new.txt", kNew);
    // lnk is a link inside the payload to a folder outside it.
    fs::create_directory_symlink(tmp / "outside", payload + "/lnk");
    CmdInterface cmd(payload, "/usr/bin", backup);
    testsupport::StderrCapture log;
    // A source path through lnk is refused, and nothing is created at the destination.
    EXPECT_EQ(cmd.performFileUpdationWithInfo(Entry("ADD", "lnk/new.txt", res("taken.txt"), kAbsent, kNewSum)), 1);
    EXPECT_FALSE(fs::exists(res("taken.txt")));
}

TEST_F(CmdInterfaceTest, CleanupRemovesEmptiedFoldersUpToTheBundleOnly) {
    const std::string app = tmp / "Applications/Sample.app";
    WriteFile(app + "/Contents/Resources/en.lproj/only.strings", kOld);
    WriteFile(app + "/Contents/Resources/en.lproj/.DS_Store", "");
    fs::remove(app + "/Contents/Resources/en.lproj/only.strings");
    // en.lproj holds only a .DS_Store, which does not keep it; emptied folders go up through the
    // bundle itself but not the Applications folder above it.
    CmdInterface::cleanupEmptyParentDir(tmp / "Applications", app + "/Contents/Resources/en.lproj", true, true);
    EXPECT_FALSE(fs::exists(app));
    EXPECT_TRUE(fs::exists(tmp / "Applications"));

    WriteFile(tmp / "Loose/a/b/keep.txt", kOld);
    fs::remove(tmp / "Loose/a/b/keep.txt");
    // Loose has no bundle on the way up to the root, so nothing is removed even though the folders
    // are empty.
    CmdInterface::cleanupEmptyParentDir(tmp.path(), tmp / "Loose/a/b", true, true);
    EXPECT_TRUE(fs::exists(tmp / "Loose/a/b")) << "nothing outside a bundle is removed";

    // A folder on the way swapped for a link to a folder outside: nothing outside goes.
    const std::string outside = tmp / "Outside";
    fs::create_directories(outside + "/Empty");
    fs::create_directories(app + "/Contents");
    // Resources is now a link to outside, and Empty is reached through it, so it must stay.
    fs::create_directory_symlink(outside, app + "/Contents/Resources");
    CmdInterface::cleanupEmptyParentDir(tmp / "Applications", app + "/Contents/Resources/Empty", true, true);
    EXPECT_TRUE(fs::exists(outside + "/Empty"));
    // A ".DS_Store" that is a folder is not a file to drop: its folder stays, and what it holds.
    WriteFile(app + "/Contents/Other/.DS_Store/kept.txt", kOld);
    CmdInterface::cleanupEmptyParentDir(tmp / "Applications", app + "/Contents/Other", true, true);
    EXPECT_TRUE(fs::exists(app + "/Contents/Other/.DS_Store/kept.txt"));
}

TEST_F(CmdInterfaceTest, DirectoryOperations) {
    const std::string dir = res("Extra/Deep");
    CmdInterface cmd(payload, "/usr/bin", backup);
    // ADD creates the nested folders and returns 0.
    EXPECT_EQ(cmd.performDirectoryUpdationWithInfo({"ADD", dir}), 0);
    EXPECT_TRUE(fs::is_directory(dir));
    WriteFile(dir + "/file", kOld);
    // Removing a folder that still holds a file returns 0 but keeps the folder.
    EXPECT_EQ(cmd.performDirectoryUpdationWithInfo({"REMOVE", dir}), 0);
    EXPECT_TRUE(fs::exists(dir + "/file")) << "a folder with content is kept";
    fs::remove(dir + "/file");
    // Once empty, the folder is removed, and Extra with it.
    EXPECT_EQ(cmd.performDirectoryUpdationWithInfo({"REMOVE", dir}), 0);
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_FALSE(fs::exists(res("Extra"))) << "emptied parents inside the bundle go too";
    WriteFile(res("plain"), kOld);
    // plain is a regular file, so no folder can be made under it and the ADD fails.
    EXPECT_EQ(cmd.performDirectoryUpdationWithInfo({"ADD", res("plain/sub")}), 1);
}

}  // namespace
