// The rollback journal of a forward update, kept write-ahead: before a file entry changes
// anything, the files it may replace or remove are backed up and the entries that undo it are
// on disk (see RollBackJournalFile). Every undo entry is
// written so that replaying it is harmless when its change never happened (restoring a file that
// is still the old one does nothing, removing a file that was never added finds nothing), so a
// run stopped at any moment, by a failure, a signal, a crash or a power loss, is undone by
// replaying the whole journal.
//
// Backup names. Every file entry gets its own backup name, "<n>-<name>", where n counts the
// entries of this walk and name is the last component of the entry's ObjectName ("<n>r-<name>"
// for the second file an entry replaces). Backups are second names (hard links) of the old
// files where the volume allows, since every change puts a new file in place instead of writing
// into the old one; otherwise flushed copies. No ObjectName can point outside the backup folder.
// The replay puts a backup back by renaming it over the file (CmdInterface), so undoing needs no
// free space; a second name that a program still writing the old file changed meanwhile holds
// that file's newest data and is put back all the same (logged).
//
// Undo entries of a file entry, by what was at its destination D before it ran (journal order;
// the replay takes them newest first):
//
//   forward                          D was a file or link       D was missing
//   ADD                              -                          REMOVE D
//   REMOVE, REMOVELINK               ADD D                      -
//   OVERWRITE, BLINDOVERWRITE        OVERWRITE D                REMOVE D
//   PATCH, TOUCH                     OVERWRITE D                -
//   RENAME D to T                    [ADD T if T existed,] RENAME T to D
//   CREATELINK                       ADD D, then REMOVE D       REMOVE D
//   BLINDOVERWRITE with an existing alternate path R: also ADD R.
//
// A file backed up as a link is restored as that link (CREATELINK to its old destination). An
// entry that gives an owner, group or mode for an existing D ends with CHANGEPERM D carrying
// D's old numeric owner, group and mode, so a change of attributes alone is undone too. Undo
// entries with a backup carry the old file's numeric attributes; the others carry none.
//
// Folders: a folder an entry creates is journaled as a directory REMOVE before it is made (the
// replay takes directory entries after the files, newest first, so inner folders go first).
// A directory ADD of a folder that did not exist journals REMOVE; a directory REMOVE of an
// existing folder journals ADD.
//
// A folder in place of a file is never removed or replaced by a file entry: it cannot be backed
// up, so the entry fails before it changes anything. So does an entry whose backup or undo
// entries cannot be written.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "patcher/manifest/FileOperationInfo.h"
#include "patcher/manifest/RollBackJournalFile.h"

inline constexpr const char* kRollBackFileName = "RollBack.journal";

class RollBackHandler {
public:
    // The path by which an installed file is reached (see ConfinedFolder); the journal keeps
    // the path as the manifest names it.
    using Reach = std::function<std::string(const std::string& path)>;

    // init: nothing is written until the first entry is journaled.
    explicit RollBackHandler(std::string backupDir, Reach reach = {});

    // A new file entry begins: names its backups.
    void beginFileEntry(const FileOperationInfo& info);
    // Right before a file entry makes its first change: takes its backups and journals its undo
    // entries durably. 0 when the entry may go ahead, 1 (after logging why) when it must not
    // change anything. `digestNow`, when the entry has just taken the destination's MD5, is
    // recorded for its backup (a second name of the same file) instead of reading it again.
    int backupFileOperation(const FileOperationInfo& info, FileOperation operation,
                            const std::optional<std::string>& digestNow = std::nullopt);
    // Right before the entry changes the owner, group or mode of `path`: journals the old ones,
    // unless the entry's journal already puts the old file back with them.
    bool attributesWillChange(const std::string& path);
    // Before a folder is created for the current entry: journals its removal. False when the
    // journal could not be written (the folder must then not be made).
    bool folderWillBeCreated(const std::string& folder);
    // Journals the inverse of a directory entry; called before the entry is performed. False
    // when the journal could not be written.
    bool addUndoDirectoryCommand(const DirectoryOperationInfo& info, DirectoryOperation operation);

    const std::string& rollBackFile() const { return journal_.path(); }

private:
    enum class Kind { Missing, File, Link, Folder };
    struct Backup {
        std::string name;
        std::string path;
        Kind kind = Kind::Missing;
        std::optional<std::string> linkDestination;
    };

    std::optional<Backup> takeBackup(const std::string& path, const std::string& name);
    // `backupDigest`: the backed-up content's MD5 when it is known; else it is read.
    bool journalRestore(const std::string& operation, const std::string& path, const Backup& backup,
                        const std::string& expectedNow, const std::optional<std::string>& backupDigest = std::nullopt);
    bool journalRemove(const std::string& path, const std::string& objectName, const std::string& expectedNow);
    bool append(const FileOperationInfo& undo);
    bool appendDirectory(const DirectoryOperationInfo& undo);

    std::string reach(const std::string& path) const { return reach_ ? reach_(path) : path; }

    std::string _backupDir;
    Reach reach_;
    RollBackJournalFile journal_;
    int entryCount_ = 0;
    std::string currentName_;
    // Of the current entry: the path whose old file, with its owner, group and mode, the journal
    // already restores.
    std::string restoredPath_;
};
