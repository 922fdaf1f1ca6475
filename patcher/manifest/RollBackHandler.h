// The rollback journal of a forward update: before each file entry a backup copy of the file
// it is about to change, after each change the entry that undoes it (see RollBackJournalFile
// for the file itself).
//
// Backup names. Every file entry gets its own backup name, "<n>-<name>", where n counts the
// entries of this walk and name is the last component of the entry's ObjectName. The journal
// entry carries that name as its ObjectName, so two entries sharing an ObjectName (or both
// without one) never share a backup, and no ObjectName can point outside the backup folder.
//
// Inverse of a file entry, by backup state (following links: a backup file; a dangling link:
// a backup link; else none):
//
//   forward                          backup file/link   none
//   ADD                              nothing            REMOVE
//   REMOVE, REMOVELINK               ADD                nothing
//   OVERWRITE, BLINDOVERWRITE        OVERWRITE          REMOVE if nothing was there before
//                                                       and no RenamePath, else nothing
//   PATCH, TOUCH                     OVERWRITE          nothing
//   RENAME                           RENAME             nothing
//   CREATELINK                       ADD, then REMOVE   REMOVE
//
// A link that replaced a file is undone by two entries, replayed newest first: REMOVE the
// link, then ADD the file from its backup (a link's content has no checksum to compare).
//
// Directories: ADD of a folder that did not exist journals REMOVE; REMOVE of an existing folder
// journals ADD; other names are journaled unchanged.
//
// A backup link turns every journaled inverse into CREATELINK to the old link destination.
// Failures to copy a backup are logged and ignored; a journal write that fails sounds the
// beep, and the entry goes out with the next write.
#pragma once

#include <optional>
#include <string>

#include "patcher/manifest/FileOperationInfo.h"
#include "patcher/manifest/RollBackJournalFile.h"

inline constexpr const char* kRollBackFileName = "RollBack.xml";

class RollBackHandler {
public:
    // init: nothing is written until the first entry is journaled.
    explicit RollBackHandler(std::string backupDir);

    // Copies the entry's destination into the backup folder under the entry's own backup name.
    // 0 when there was nothing to copy or the copy succeeded, 1 when the copy failed.
    int backupFileOperation(const FileOperationInfo& info);

    // Journals the inverse of a file entry that succeeded.
    void addUndoFileCommand(const FileOperationInfo& info);
    // Journals the inverse of a directory entry; called before the entry is performed.
    void addUndoDirectoryCommand(const DirectoryOperationInfo& info);

    const std::string& rollBackFile() const { return _journal.path(); }

private:
    enum class BackupState { File, Link, None };

    std::string backupName(const FileOperationInfo& info);
    std::optional<std::string> inverseOperation(const std::string& forward, BackupState state) const;
    void write(bool written);

    std::string _backupDir;
    RollBackJournalFile _journal;
    int _entryCount = 0;
    // The backup name of the entry being performed, and whether its destination existed.
    std::optional<std::string> _currentBackupName;
    bool _destinationExisted = true;
};
