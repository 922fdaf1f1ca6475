#include "patcher/system/TrustedFolder.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "patcher/core/CommonUtility.h"
#include "patcher/core/LoggerUtility.h"

bool IsTrustedFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 022) == 0;
}

bool MakeTrustedFolder(const std::string& path, mode_t mode) {
    mode &= ~static_cast<mode_t>(022);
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
