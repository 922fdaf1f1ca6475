/*
 * Opens a folder named below a base folder by walking its components from an open descriptor of
 * the base, not by its full path. Open trims the base, takes the part of the path below it and
 * splits it with ConfinedComponents. It then opens the base as named, making it and its parents
 * when a creation hook is given, and walks the components with OpenBeneath, asking the hook before
 * each folder is made. The result holds the walk's descriptor, and its paths go through
 * /proc/self/fd; a failure keeps a status and the path where the walk stopped.
 */
#include "platform/foundation/ConfinedFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "platform/foundation/Confinement.h"

namespace platform {

namespace {

// The base and the folders above it are trusted as they are named; missing ones are made on
// that path.
bool CreateTrustedFolders(const std::string& base, const ConfinedFolder::BeforeCreate& beforeCreate) {
    // The added slash makes the full base the last prefix visited, and starting the search at 1
    // skips the root: "/a/b" checks "/a", then "/a/b".
    const std::string withSlash = base + "/";
    for (std::size_t slash = withSlash.find('/', 1); slash != std::string::npos;
         slash = withSlash.find('/', slash + 1)) {
        const std::string prefix = withSlash.substr(0, slash);
        struct stat st {};
        // stat follows links and accepts any kind of entry, so an existing file here is passed
        // over and left for the later open to refuse.
        if (::stat(prefix.c_str(), &st) == 0) continue;
        // The hook can veto each creation; EEXIST counts as success, since the folder may have
        // appeared between stat and mkdir.
        if (!beforeCreate(prefix) || (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)) return false;
    }
    return true;
}

ConfinedFolder::Status StatusOfError(int error) {
    switch (error) {
        // ENOTDIR and ELOOP mean a component was not a folder or was a link, so they are refused
        // rather than counted as plain failures.
        case ENOENT: return ConfinedFolder::Status::Missing;
        case ENOTDIR:
        case ELOOP: return ConfinedFolder::Status::Refused;
        default: return ConfinedFolder::Status::Failed;
    }
}

// The base without trailing slashes ("/" stays).
std::string_view TrimmedBase(std::string_view base) {
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    return base;
}

// What `folder` names below `base`; none when it does not lie there.
std::optional<std::string_view> BelowBase(std::string_view base, std::string_view folder) {
    // The base itself has nothing below it, which gives an empty component list.
    if (folder == base) return std::string_view();
    // Indexing folder[base.size()] is in range because folder starts with base and differs from
    // it; the slash test keeps "/srvx" from counting as below "/srv", except when the base itself
    // ends in a slash (only "/").
    if (base.empty() || !folder.starts_with(base) || (folder[base.size()] != '/' && base.back() != '/')) {
        return std::nullopt;
    }
    return folder.substr(base.size());
}

std::string_view WithoutLeadingSlashes(std::string_view path) {
    // An all-slash path makes find_first_not_of answer npos, and min clamps that to the length,
    // which leaves an empty view.
    path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
    return path;
}

// The base, followed as named; made first (with its parents) when missing and creating.
UniqueFd OpenBase(const std::string& base, const ConfinedFolder::BeforeCreate& beforeCreate) {
    // O_PATH opens the base only as a starting point for the walk and needs no read permission on
    // it.
    UniqueFd fd(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // Only a missing base is created, and only when a hook is given; other errors return the
    // invalid descriptor with errno untouched for the caller.
    if (fd || errno != ENOENT || !beforeCreate) return fd;
    if (!CreateTrustedFolders(base, beforeCreate)) {
        // ECANCELED reaches StatusOfError through errno and is reported as Failed.
        errno = ECANCELED;
        return fd;
    }
    // A second open is needed because CreateTrustedFolders only makes the folders and returns no
    // descriptor.
    return UniqueFd(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// The path of the first `count` components below `base`, for the messages.
std::string PathTo(std::string_view base, const std::vector<std::string>& components, std::size_t count) {
    std::string path(base);
    for (std::size_t i = 0; i < count && i < components.size(); ++i) {
        // A separator is added only when needed, so base "/" with {"a"} gives "/a" rather than
        // "//a".
        if (path.empty() || path.back() != '/') path += '/';
        path += components[i];
    }
    return path;
}

// Each missing folder is announced to the caller's hook by its path before it is made.
struct AskBeforeCreate {
    const ConfinedFolder::BeforeCreate& beforeCreate;
    std::string_view base;
    const std::vector<std::string>& components;

    static bool Ask(void* context, std::size_t index) {
        const auto& self = *static_cast<const AskBeforeCreate*>(context);
        // The walk passes the zero-based index of the folder to make: base "/srv" with {a, b} and
        // index 1 gives "/srv/a/b".
        return self.beforeCreate(PathTo(self.base, self.components, index + 1));
    }
};

}  // namespace

ConfinedFolder ConfinedFolder::Open(const std::string& rawBase, const std::string& folder,
                                    const BeforeCreate& beforeCreate) {
    const std::string_view base = TrimmedBase(rawBase);
    const std::optional<std::string_view> below = BelowBase(base, folder);
    const auto components = below ? ConfinedComponents(WithoutLeadingSlashes(*below)) : std::nullopt;
    // A folder outside the base, or components the splitter rejects, are refused, with the folder
    // itself as the stopping point.
    if (!components) return Stopped(folder, Status::Refused, folder);
    const UniqueFd baseFd = OpenBase(std::string(base), beforeCreate);
    // errno is read straight after OpenBase, before any other call can change it.
    if (!baseFd) return Stopped(folder, StatusOfError(errno), std::string(base));
    AskBeforeCreate ask{beforeCreate, base, *components};
    const FolderMaker maker{0777, &AskBeforeCreate::Ask, &ask};
    // Without a hook there is no maker, so a missing folder ends the walk instead of being
    // created.
    BeneathWalk walk = OpenBeneath(baseFd.get(), *components, beforeCreate ? &maker : nullptr);
    // The message path runs one component past walk.reached: reached 0 with {a, b} under "/srv"
    // names "/srv/a".
    if (!walk.ok()) return Stopped(folder, StatusOfError(walk.error), PathTo(base, *components, walk.reached + 1));
    // Stopped fills in the path and status for success too; the empty stopping point marks that
    // the walk completed.
    ConfinedFolder result = Stopped(folder, Status::Open, "");
    result.fd_ = std::move(walk.folder);
    return result;
}

ConfinedFolder ConfinedFolder::Stopped(const std::string& folder, Status status, std::string where) {
    ConfinedFolder result;
    result.path_ = folder;
    result.status_ = status;
    result.stoppedAt_ = std::move(where);
    return result;
}

std::string ConfinedFolder::self() const {
    // The path names the open folder through this process's descriptor table, so it only holds
    // while fd_ is kept open.
    return "/proc/self/fd/" + std::to_string(fd_.get());
}

std::string ConfinedFolder::at(std::string_view name) const {
    std::string path = self();
    path += '/';
    path += name;
    return path;
}

bool ConfinedFolder::removeEntry(std::string_view name) const {
    // unlinkat works relative to the held descriptor; with flags 0 it will not remove a folder,
    // and AT_REMOVEDIR in removeEmptyFolder removes only empty ones.
    return isOpen() && ::unlinkat(fd_.get(), std::string(name).c_str(), 0) == 0;
}

bool ConfinedFolder::removeEmptyFolder(std::string_view name) const {
    return isOpen() && ::unlinkat(fd_.get(), std::string(name).c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace platform
