#include "platform/foundation/Confinement.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform {

namespace {

// Set once the kernel has said it has no openat2; the walk is used from then on.
std::atomic<bool> noOpenat2{false};

// The real folder `name` in `at`, never a link: with O_PATH, O_NOFOLLOW opens a link itself,
// which fstat then shows. -1 with errno (ELOOP for a link, ENOTDIR for another non-folder).
int OpenFolderStep(int at, const char* name) {
    const int fd = ::openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return fd;
    const int error = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
    ::close(fd);
    errno = error;
    return -1;
}

// Makes the missing folder `name` in `at` (after asking) and opens it; -1 with errno.
int MakeFolderStep(int at, const char* name, std::size_t index, const FolderMaker& maker) {
    if (maker.ask && !maker.ask(maker.context, index)) {
        errno = ECANCELED;
        return -1;
    }
    if (::mkdirat(at, name, maker.mode) != 0 && errno != EEXIST) return -1;
    return OpenFolderStep(at, name);
}

// The folder in one call; -1 with errno, ENOSYS when the kernel cannot.
int OpenWithOpenat2(int base, std::span<const std::string> components) {
    if (noOpenat2.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    std::string path = ".";
    for (const std::string& name : components) path += "/" + name;
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
        noOpenat2.store(true, std::memory_order_relaxed);
        errno = ENOSYS;
    }
    return static_cast<int>(fd);
}

}  // namespace

std::optional<std::vector<std::string>> ConfinedComponents(std::string_view path) {
    if (path.starts_with('/')) return std::nullopt;
    std::vector<std::string> components;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, slash - start);
        start = slash + 1;
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") components.emplace_back(part);
    }
    return components;
}

std::optional<std::string> ConfinedRelativePath(std::string_view path) {
    const auto components = ConfinedComponents(path);
    if (!components) return std::nullopt;
    std::string joined;
    for (const std::string& name : *components) {
        if (!joined.empty()) joined += '/';
        joined += name;
    }
    return joined;
}

BeneathWalk WalkBeneath(int base, std::span<const std::string> components, const FolderMaker* maker) {
    BeneathWalk walk;
    UniqueFd current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
    if (!current) {
        walk.error = errno;
        return walk;
    }
    for (; walk.reached < components.size(); ++walk.reached) {
        const char* name = components[walk.reached].c_str();
        int next = OpenFolderStep(current.get(), name);
        if (next < 0 && errno == ENOENT && maker) next = MakeFolderStep(current.get(), name, walk.reached, *maker);
        if (next < 0) {
            walk.error = errno;
            return walk;
        }
        current.reset(next);
    }
    walk.folder = std::move(current);
    return walk;
}

BeneathWalk OpenBeneath(int base, std::span<const std::string> components, const FolderMaker* maker) {
    if (const int fd = OpenWithOpenat2(base, components); fd >= 0) {
        BeneathWalk walk;
        walk.folder.reset(fd);
        walk.reached = components.size();
        return walk;
    }
    return WalkBeneath(base, components, maker);
}

}  // namespace platform
