#include "platform/foundation/ConfinedFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace platform {

namespace {

// A real folder, never a link: with O_PATH, O_NOFOLLOW opens a link itself, which fstat shows.
int OpenFolderAt(int at, const char* name) {
    const int fd = ::openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = ENOTDIR;
        return -1;
    }
    return fd;
}

// The base and the folders above it are trusted as they are named; missing ones are made on
// that path.
bool CreateTrustedFolders(const std::string& base, const ConfinedFolder::BeforeCreate& beforeCreate) {
    const std::string withSlash = base + "/";
    for (std::size_t slash = withSlash.find('/', 1); slash != std::string::npos;
         slash = withSlash.find('/', slash + 1)) {
        const std::string prefix = withSlash.substr(0, slash);
        struct stat st {};
        if (::stat(prefix.c_str(), &st) == 0) continue;
        if (!beforeCreate(prefix) || (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)) return false;
    }
    return true;
}

ConfinedFolder::Status StatusOfError(int error) {
    switch (error) {
        case ENOENT: return ConfinedFolder::Status::Missing;
        case ENOTDIR:
        case ELOOP: return ConfinedFolder::Status::Refused;
        default: return ConfinedFolder::Status::Failed;
    }
}

}  // namespace

ConfinedFolder ConfinedFolder::Open(const std::string& rawBase, const std::string& folder,
                                    const BeforeCreate& beforeCreate) {
    ConfinedFolder result;
    result.path_ = folder;
    std::string_view base = rawBase;
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    result.stoppedAt_ = base;
    std::string_view rest;
    if (folder != base) {
        if (base.empty() || !folder.starts_with(base) || (folder[base.size()] != '/' && base.back() != '/')) {
            result.status_ = Status::Refused;
            result.stoppedAt_ = folder;
            return result;
        }
        rest = std::string_view(folder).substr(base.size());
    }
    UniqueFd current(::open(std::string(base).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current && errno == ENOENT && beforeCreate) {
        if (!CreateTrustedFolders(std::string(base), beforeCreate)) {
            result.status_ = Status::Failed;
            return result;
        }
        current = UniqueFd(::open(std::string(base).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (!current) {
        result.status_ = StatusOfError(errno);
        return result;
    }
    std::string walked(base);
    while (!rest.empty()) {
        const std::size_t slash = std::min(rest.find('/'), rest.size());
        const std::string name(rest.substr(0, slash));
        rest.remove_prefix(std::min(slash + 1, rest.size()));
        if (name.empty()) continue;
        if (walked.back() != '/') walked += '/';
        walked += name;
        result.stoppedAt_ = walked;
        if (name == "." || name == "..") {
            result.status_ = Status::Refused;
            return result;
        }
        int next = OpenFolderAt(current.get(), name.c_str());
        if (next < 0 && errno == ENOENT && beforeCreate) {
            if (!beforeCreate(walked)) {
                result.status_ = Status::Failed;
                return result;
            }
            if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
                result.status_ = Status::Failed;
                return result;
            }
            next = OpenFolderAt(current.get(), name.c_str());
        }
        if (next < 0) {
            result.status_ = StatusOfError(errno);
            return result;
        }
        current = UniqueFd(next);
    }
    result.fd_ = std::move(current);
    result.status_ = Status::Open;
    result.stoppedAt_.clear();
    return result;
}

std::string ConfinedFolder::self() const {
    return "/proc/self/fd/" + std::to_string(fd_.get());
}

std::string ConfinedFolder::at(std::string_view name) const {
    std::string path = self();
    path += '/';
    path += name;
    return path;
}

bool ConfinedFolder::removeEntry(std::string_view name) const {
    return isOpen() && ::unlinkat(fd_.get(), std::string(name).c_str(), 0) == 0;
}

bool ConfinedFolder::removeEmptyFolder(std::string_view name) const {
    return isOpen() && ::unlinkat(fd_.get(), std::string(name).c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace platform
