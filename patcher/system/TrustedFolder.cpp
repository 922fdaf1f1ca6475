#include "patcher/system/TrustedFolder.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>

#include "patcher/core/CommonUtility.h"
#include "patcher/core/LoggerUtility.h"

namespace {

bool OwnedByUs(const struct stat& st) {
    return st.st_uid == ::geteuid() || st.st_uid == 0;
}

// Nobody but root and us can rename, replace or retarget anything on the way to `path`: every
// folder above it is ours or root's and closed to others, or sticky (like /tmp, where only an
// entry's owner may rename it); a link on the way is ours or root's and so is where it leads.
bool HasTrustedAncestors(const std::string& path) {
    for (const std::string& chain : {path, std::filesystem::weakly_canonical(path).string()}) {
        std::filesystem::path folder = std::filesystem::path(chain);
        do {
            folder = folder.parent_path();
            struct stat st {};
            // A missing folder is made by us, closed to others.
            if (::lstat(folder.c_str(), &st) != 0) {
                if (errno == ENOENT) continue;
                return false;
            }
            if (!OwnedByUs(st) || (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))) return false;
            if (S_ISDIR(st.st_mode) && (st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) return false;
        } while (folder != folder.parent_path());
    }
    return true;
}

}  // namespace

bool IsTrustedFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 022) == 0 && HasTrustedAncestors(path);
}

bool MakeTrustedFolder(const std::string& path, mode_t mode) {
    mode &= ~static_cast<mode_t>(022);
    if (!HasTrustedAncestors(path)) {
        NSLevelledLog(0, "A folder above \"%@\" may be changed by other users; nothing is kept there", path);
        return false;
    }
    if (IsTrustedFolder(path)) {
        ::chmod(path.c_str(), mode);
        return true;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        const std::string aside = path + ".untrusted-" + std::to_string(::getpid());
        NSLevelledLog(0, "\"%@\" is not a folder only the patcher may change; moved aside to \"%@\"", path, aside);
        if (::rename(path.c_str(), aside.c_str()) != 0) {
            NSLevelledLog(0, "\"%@\" could not be moved aside; nothing is changed", path);
            return false;
        }
    }
    // Made here, exclusively: one that appeared meanwhile is not ours.
    if (!CreateDirectoryAtPath(std::filesystem::path(path).parent_path().string())) return false;
    if (::mkdir(path.c_str(), mode) != 0) {
        NSLevelledLog(0, "Failed to create directory: %@", path);
        return false;
    }
    // The mode exactly, whatever the umask took away.
    return ::chmod(path.c_str(), mode) == 0 && IsTrustedFolder(path);
}
