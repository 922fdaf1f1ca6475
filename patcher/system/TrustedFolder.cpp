#include "patcher/system/TrustedFolder.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "patcher/core/LoggerUtility.h"

bool IsTrustedFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 022) == 0;
}

bool MakeTrustedFolder(const std::string& path, mode_t mode) {
    mode &= ~static_cast<mode_t>(022);
    if (IsTrustedFolder(path)) return ::chmod(path.c_str(), mode) == 0 || IsTrustedFolder(path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        const std::string aside = path + ".untrusted-" + std::to_string(::getpid());
        NSLevelledLog(0, "\"%@\" is not a folder only the patcher may change; moved aside to \"%@\"", path, aside);
        if (::rename(path.c_str(), aside.c_str()) != 0) {
            NSLevelledLog(0, "\"%@\" could not be moved aside; nothing is changed", path);
            return false;
        }
    }
    const std::string withSlash = path + "/";
    for (size_t slash = withSlash.find('/', 1); slash != std::string::npos; slash = withSlash.find('/', slash + 1)) {
        const std::string level = withSlash.substr(0, slash);
        const bool last = slash + 1 == withSlash.size();
        if (::mkdir(level.c_str(), last ? mode : 0755) != 0 && (last || errno != EEXIST)) {
            NSLevelledLog(0, "Failed to create directory: %@", level);
            return false;
        }
    }
    // The mode exactly, whatever the umask took away.
    return ::chmod(path.c_str(), mode) == 0 && IsTrustedFolder(path);
}
