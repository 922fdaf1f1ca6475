// File-system operations that need platform calls: modes, owners, links, folders. Every
// function answers true on success and false on failure, never throws and never logs.
//
// This system has no alias files (the Finder's kind of link): IsMacAlias answers false for
// every existing file and GetMacAliasTarget always fails.
#pragma once

#include <sys/types.h>

#include <string>

#include "patcher/system/FileSystemPath.h"

namespace FileSystemUtilsMac {

// The permission and special bits (mode & 0xfff); false for a missing path or a link.
bool GetMode(const FileSystemPath& path, mode_t& mode);
bool SetMode(const FileSystemPath& path, mode_t mode);

// False for a missing path or a link.
bool GetOwnerGroup(const FileSystemPath& path, uid_t& uid, gid_t& gid);
bool SetOwnerGroup(const FileSystemPath& path, uid_t uid, gid_t gid);

// False when nothing is at `path`; the final link is not followed.
bool IsRegularFile(const FileSystemPath& path, bool& isFile);
bool IsSymlink(const FileSystemPath& path, bool& isLink);

// The link's own content (at most 1024 bytes), not resolved.
bool GetSymlinkDestination(const FileSystemPath& path, std::string& destination);
bool CreateSymlink(const FileSystemPath& path, const std::string& destination);

// False when nothing is at `path`.
bool IsMacAlias(const FileSystemPath& path, bool& isAlias);
bool GetMacAliasTarget(const FileSystemPath& path, FileSystemPath& target);

// One directory with `mode`; with setModeExactly the mode is applied again so the creation mask
// has no effect, and a directory whose mode cannot be set is removed again (false).
bool CreateDirectory(const FileSystemPath& path, mode_t mode, bool setModeExactly);
// The directory and every missing parent, parents first, each as CreateDirectory makes it.
bool CreateDirectoryPath(const FileSystemPath& path, mode_t mode, bool setModeExactly);
// Removes an empty directory.
bool DeleteDirectory(const FileSystemPath& path);
// A new, uniquely named directory "/tmp/.tempdirXXXXXXXX".
bool CreateTemporaryDirectory(FileSystemPath& path);

}  // namespace FileSystemUtilsMac
