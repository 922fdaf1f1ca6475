/*
 * Provides mode, owner, link and directory operations on POSIX calls. The getters examine the
 * entry with lstat and refuse links through StatOfNonLink, while SetMode and SetOwnerGroup use
 * chmod and chown, which follow links. CreateDirectoryPath recurses through Parent() towards the
 * root and calls CreateDirectory for each missing level on the way back, so parents are made
 * before children.
 */
#include "patcher/system/FileSystemUtilsMac.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "patcher/system/FileSystemUtils.h"

namespace FileSystemUtilsMac {
namespace {

constexpr std::size_t kMaxLinkBytes = 1024;

// True only for an existing entry that is not itself a link; a link to a file is refused rather
// than described by its target.
bool StatOfNonLink(const FileSystemPath& path, struct stat& st) {
    return lstat(path.AsNative().c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
}

bool HasType(const FileSystemPath& path, mode_t type, bool& answer) {
    struct stat st {};
    if (lstat(path.AsNative().c_str(), &st) != 0) return false;
    // Compares the whole file-type field, so a directory answers false both as a regular file and
    // as a link.
    answer = (st.st_mode & S_IFMT) == type;
    return true;
}

}  // namespace

bool GetMode(const FileSystemPath& path, mode_t& mode) {
    struct stat st {};
    if (!StatOfNonLink(path, st)) return false;
    // 0xfff keeps the permission bits plus setuid, setgid and sticky: 0100755 for a regular file
    // becomes 0755.
    mode = st.st_mode & 0xfff;
    return true;
}

bool SetMode(const FileSystemPath& path, mode_t mode) {
    return chmod(path.AsNative().c_str(), mode) == 0;
}

bool GetOwnerGroup(const FileSystemPath& path, uid_t& uid, gid_t& gid) {
    struct stat st {};
    if (!StatOfNonLink(path, st)) return false;
    uid = st.st_uid;
    gid = st.st_gid;
    return true;
}

bool SetOwnerGroup(const FileSystemPath& path, uid_t uid, gid_t gid) {
    return chown(path.AsNative().c_str(), uid, gid) == 0;
}

bool IsRegularFile(const FileSystemPath& path, bool& isFile) {
    return HasType(path, S_IFREG, isFile);
}

bool IsSymlink(const FileSystemPath& path, bool& isLink) {
    return HasType(path, S_IFLNK, isLink);
}

bool GetSymlinkDestination(const FileSystemPath& path, std::string& destination) {
    char buffer[kMaxLinkBytes];
    const ssize_t n = readlink(path.AsNative().c_str(), buffer, sizeof buffer);
    if (n < 0) return false;
    destination.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

bool CreateSymlink(const FileSystemPath& path, const std::string& destination) {
    return symlink(destination.c_str(), path.AsNative().c_str()) == 0;
}

bool IsMacAlias(const FileSystemPath& path, bool& isAlias) {
    isAlias = false;
    return FileSystemUtils::Exists(path);
}

bool GetMacAliasTarget(const FileSystemPath&, FileSystemPath&) {
    return false;
}

bool CreateDirectory(const FileSystemPath& path, mode_t mode, bool setModeExactly) {
    if (mkdir(path.AsNative().c_str(), mode) != 0) return false;
    // mkdir applies the creation mask (mode 0775 under mask 022 gives 0755); the chmod then sets
    // exactly 0775.
    if (!setModeExactly || chmod(path.AsNative().c_str(), mode) == 0) return true;
    rmdir(path.AsNative().c_str());
    return false;
}

bool CreateDirectoryPath(const FileSystemPath& path, mode_t mode, bool setModeExactly) {
    if (FileSystemUtils::Exists(path)) return true;
    // The recursion stops at the root, which has no parent to create.
    if (path.AsNative() != "/") CreateDirectoryPath(path.Parent(), mode, setModeExactly);
    CreateDirectory(path, mode, setModeExactly);
    struct stat st {};
    // The result is whether anything now exists at the path, links followed, so a level made
    // meanwhile by another process also counts as success.
    return stat(path.AsNative().c_str(), &st) == 0;
}

bool DeleteDirectory(const FileSystemPath& path) {
    return rmdir(path.AsNative().c_str()) == 0;
}

bool CreateTemporaryDirectory(FileSystemPath& path) {
    // mkdtemp replaces the trailing X characters in place and creates the directory with mode
    // 0700, so the pattern must be a writable array.
    char pattern[] = "/tmp/.tempdirXXXXXXXX";
    if (!mkdtemp(pattern)) return false;
    path = FileSystemPath(pattern);
    return true;
}

}  // namespace FileSystemUtilsMac
