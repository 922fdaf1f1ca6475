/*
 * Builds a temporary through one of three factories: Beside makes it with mkostemp, Named removes
 * a leftover and leaves making it to the caller, and Made creates it exclusively. The device and
 * inode of any held descriptor are recorded. commit flushes the file, checks that identity,
 * renames it over the destination and syncs the folder. The destructor removes an uncommitted
 * temporary, by identity when one was held and otherwise whatever the name holds. A move empties
 * the source's path, so only one owner ever removes the file.
 */
#include "platform/foundation/TemporaryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "platform/foundation/WholeFile.h"

namespace platform {

namespace {

std::string FolderOf(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare file name has no parent, and "." lets SyncFolder open the current folder.
    return folder.empty() ? "." : folder;
}

bool SyncFolder(const std::string& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valid() && ::fsync(fd.get()) == 0;
}

// Syncs the data of the file at `path`, which the caller made and closed itself.
bool SyncFile(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // A link (a symbolic link being put in place) has no data of its own to sync.
    if (!fd) return errno == ELOOP;
    return ::fsync(fd.get()) == 0;
}

std::optional<std::pair<dev_t, ino_t>> IdentityOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return std::pair(st.st_dev, st.st_ino);
}

// Whether `path` itself (not followed) is the file of that identity.
bool Names(const std::string& path, const std::optional<std::pair<dev_t, ino_t>>& identity) {
    struct stat st {};
    return identity && ::lstat(path.c_str(), &st) == 0 && std::pair(st.st_dev, st.st_ino) == *identity;
}

bool IsPathDescriptor(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_PATH) != 0;
}

}  // namespace

bool ReplaceEntry(const std::string& from, const std::string& to, bool sync) {
    struct stat st {};
    // rename can put a folder over an empty folder at `to`, so checking first refuses every folder
    // there.
    if (::lstat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0 && (!sync || SyncFolder(FolderOf(to)));
}

TemporaryFile::TemporaryFile(std::string path, std::string destination, Sync sync, UniqueFd fd)
    : path_(std::move(path)), destination_(std::move(destination)), sync_(sync), fd_(std::move(fd)) {}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      destination_(std::move(other.destination_)),
      sync_(other.sync_),
      fd_(std::move(other.fd_)),
      identity_(other.identity_),
      committed_(other.committed_) {}

TemporaryFile TemporaryFile::Beside(std::string destination, Sync sync) {
    const std::filesystem::path target(destination);
    // For example, /etc/app.conf gets /etc/.app.conf.XXXXXX; mkostemp replaces the six X's in
    // place, so `name` must be a writable buffer.
    std::string name = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    // An empty path makes ok() false and makes the destructor do nothing.
    if (!fd) name.clear();
    TemporaryFile file(std::move(name), std::move(destination), sync, UniqueFd());
    if (fd) file.hold(std::move(fd));
    return file;
}

TemporaryFile TemporaryFile::Named(std::string path, std::string destination, Sync sync) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    return TemporaryFile(std::move(path), std::move(destination), sync, UniqueFd());
}

TemporaryFile TemporaryFile::Made(std::string path, std::string destination, Sync sync) {
    TemporaryFile file = Named(std::move(path), std::move(destination), sync);
    // O_EXCL together with O_NOFOLLOW fails when anything, even a link, has appeared at the name
    // since the removal.
    UniqueFd fd(::open(file.path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        file.path_.clear();
        return file;
    }
    file.hold(std::move(fd));
    return file;
}

void TemporaryFile::hold(UniqueFd made) {
    identity_ = made ? IdentityOf(made.get()) : std::nullopt;
    fd_ = std::move(made);
}

TemporaryFile::~TemporaryFile() {
    if (path_.empty() || committed_) return;
    if (identity_) {
        // Only our own file: one put in its place by someone else is theirs.
        if (Names(path_, identity_)) ::unlink(path_.c_str());
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool TemporaryFile::write(std::string_view bytes) {
    return WriteAll(fd_.get(), bytes);
}

bool TemporaryFile::keepModeOfDestination(mode_t fresh) {
    struct stat existing {};
    // All twelve mode bits are copied, setuid, setgid and sticky included; stat follows a link at
    // the destination.
    const mode_t mode = ::stat(destination_.c_str(), &existing) == 0 ? existing.st_mode & 07777 : fresh;
    return fd_ ? ::fchmod(fd_.get(), mode) == 0 : ::chmod(path_.c_str(), mode) == 0;
}

bool TemporaryFile::commit() {
    const bool durable = sync_ == Sync::Durable;
    bool flushed = true;
    if (fd_) {
        // An O_PATH descriptor holds no written data and cannot be fsynced, so a held link is
        // neither synced nor close-checked; reset still closes it.
        const bool link = IsPathDescriptor(fd_.get());
        flushed = (!durable || link || ::fsync(fd_.get()) == 0) && (link || fd_.closeChecked());
        fd_.reset();
    } else if (durable) {
        flushed = SyncFile(path_);
    }
    if (!flushed) return false;
    // When the name now holds another file it is not renamed, and the destructor leaves it too,
    // because Names fails there as well.
    if (identity_ && !Names(path_, identity_)) {
        errno = ESTALE;
        return false;
    }
    if (!ReplaceEntry(path_, destination_, false)) return false;
    // Set before the folder sync: the file already sits at the destination, so the destructor must
    // not remove whatever path_ now names.
    committed_ = true;
    return !durable || SyncFolder(FolderOf(destination_));
}

}  // namespace platform
