#include "patcher/manifest/RollBackHandler.h"

#include <filesystem>

#include "patcher/core/LoggerUtility.h"
#include "patcher/manifest/MD5cksum.h"
#include "platform/foundation/Beep.h"
#include "platform/foundation/FileManager.h"

namespace fm = platform::FileManager;

namespace {

std::string JoinPath(const std::string& folder, const std::string& name) {
    return (std::filesystem::path(folder) / name).string();
}

bool IsOneOf(const std::string& op, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (EqualsIgnoringCase(op, name)) return true;
    }
    return false;
}

std::string Octal(unsigned value) { return platform::Format("%o", value); }

}  // namespace

RollBackHandler::RollBackHandler(std::string backupDir)
    : _backupDir(std::move(backupDir)), _journal(JoinPath(_backupDir, kRollBackFileName)) {}

std::string RollBackHandler::backupName(const FileOperationInfo& info) {
    std::string base = std::filesystem::path(info.objectName).filename().string();
    if (base.empty()) base = std::string(kAbsentValue);
    return platform::Format("%d-%@", ++_entryCount, base);
}

int RollBackHandler::backupFileOperation(const FileOperationInfo& info) {
    const std::string& d = info.destinationPath;
    _currentBackupName = backupName(info);
    _destinationExisted = fm::EntryExists(d);
    // A link is backed up as a link, also one to a folder; folders themselves never are.
    if (!_destinationExisted || (fm::IsDirectory(d) && !fm::IsSymlink(d))) return 0;
    const std::string target = JoinPath(_backupDir, *_currentBackupName);
    NSLevelledLog(3, "Creating backup: Copying \"%@\" to \"%@\" ", d, target);
    if (fm::CopyItem(d, target)) return 0;
    NSLevelledLog(3, "File copy operation failed.");
    return 1;
}

std::optional<std::string> RollBackHandler::inverseOperation(const std::string& forward, BackupState state) const {
    const bool backedUp = state != BackupState::None;
    if (EqualsIgnoringCase(forward, "ADD")) return backedUp ? std::nullopt : std::optional<std::string>("REMOVE");
    if (EqualsIgnoringCase(forward, "CREATELINK")) return backedUp ? "ADD" : "REMOVE";
    if (!backedUp) return std::nullopt;
    if (IsOneOf(forward, {"REMOVE", "REMOVELINK"})) return "ADD";
    if (IsOneOf(forward, {"OVERWRITE", "BLINDOVERWRITE", "PATCH", "TOUCH"})) return "OVERWRITE";
    if (EqualsIgnoringCase(forward, "RENAME")) return "RENAME";
    return std::nullopt;
}

void RollBackHandler::addUndoFileCommand(const FileOperationInfo& info) {
    if (!_currentBackupName) _currentBackupName = backupName(info);
    const std::string backup = JoinPath(_backupDir, *_currentBackupName);
    BackupState state = fm::Exists(backup) ? BackupState::File
                        : fm::IsSymlink(backup) ? BackupState::Link
                                                : BackupState::None;

    auto inverse = inverseOperation(info.operation, state);
    // An overwrite that found nothing in place created the file: undoing it removes the file.
    const bool createdByOverwrite = !inverse && !_destinationExisted && IsAbsentValue(info.renamePath) &&
                                    IsOneOf(info.operation, {"OVERWRITE", "BLINDOVERWRITE"});
    if (createdByOverwrite) inverse = "REMOVE";
    if (!inverse) {
        if (state == BackupState::None) NSLevelledLog(3, "No rollback written as file does not exist.");
        return;
    }

    FileOperationInfo undo;
    undo.operation = state == BackupState::Link ? "CREATELINK" : *inverse;
    undo.objectName = *_currentBackupName;
    undo.touch = std::string(kAbsentValue);

    if (state == BackupState::Link) {
        undo.destinationPath = info.destinationPath;
        undo.renamePath = fm::SymlinkDestination(backup).value_or(std::string(kAbsentValue));
    } else if (IsAbsentValue(info.renamePath) || EqualsIgnoringCase(info.operation, "CREATELINK")) {
        undo.destinationPath = info.destinationPath;
        undo.renamePath = info.renamePath;
    } else {
        undo.destinationPath = info.renamePath;
        undo.renamePath = info.destinationPath;
    }

    if (EqualsIgnoringCase(info.operation, "RENAME")) {
        undo.beforePatch = info.beforePatch;
        undo.afterPatch = info.afterPatch;
    } else {
        undo.beforePatch = info.afterPatch;
        undo.afterPatch = state == BackupState::File
                              ? MD5cksum::getMD5cksumOfFile(backup).value_or(std::string(kAbsentValue))
                              : info.beforePatch;
    }

    auto attributes = state == BackupState::File ? fm::AttributesOfItem(backup) : std::nullopt;
    if (attributes) {
        undo.userID = std::to_string(attributes->ownerID);
        undo.groupID = std::to_string(attributes->groupID);
        undo.permission = Octal(attributes->permissions);
    } else {
        undo.userID = info.userID;
        undo.groupID = info.groupID;
        undo.permission = info.permission;
    }
    write(_journal.appendFile(undo));
    if (EqualsIgnoringCase(info.operation, "CREATELINK") && state == BackupState::File) {
        // A link cannot be checked against the file it replaced: the replay, newest entry first,
        // removes the link and then adds the file back from its backup.
        FileOperationInfo removeLink;
        removeLink.operation = "REMOVE";
        removeLink.objectName = undo.objectName;
        removeLink.destinationPath = undo.destinationPath;
        write(_journal.appendFile(removeLink));
    }
}

void RollBackHandler::addUndoDirectoryCommand(const DirectoryOperationInfo& info) {
    const bool exists = fm::EntryExists(info.directoryBase);
    DirectoryOperationInfo undo{info.operation, info.directoryBase};
    if (EqualsIgnoringCase(info.operation, "ADD")) {
        // A folder that was already there is not ours to remove.
        if (exists) return;
        undo.operation = "REMOVE";
    } else if (EqualsIgnoringCase(info.operation, "REMOVE")) {
        if (!exists) return;
        undo.operation = "ADD";
    }
    write(_journal.appendDirectory(undo));
}

void RollBackHandler::write(bool written) {
    if (written) return;
    platform::Beep();
    NSLevelledLog(0, "Failed to write the rollback file %@", _journal.path());
}
