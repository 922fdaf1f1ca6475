/*
 * Tests the rollback journal, which records inverse changes in a manifest-shaped file in the
 * backup folder and is read back through JournalAsManifest. Each forward file or directory change
 * handed to CmdInterface or RollBackHandler must leave a record of its inverse, and that record
 * must be on disk before the change runs. ProcessManifest::performRollback then replays the
 * journal newest first. The tests cut the journal at every byte, block one undo midway, and make
 * the journal folder missing to check which records count and which changes may run. Every test
 * builds its own TempDir, so no state is shared between tests.
 */
#include "patcher/manifest/RollBackHandler.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "ManifestFixture.h"
#include "StderrCapture.h"
#include "patcher/manifest/CmdInterface.h"
#include "patcher/manifest/ProcessManifest.h"
#include "platform/foundation/Xml.h"

namespace fs = std::filesystem;
using namespace manifest_test;

namespace {

// kAbsent is what the expectations use for journal fields the forward entry gave no value, such as
// the BeforePatch of a restored removal or the permissions recorded for an undone ADD.
const std::string kOld = "old\n", kNew = "new\n", kAbsent(kAbsentValue);

// Every value of the journal's only file entry, by its path inside the entry.
std::map<std::string, std::string> OnlyFileEntry(const std::string& backupDir) {
    // Left empty when the journal cannot be loaded, so any expected map then fails the comparison
    // and shows nothing was read.
    std::map<std::string, std::string> values;
    auto loaded = JournalAsManifest(backupDir);
    if (!loaded.document) return values;
    auto entries = loaded.document->evaluate("/Manifest/FileSet/File").nodes;
    // More or fewer than one entry yields a single "entries" key holding the count, so the failure
    // message shows how many records were written instead of one field.
    if (entries.size() != 1) return {{"entries", std::to_string(entries.size())}};
    const auto& entry = entries.front();
    for (const char* path : {"Operation", "ObjectName", "Checksum/BeforePatch", "Checksum/AfterPatch",
                             "Permissions/UserID", "Permissions/GroupID", "Permissions/Permission"}) {
        // "(none)" marks an element missing altogether, which lets a comparison tell a left-out
        // element apart from one that holds kAbsent.
        values[path] = entry.singleElementValue(std::string("./") + path).value_or("(none)");
    }
    for (const char* element : {"DestinationPath", "RenamePath"}) {
        // at(0) throws when the element is missing, so every journaled file entry must carry both
        // DestinationPath and RenamePath, even when no rename is involved.
        auto node = entry.evaluate(std::string("./") + element).nodes.at(0);
        values[std::string(element) + "@dir"] = node.attribute("dir").value_or("(none)");
        values[std::string(element) + "@defName"] = node.attribute("defName").value_or("(none)");
    }
    return values;
}

// One forward entry and its expected journal record. setup prepares the tree and may be null,
// which the loop skips. entry builds the FileOperationInfo and expected builds the map
// OnlyFileEntry must return. All three take the temp root because every path in the record is
// absolute.
struct Case {
    const char* name;
    std::function<void(const std::string& folder)> setup;
    std::function<FileOperationInfo(const std::string& folder)> entry;
    std::function<std::map<std::string, std::string>(const std::string& folder)> expected;
};

// Sets only the operation and destination. Every other field keeps its default, which the cases
// rely on wherever they expect kAbsent.
FileOperationInfo Forward(const char* operation, std::string destination) {
    FileOperationInfo info;
    info.operation = operation;
    info.destinationPath = std::move(destination);
    return info;
}

TEST(RollBackJournal, EachEntryIsJournaledAsItsInverse) {
    // Only root can chown to owner 1 and group 2. Without root, the file keeps the effective user
    // and group, and the expectation switches to those ids.
    const bool root = ::geteuid() == 0;
    const Case cases[] = {
        {"removed file comes back from its backup with the backup's owner and mode",
         [root](const std::string& f) {
             // A REMOVE must journal the owner and mode of the file it deletes, so that the
             // inverse ADD brings them back: mode 0640 is recorded as "640".
             WriteFile(f + "/app/a.txt", kOld, 0640);
             if (root) {
                 ASSERT_EQ(::chown((f + "/app/a.txt").c_str(), 1, 2), 0);
             }
         },
         [](const std::string& f) { return Forward("REMOVE", f + "/app/a.txt"); },
         [root](const std::string& f) {
             return std::map<std::string, std::string>{
                 {"Operation", "ADD"},
                 {"ObjectName", "1-x1y2z3"},
                 {"DestinationPath@dir", f + "/app/a.txt"},
                 {"DestinationPath@defName", ""},
                 {"Checksum/BeforePatch", kAbsent},
                 {"Checksum/AfterPatch", Md5Of(kOld)},
                 {"RenamePath@dir", kAbsent},
                 {"RenamePath@defName", ""},
                 {"Permissions/UserID", root ? "1" : std::to_string(::geteuid())},
                 {"Permissions/GroupID", root ? "2" : std::to_string(::getegid())},
                 {"Permissions/Permission", "640"}};
         }},
        {"an overwrite that also changes the mode has one record: its restore brings the old mode back",
         [](const std::string& f) { WriteFile(f + "/app/a.txt", kOld, 0640); },
         [](const std::string& f) {
             // The forward entry asks for mode 755, but the inverse record swaps the checksums
             // (Before is the new content, After is the old) and keeps the file's current mode
             // 640, so one record both restores the content and undoes the mode change.
             auto info = Forward("OVERWRITE", f + "/app/a.txt");
             info.objectName = "new.txt";
             info.beforePatch = Md5Of(kOld);
             info.afterPatch = Md5Of(kNew);
             info.permission = "755";
             return info;
         },
         [](const std::string& f) {
             return std::map<std::string, std::string>{{"Operation", "OVERWRITE"},
                                                       {"ObjectName", "1-new.txt"},
                                                       {"DestinationPath@dir", f + "/app/a.txt"},
                                                       {"DestinationPath@defName", ""},
                                                       {"Checksum/BeforePatch", Md5Of(kNew)},
                                                       {"Checksum/AfterPatch", Md5Of(kOld)},
                                                       {"RenamePath@dir", kAbsent},
                                                       {"RenamePath@defName", ""},
                                                       {"Permissions/UserID", std::to_string(::geteuid())},
                                                       {"Permissions/GroupID", std::to_string(::getegid())},
                                                       {"Permissions/Permission", "640"}};
         }},
        {"added file is removed again; the old attributes of a file that was not there are none", nullptr,
         [](const std::string& f) {
             // There is no setup, so the destination does not exist yet. The inverse REMOVE checks
             // the added content through BeforePatch, and no permissions are recorded because
             // there was no earlier file.
             auto info = Forward("ADD", f + "/app/new.txt");
             info.objectName = "new.txt";
             info.afterPatch = Md5Of(kNew);
             info.permission = "755";
             return info;
         },
         [](const std::string& f) {
             return std::map<std::string, std::string>{{"Operation", "REMOVE"},
                                                       {"ObjectName", "1-new.txt"},
                                                       {"DestinationPath@dir", f + "/app/new.txt"},
                                                       {"DestinationPath@defName", ""},
                                                       {"Checksum/BeforePatch", Md5Of(kNew)},
                                                       {"Checksum/AfterPatch", kAbsent},
                                                       {"RenamePath@dir", kAbsent},
                                                       {"RenamePath@defName", ""},
                                                       {"Permissions/UserID", kAbsent},
                                                       {"Permissions/GroupID", kAbsent},
                                                       {"Permissions/Permission", kAbsent}};
         }},
        {"rename swaps the paths and keeps the checksums; the file keeps its own attributes",
         [](const std::string& f) { WriteFile(f + "/app/a.txt", kOld); },
         [](const std::string& f) {
             // Renaming a.txt to b.txt is undone by renaming b.txt back to a.txt, so the two paths
             // trade places in the record.
             auto info = Forward("RENAME", f + "/app/a.txt");
             info.renamePath = f + "/app/b.txt";
             info.afterPatch = Md5Of(kOld);
             return info;
         },
         [](const std::string& f) {
             return std::map<std::string, std::string>{{"Operation", "RENAME"},
                                                       {"ObjectName", "1-x1y2z3"},
                                                       {"DestinationPath@dir", f + "/app/b.txt"},
                                                       {"DestinationPath@defName", ""},
                                                       {"Checksum/BeforePatch", kAbsent},
                                                       {"Checksum/AfterPatch", Md5Of(kOld)},
                                                       {"RenamePath@dir", f + "/app/a.txt"},
                                                       {"RenamePath@defName", ""},
                                                       {"Permissions/UserID", kAbsent},
                                                       {"Permissions/GroupID", kAbsent},
                                                       {"Permissions/Permission", kAbsent}};
         }},
        {"a replaced link is re-created with its old destination",
         [](const std::string& f) {
             // The existing link points at "A". The forward entry retargets it to "B", so the
             // record must hold the target read from the link on disk, not the one in the entry.
             fs::create_directories(f + "/app");
             fs::create_symlink("A", f + "/app/Current");
         },
         [](const std::string& f) {
             auto info = Forward("CREATELINK", f + "/app/Current");
             info.renamePath = "B";
             return info;
         },
         [](const std::string& f) {
             return std::map<std::string, std::string>{{"Operation", "CREATELINK"},
                                                       {"ObjectName", "1-x1y2z3"},
                                                       {"DestinationPath@dir", f + "/app/Current"},
                                                       {"DestinationPath@defName", ""},
                                                       {"Checksum/BeforePatch", kAbsent},
                                                       {"Checksum/AfterPatch", kAbsent},
                                                       {"RenamePath@dir", "A"},
                                                       {"RenamePath@defName", ""},
                                                       {"Permissions/UserID", kAbsent},
                                                       {"Permissions/GroupID", kAbsent},
                                                       {"Permissions/Permission", kAbsent}};
         }},
        {"a change of mode alone is undone by the old numeric owner, group and mode",
         [](const std::string& f) { WriteFile(f + "/app/tool", kOld, 0644); },
         [](const std::string& f) {
             // The inverse of a mode change records the file's mode before the change (644), read
             // from disk, together with the numeric owner and group.
             auto info = Forward("CHANGEPERM", f + "/app/tool");
             info.permission = "755";
             return info;
         },
         [](const std::string& f) {
             return std::map<std::string, std::string>{{"Operation", "CHANGEPERM"},
                                                       {"ObjectName", "1-x1y2z3"},
                                                       {"DestinationPath@dir", f + "/app/tool"},
                                                       {"DestinationPath@defName", ""},
                                                       {"Checksum/BeforePatch", kAbsent},
                                                       {"Checksum/AfterPatch", kAbsent},
                                                       {"RenamePath@dir", kAbsent},
                                                       {"RenamePath@defName", ""},
                                                       {"Permissions/UserID", std::to_string(::geteuid())},
                                                       {"Permissions/GroupID", std::to_string(::getegid())},
                                                       {"Permissions/Permission", "644"}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string backup = tmp / "payload/backupDir";
        fs::create_directories(backup);
        WriteFile(tmp / "payload/new.txt", kNew);
        if (c.setup) c.setup(tmp.path());
        {
            // The block ends the CmdInterface's life before the journal is read, so the check sees
            // what is left on disk once it is gone.
            CmdInterface cmd(tmp / "payload", "/usr/bin", backup);
            ASSERT_EQ(cmd.performFileUpdationWithInfo(c.entry(tmp.path())), 0);
        }
        EXPECT_EQ(OnlyFileEntry(backup), c.expected(tmp.path()));
    }
}

// After every append, the journal must load without recovery and hold exactly as many file entries
// as calls so far.
TEST(RollBackJournal, EachRecordIsOnDiskWhenItsAppendAnswers) {
    TempDir tmp;
    RollBackHandler handler(tmp.path());
    const std::string journal = tmp / kRollBackFileName;
    // Constructing the handler alone must not create the journal file.
    EXPECT_FALSE(fs::exists(journal)) << "nothing is written before the first entry";
    for (int i = 1; i <= 4; ++i) {
        // The name holds <, &, " and >, so it reads back unchanged only if the journal escapes
        // them in the dir attribute.
        FileOperationInfo info = Forward("ADD", tmp / ("f" + std::to_string(i) + " <&\">"));
        // beginFileEntry comes before backupFileOperation for every entry, the same order used
        // throughout these tests.
        handler.beginFileEntry(info);
        ASSERT_EQ(handler.backupFileOperation(info, FileOperation::Add), 0);
        auto loaded = JournalAsManifest(tmp.path());
        ASSERT_TRUE(loaded.document);
        // The loader must not report a recovery: the file on disk is already whole when the append
        // returns.
        EXPECT_FALSE(loaded.recovered);
        auto entries = loaded.document->evaluate("/Manifest/FileSet/File").nodes;
        ASSERT_EQ(entries.size(), static_cast<size_t>(i));
        EXPECT_EQ(entries.back().evaluate("./DestinationPath").nodes.at(0).attribute("dir"), info.destinationPath);
    }
    // Adding NewFolder journals its removal, while removing a folder that does not exist journals
    // nothing, which leaves exactly one REMOVE directory record.
    handler.addUndoDirectoryCommand({"ADD", tmp / "NewFolder"}, DirectoryOperation::Add);
    handler.addUndoDirectoryCommand({"REMOVE", tmp / "Missing"}, DirectoryOperation::Remove);
    auto loaded = JournalAsManifest(tmp.path());
    ASSERT_TRUE(loaded.document);
    auto directories = loaded.document->evaluate("/Manifest/DirectorySet/Directory").nodes;
    ASSERT_EQ(directories.size(), 1u) << "removing a missing folder has nothing to undo";
    EXPECT_EQ(directories[0].singleElementValue("./Operation"), "REMOVE");
}

// A journal cut at any byte, as a full volume or a power cut leaves it, is replayed up to its
// last whole record: exactly the changes whose records were complete are undone, and the run
// that wrote it needs no person to act.
TEST(RollBackJournal, AJournalCutAtAnyByteUndoesExactlyItsWholeRecords) {
    TempDir tmp;
    const std::string backup = tmp / "backup", app = tmp / "app";
    fs::create_directories(backup);
    const std::string journal = backup + "/" + kRollBackFileName;
    // Record boundaries, after each append: the file added by entry i goes with record i.
    std::vector<std::uintmax_t> ends;
    std::vector<std::string> added;
    {
        RollBackHandler handler(backup);
        // The folder is journaled first, so ends[0] is where the folder record ends and ends[i +
        // 1] is where the record of added file i ends.
        ASSERT_TRUE(handler.folderWillBeCreated(app + "/Made"));
        ends.push_back(fs::file_size(journal));
        for (int i = 0; i < 3; ++i) {
            added.push_back(app + "/Made/added" + std::to_string(i) + ".txt");
            FileOperationInfo info = Forward("ADD", added.back());
            handler.beginFileEntry(info);
            ASSERT_EQ(handler.backupFileOperation(info, FileOperation::Add), 0);
            ends.push_back(fs::file_size(journal));
        }
    }
    const std::string whole = ReadFile(journal);
    // The cut runs from 0 to the full length inclusive, covering an empty journal, the whole
    // journal and every byte boundary in between.
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        // Each round rebuilds the tree with all three files present, so every undo has something
        // to act on.
        fs::remove_all(app);
        for (const auto& file : added) WriteFile(file, "added\n");
        WriteFile(journal, whole.substr(0, cut), 0600);
        // records counts the boundaries at or before the cut. For example, a cut exactly at
        // ends[1] gives 2: the folder record and the record of file 0.
        const std::size_t records = std::ranges::count_if(ends, [cut](std::uintmax_t end) { return end <= cut; });
        testsupport::StderrCapture quiet;
        ProcessManifest replay("", backup, app, "/usr/bin", backup);
        // Replay must succeed whatever the cut, since a partial trailing record is dropped rather
        // than treated as an error.
        ASSERT_EQ(replay.performRollback(), kUpdateResultSuccessful) << "cut at " << cut;
        // Newest first: the files of whole records are gone, and the folder only once it is empty.
        for (std::size_t i = 0; i < added.size(); ++i) {
            // File i has record i + 1, so it is gone only when records >= i + 2. With records = 2,
            // file 0 is removed and files 1 and 2 stay.
            EXPECT_EQ(fs::exists(added[i]), i + 1 >= records) << "cut at " << cut << ", file " << i;
        }
        // The folder goes only when all four records are whole, because its REMOVE is replayed
        // last and needs the three files gone.
        EXPECT_EQ(fs::exists(app + "/Made"), records == 0 || records < added.size() + 1) << "cut at " << cut;
    }
}

// Two ADD records are journaled, each with the content kNew as its checksum.
TEST(RollBackJournal, AReplayMarksWhatItUndidAndALaterOneDoesOnlyTheRest) {
    TempDir tmp;
    const std::string backup = tmp / "backup", app = tmp / "app";
    fs::create_directories(backup);
    {
        RollBackHandler handler(backup);
        for (const char* name : {"a.txt", "b.txt"}) {
            FileOperationInfo info = Forward("ADD", app + "/" + name);
            info.afterPatch = Md5Of(kNew);
            handler.beginFileEntry(info);
            ASSERT_EQ(handler.backupFileOperation(info, FileOperation::Add), 0);
        }
    }
    // a.txt gets the recorded content, so its inverse REMOVE can apply.
    WriteFile(app + "/a.txt", kNew);
    // b.txt cannot go: a folder holds its place.
    fs::create_directories(app + "/b.txt/inside");
    testsupport::StderrCapture log;
    {
        ProcessManifest replay("", backup, app, "/usr/bin", backup);
        // One change that cannot be undone makes the whole replay report a permanent error.
        EXPECT_EQ(replay.performRollback(), kUpdateResultPermanentError);
    }
    EXPECT_FALSE(fs::exists(app + "/a.txt")) << "the replay goes on past a change it cannot undo";
    // The log must name the inverse that failed, with its operation and path.
    EXPECT_NE(log.text().find("not undone: REMOVE " + app + "/b.txt"), std::string::npos) << log.text();
    // Once the way is clear the next replay does the rest, and only the rest: a new a.txt stays.
    fs::remove_all(app + "/b.txt");
    // b.txt now holds the recorded content, so the second replay can remove it. a.txt is recreated
    // with other content and must survive.
    WriteFile(app + "/b.txt", kNew);
    WriteFile(app + "/a.txt", "made since\n");
    {
        ProcessManifest replay("", backup, app, "/usr/bin", backup);
        EXPECT_EQ(replay.performRollback(), kUpdateResultSuccessful);
    }
    EXPECT_FALSE(fs::exists(app + "/b.txt"));
    EXPECT_TRUE(fs::exists(app + "/a.txt"));
}

// The journal folder does not exist yet, so the first append cannot be written.
TEST(RollBackJournal, AnEntryWhoseUndoCannotBeWrittenMustNotRun) {
    TempDir tmp;
    const std::string folder = tmp / "not-yet";
    RollBackHandler handler(folder);
    {
        testsupport::StderrCapture log;
        // A failed journal write returns 1, which tells the caller not to perform the change.
        EXPECT_EQ(handler.backupFileOperation(Forward("ADD", tmp / "first"), FileOperation::Add), 1);
        EXPECT_NE(log.text().find("Failed to write the rollback file"), std::string::npos);
    }
    fs::create_directories(folder);
    // Once the folder exists, appends work again on the same handler.
    EXPECT_EQ(handler.backupFileOperation(Forward("ADD", tmp / "second"), FileOperation::Add), 0);
    auto loaded = JournalAsManifest(folder);
    ASSERT_TRUE(loaded.document);
    // Only the second entry is recorded; the failed one left no partial record behind.
    EXPECT_EQ(loaded.document->evaluate("/Manifest/FileSet/File").nodes.size(), 1u);
}

TEST(RollBackJournal, TheUndoIsOnDiskBeforeTheChange) {
    TempDir tmp;
    const std::string backup = tmp / "backup";
    fs::create_directories(backup);
    WriteFile(tmp / "payload/new.txt", kNew);
    // bad.txt's content does not match the afterPatch checksum given to the entry built below.
    WriteFile(tmp / "payload/bad.txt", "not what the manifest says\n");
    CmdInterface cmd(tmp / "payload", "/usr/bin", backup);
    auto entry = [&](const char* object, const char* destination) {
        auto info = Forward("ADD", tmp / destination);
        info.objectName = object;
        info.afterPatch = Md5Of(kNew);
        return info;
    };
    // The destination's folders app, app/Deep and app/Deep/er do not exist yet, so adding the file
    // must also journal their removal.
    EXPECT_EQ(cmd.performFileUpdationWithInfo(entry("new.txt", "app/Deep/er/new.txt")), 0);
    // The copy is checked before it takes the destination's name: the failed entry changed
    // nothing, and the undo journaled ahead of it finds nothing to undo.
    EXPECT_EQ(cmd.performFileUpdationWithInfo(entry("bad.txt", "app/bad.txt")), 1);
    EXPECT_FALSE(fs::exists(tmp / "app/bad.txt"));
    // Neither the destination nor the partial copy that CmdInterface::partialPath names may be
    // left behind after the checksum fails.
    EXPECT_FALSE(fs::exists(CmdInterface::partialPath(tmp / "app/bad.txt")));

    auto loaded = JournalAsManifest(backup);
    ASSERT_TRUE(loaded.document);
    // The failed entry still has its record, proving the undo was written before the change was
    // attempted.
    ASSERT_EQ(loaded.document->evaluate("/Manifest/FileSet/File").nodes.size(), 2u);
    std::vector<std::string> folders;
    for (const auto& d : loaded.document->evaluate("/Manifest/DirectorySet/Directory").nodes) {
        EXPECT_EQ(d.singleElementValue("./Operation"), "REMOVE");
        folders.push_back(d.singleElementValue("./DirectoryBase").value_or(""));
    }
    // Folders are recorded in creation order, outermost first. bad.txt's folder already existed,
    // so it adds none.
    EXPECT_EQ(folders, (std::vector<std::string>{tmp / "app", tmp / "app/Deep", tmp / "app/Deep/er"}))
        << "every folder made for an added file is removed again, the innermost first on replay";
}

}  // namespace
