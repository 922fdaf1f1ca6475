/*
 * Writes the undo side of a forward update before each change is made. For each file entry it
 * keeps the old file at the destination as a second name (LinkItem) or, failing that, a flushed
 * copy in the backup folder. It then appends the journal records that put that file back or remove
 * what the entry adds. beginFileEntry sets the per-entry name that takeBackup and every undo
 * record of the entry share; backupFileOperation must run before the entry's first change, and
 * attributesWillChange before an owner, group or mode change. Files are looked at through reach(),
 * while records keep the manifest's path. When a backup or record fails, the caller is told to
 * change nothing.
 */
#include "patcher/manifest/RollBackHandler.h"

#include <sys/stat.h>
#include <filesystem>

#include "patcher/core/LoggerUtility.h"
#include "patcher/manifest/MD5cksum.h"
#include "platform/foundation/Beep.h"
#include "platform/foundation/FileManager.h"

namespace fm = platform::FileManager;

namespace {

// std::filesystem's / replaces folder when name is absolute, which is why beginFileEntry keeps
// only the last component of an ObjectName.
std::string JoinPath(const std::string& folder, const std::string& name) {
    return (std::filesystem::path(folder) / name).string();
}

// The journal keeps the old owner, group and mode as numbers, so the replay restores them
// exactly, also for owners without an account name.
void KeepAttributes(FileOperationInfo& undo, const fm::ItemAttributes& attributes) {
    // Owner and group are kept as decimal ids; the mode goes through %o, so mode 0755 is recorded
    // as "755".
    undo.userID = std::to_string(attributes.ownerID);
    undo.groupID = std::to_string(attributes.groupID);
    undo.permission = platform::Format("%o", static_cast<unsigned>(attributes.permissions));
}

// Placeholder written into fields that have no value: no digest, no link destination, or no usable
// base name.
const std::string kAbsent(kAbsentValue);

}  // namespace

// _backupDir is declared before journal_, so it is already set when JoinPath builds the journal
// path. Nothing is opened or written here.
RollBackHandler::RollBackHandler(std::string backupDir, Reach reach)
    : _backupDir(std::move(backupDir)), reach_(std::move(reach)), journal_(JoinPath(_backupDir, kRollBackFileName)) {}

void RollBackHandler::beginFileEntry(const FileOperationInfo& info) {
    // Only the last component is kept, so ObjectName "a/b/lib.so" as the third entry gives
    // "3-lib.so". A trailing slash, "." or ".." gives kAbsent, so a name never points outside the
    // backup folder or at the folder itself.
    std::string base = std::filesystem::path(info.objectName).filename().string();
    if (base.empty() || base == "." || base == "..") base = kAbsent;
    currentName_ = platform::Format("%d-%@", ++entryCount_, base);
    // restoredPath_ belongs to one entry; clearing it stops attributesWillChange from skipping a
    // CHANGEPERM because of an earlier entry's restore.
    restoredPath_.clear();
}

std::optional<RollBackHandler::Backup> RollBackHandler::takeBackup(const std::string& path, const std::string& name) {
    // The result starts as Missing and is returned unchanged when nothing is at the path.
    Backup backup{name, JoinPath(_backupDir, name), Kind::Missing, std::nullopt};
    const std::string reached = reach(path);
    struct stat st {};
    // lstat, not stat, so a link is backed up as the link itself. Any lstat failure counts as
    // nothing there.
    if (::lstat(reached.c_str(), &st) != 0) return backup;
    if (S_ISDIR(st.st_mode)) {
        NSLevelledLog(0, "\"%@\" is a folder, which a file entry cannot back up or restore; nothing is changed", path);
        return std::nullopt;
    }
    backup.kind = S_ISLNK(st.st_mode) ? Kind::Link : Kind::File;
    // The destination is kept so that the replay can recreate the link with CREATELINK.
    if (backup.kind == Kind::Link) backup.linkDestination = fm::SymlinkDestination(reached);
    NSLevelledLog(3, "Creating backup: Copying \"%@\" to \"%@\" ", path, backup.path);
    // Every change puts a new file in place of the old one, so a second name keeps the old file
    // as it is, without copying it.
    fm::CopyOptions durably;
    durably.flush = fm::CopyOptions::Flush::ContentAndName;
    // A second name costs no copying. The copy is used only when linking fails, and its content
    // and name are flushed before the record that relies on it is written.
    if (fm::LinkItem(reached, backup.path) || fm::CopyItem(reached, backup.path, durably)) return backup;
    NSLevelledLog(3, "File copy operation failed.");
    NSLevelledLog(0, "No backup of \"%@\" could be made; nothing is changed", path);
    return std::nullopt;
}

bool RollBackHandler::journalRestore(const std::string& operation, const std::string& path, const Backup& backup,
                                     const std::string& expectedNow, const std::optional<std::string>& backupDigest) {
    // Records the undo that puts the backup back at path.
    FileOperationInfo undo;
    undo.objectName = backup.name;
    undo.destinationPath = path;
    // A link backup is restored by recreating the link, so it carries no checksum and no
    // attributes.
    if (backup.kind == Kind::Link) {
        undo.operation = "CREATELINK";
        undo.renamePath = backup.linkDestination.value_or(kAbsent);
        return append(undo);
    }
    undo.operation = operation;
    // beforePatch is what the entry leaves at path. afterPatch is the backup's MD5, taken from
    // backupDigest or read from the backup, or kAbsent when it cannot be read.
    undo.beforePatch = expectedNow;
    undo.afterPatch = backupDigest ? *backupDigest : MD5cksum::getMD5cksumOfFile(backup.path).value_or(kAbsent);
    const auto attributes = fm::AttributesOfItem(backup.path);
    if (attributes) KeepAttributes(undo, *attributes);
    if (!append(undo)) return false;
    // Set only once the record is on disk and carries attributes, so attributesWillChange skips
    // only a path whose old mode really is journaled.
    if (attributes) restoredPath_ = path;
    return true;
}

bool RollBackHandler::journalRemove(const std::string& path, const std::string& objectName,
                                    const std::string& expectedNow) {
    // Undoes a file that is new at path; expectedNow is the content the entry will leave there.
    FileOperationInfo undo;
    undo.operation = "REMOVE";
    undo.beforePatch = expectedNow;
    undo.objectName = objectName;
    undo.destinationPath = path;
    return append(undo);
}

int RollBackHandler::backupFileOperation(const FileOperationInfo& info, FileOperation operation,
                                         const std::optional<std::string>& digestNow) {
    // An entry that skipped beginFileEntry still gets a name. Once set, the name stays until the
    // next beginFileEntry.
    if (currentName_.empty()) beginFileEntry(info);
    const std::string& d = info.destinationPath;
    bool journaled = true;
    switch (operation) {
        case FileOperation::Add:
            // Only when nothing is at D; an Add over an existing file journals nothing.
            if (!fm::EntryExists(reach(d))) journaled = journalRemove(d, currentName_, info.afterPatch);
            break;
        case FileOperation::Remove:
        case FileOperation::RemoveLink: {
            auto backup = takeBackup(d, currentName_);
            if (!backup) return 1;
            if (backup->kind != Kind::Missing) journaled = journalRestore("ADD", d, *backup, info.afterPatch);
            break;
        }
        case FileOperation::Overwrite:
        case FileOperation::BlindOverwrite:
        case FileOperation::Patch:
        case FileOperation::Touch: {
            auto backup = takeBackup(d, currentName_);
            if (!backup) return 1;
            if (backup->kind != Kind::Missing) {
                // digestNow describes the file at D, which a second name shares, so it is reused
                // only for a plain file and never for a link.
                const bool known = backup->kind == Kind::File && digestNow;
                journaled = journalRestore("OVERWRITE", d, *backup, info.afterPatch, known ? digestNow : std::nullopt);
            } else if (operation == FileOperation::Overwrite || operation == FileOperation::BlindOverwrite) {
                journaled = journalRemove(d, currentName_, info.afterPatch);
            }
            const std::string& r = info.renamePath;
            // R gets its own backup, "<n>r-<name>", only when it is given and differs from D
            // ignoring case. For example, D "Lib/a" and R "lib/A" count as the same file.
            if (operation == FileOperation::BlindOverwrite && !IsAbsentValue(r) && !EqualsIgnoringCase(r, d)) {
                auto alternate = takeBackup(r, currentName_ + "r");
                if (!alternate) return 1;
                if (alternate->kind != Kind::Missing) {
                    // The && keeps an earlier failure, and it also skips this record once one has
                    // failed.
                    journaled = journaled && journalRestore("ADD", r, *alternate, info.afterPatch);
                }
            }
            break;
        }
        case FileOperation::Rename: {
            const std::string& t = info.renamePath;
            // A file the rename replaces comes back after the file has been moved back.
            auto replaced = takeBackup(t, currentName_ + "r");
            if (!replaced) return 1;
            if (replaced->kind != Kind::Missing) journaled = journalRestore("ADD", t, *replaced, info.afterPatch);
            FileOperationInfo undo;
            undo.operation = "RENAME";
            undo.objectName = currentName_;
            // The undo renames the other way, from T back to D, and carries the entry's own
            // checksums.
            undo.destinationPath = t;
            undo.renamePath = d;
            undo.beforePatch = info.beforePatch;
            undo.afterPatch = info.afterPatch;
            journaled = journaled && append(undo);
            break;
        }
        case FileOperation::CreateLink: {
            auto backup = takeBackup(d, currentName_);
            if (!backup) return 1;
            if (backup->kind == Kind::File) {
                // A link cannot be checked against the file it replaced: the replay, newest entry
                // first, removes the link and then adds the file back from its backup.
                journaled = journalRestore("ADD", d, *backup, info.afterPatch) &&
                            journalRemove(d, currentName_, info.afterPatch);
            } else if (backup->kind == Kind::Link) {
                // Link over link: the old link comes back as a CREATELINK.
                journaled = journalRestore("OVERWRITE", d, *backup, info.afterPatch);
            } else {
                // Nothing was there, so removing the new link is the whole undo.
                journaled = journalRemove(d, currentName_, info.afterPatch);
            }
            break;
        }
        // These change no content at D. An attribute-only change is journaled by
        // attributesWillChange.
        case FileOperation::ChangePerm:
        case FileOperation::Ignore:
        case FileOperation::Other: break;
    }
    if (journaled) return 0;
    NSLevelledLog(0, "The rollback file %@ could not be written; \"%@\" is not changed", journal_.path(), d);
    return 1;
}

bool RollBackHandler::attributesWillChange(const std::string& path) {
    // Its restore takes back the old attributes too: a second record would cost a flush.
    if (path == restoredPath_) return true;
    auto attributes = fm::AttributesOfItem(reach(path));
    // Nothing readable to keep, so the change may go ahead unjournaled.
    if (!attributes) return true;
    FileOperationInfo undo;
    undo.operation = "CHANGEPERM";
    // Outside an entry, the record takes kAbsent as its ObjectName.
    undo.objectName = currentName_.empty() ? kAbsent : currentName_;
    undo.destinationPath = path;
    KeepAttributes(undo, *attributes);
    return append(undo);
}

bool RollBackHandler::folderWillBeCreated(const std::string& folder) {
    // Journaled before the folder exists; the caller makes the folder only after true.
    return appendDirectory({"REMOVE", folder});
}

bool RollBackHandler::addUndoDirectoryCommand(const DirectoryOperationInfo& info, DirectoryOperation operation) {
    // Checked before the entry runs. An Add of an existing folder journals nothing, an Add of a
    // new one journals REMOVE, and a Remove of a missing one journals nothing.
    const bool exists = fm::EntryExists(reach(info.directoryBase));
    // Any other operation is journaled with its own operation name.
    DirectoryOperationInfo undo{info.operation, info.directoryBase};
    if (operation == DirectoryOperation::Add) {
        // A folder that was already there is not ours to remove.
        if (exists) return true;
        undo.operation = "REMOVE";
    } else if (operation == DirectoryOperation::Remove) {
        if (!exists) return true;
        undo.operation = "ADD";
    }
    return appendDirectory(undo);
}

bool RollBackHandler::append(const FileOperationInfo& undo) {
    // Each failure beeps and logs; the caller turns false into a refused change.
    if (journal_.appendFile(undo)) return true;
    platform::Beep();
    NSLevelledLog(0, "Failed to write the rollback file %@", journal_.path());
    return false;
}

bool RollBackHandler::appendDirectory(const DirectoryOperationInfo& undo) {
    if (journal_.appendDirectory(undo)) return true;
    platform::Beep();
    NSLevelledLog(0, "Failed to write the rollback file %@", journal_.path());
    return false;
}
