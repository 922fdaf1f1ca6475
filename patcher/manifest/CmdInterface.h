// The file and directory operations of one manifest walk.
//
// Each operation checks the installed file's MD5 against the entry's checksums before and
// after it changes anything: an entry already applied is recognised and skipped, a file that
// is not the expected one is never replaced (BLINDOVERWRITE may still replace it when the
// file versions allow it). With a backup folder every file entry is backed up first and the
// inverse of every change is journaled (RollBackHandler); without one (the rollback replay)
// nothing is journaled. Operations answer 0 on success, also when nothing had to be done, and
// 1 on failure, after logging why.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

#include "patcher/manifest/FileOperationInfo.h"

class RollBackHandler;

class CmdInterface {
public:
    // init:withResDir:withBackupDir:
    CmdInterface(std::string payloadDir, std::string resourceDir, std::optional<std::string> backupDir);
    ~CmdInterface();
    CmdInterface(const CmdInterface&) = delete;
    CmdInterface& operator=(const CmdInterface&) = delete;

    // The dispatcher for file entries: backup, the operation, the touch, owner and mode.
    int performFileUpdationWithInfo(const FileOperationInfo& info);

    int addFileOperation(const FileOperationInfo& info);
    int removeFileOperation(const FileOperationInfo& info);
    int overwriteFileOperation(const FileOperationInfo& info);
    int blindOverwriteFileOperation(const FileOperationInfo& info);
    int patchFileOperation(const FileOperationInfo& info);
    int renameFileOperation(const FileOperationInfo& info);
    int createLinkOperation(const FileOperationInfo& info);
    int touchFileOperation(const FileOperationInfo& info);
    int writeUndoForFileSetOperation(const FileOperationInfo& info);

    // Directory entries; the inverse is journaled before the operation, whatever its outcome.
    int performDirectoryUpdationWithInfo(const DirectoryOperationInfo& info);
    int addDirectoryOperation(const DirectoryOperationInfo& info);
    int removeDirectoryOperation(const DirectoryOperationInfo& info);

    void setWriteUndo(bool flag) { _writeUndo = flag && _rollBackHandler; }

    // Removes the empty folders an operation left behind, from `dir` upwards: inside a bundle
    // up to and including the bundle folder (".lproj" folders do not count as bundles), and
    // never one of the top folders of the machine. Always true.
    static bool cleanupEmptyParentDir(const std::string& dir, bool removeDS_Store, bool onlyDirsInBundle);
    // Creates `path` and every missing parent with default attributes.
    static bool createDirectoryAtPath(const std::string& path);
    // Sets the modification time of an existing path to now.
    static bool touchFile(const std::string& path);
    // Applies the entry's owner, group and mode to its destination; always 0.
    static int setAttributeForFile(const FileOperationInfo& info);
    // Applies a mode (0: leave it), an owner and a group account name, each on its own.
    static bool setAttribute(const std::string& path, mode_t perms, const std::optional<std::string>& userName,
                             const std::optional<std::string>& groupName);

private:
    std::string sourcePath(const FileOperationInfo& info) const;
    int touchAndSetAttributes(const FileOperationInfo& info, bool touch);

    std::optional<std::string> _backupDir;
    std::string _payloadDir;
    std::string _resourceDir;
    std::unique_ptr<RollBackHandler> _rollBackHandler;
    bool _writeUndo = false;
};
