/*
 * Thin wrappers over POSIX calls that check, copy, move, link and remove entries, plus changes
 * made through an entry held open. CopyItem picks CopySymlink or CopyRegularFile from an lstat of
 * the source and may then sync the destination's folder. CopyRegularFile streams the content
 * through CopyContent, which reports to the caller's callbacks. HoldItem yields the HeldItem that
 * SetOwnerAndMode and SetModificationDateToNow change through its descriptor.
 */
#include "platform/foundation/FileManager.h"
#include "platform/foundation/OutsideFile.h"
#include "platform/foundation/TemporaryFile.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/foundation/WholeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform::FileManager {
namespace {

namespace fs = std::filesystem;

// followLinks picks stat or lstat; any failure, a missing entry included, gives none.
std::optional<struct stat> StatOf(const std::string& path, bool followLinks) {
    struct stat st {};
    int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return std::nullopt;
    return st;
}

std::string ParentFolder(const std::string& path) {
    // A bare name has an empty parent, so "a" gives "." and "/x/y" gives "/x".
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

bool CopyContent(int from, int to, const CopyOptions& options) {
    // Reads 64 KiB at a time. keepGoing sees the running total, so reads of 65536 and then 100
    // bytes call it with 65536 and then 65636.
    char buffer[1 << 16];
    std::uint64_t copied = 0;
    for (;;) {
        ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        // End of input counts as success, also for an empty source, where written is never called.
        if (got == 0) return true;
        const std::string_view piece(buffer, static_cast<size_t>(got));
        if (!WriteAll(to, piece)) return false;
        if (options.written) options.written(piece);
        copied += static_cast<std::uint64_t>(got);
        if (options.keepGoing && !options.keepGoing(copied)) return false;
    }
}

// Content, then mode, owner and times; the owner only sticks when we may give it away.
bool CopyRegularFile(const std::string& from, const std::string& to, const CopyOptions& options) {
    std::optional<OutsideFile> in = OpenOutsideFile(from, options.maxBytes);
    if (!in) return false;
    const struct stat& st = in->status;
    // O_EXCL fails on any existing entry and O_NOFOLLOW on a link at the name. Mode 0600 keeps the
    // copy private until its final mode is set.
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.valid()) return false;
    bool ok = CopyContent(in->fd.get(), out.get(), options);
    if (ok) {
        (void)::fchown(out.get(), options.owner.value_or(st.st_uid), options.group.value_or(st.st_gid));
        ok = ::fchmod(out.get(), options.mode.value_or(st.st_mode) & 07777) == 0;
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ok = ok && ::futimens(out.get(), times) == 0;
    }
    if (ok && options.flush != CopyOptions::Flush::None) ok = ::fsync(out.get()) == 0;
    // Any failure after creation, a failed fsync included, removes the partial copy by its name.
    if (!ok) ::unlink(to.c_str());
    // The descriptor is handed out only on success; otherwise it closes here.
    if (ok && options.made) *options.made = std::move(out);
    return ok;
}

// Account names by number and numbers by name, each looked up once per process: an update reads
// and sets the owners of every entry, and each lookup reads the account files again.
// (One cache per look-up function: user and group numbers share a type.)
template <auto LookUp, typename Key>
auto Remembered(const Key& key) {
    // Statics exist once per instantiation, and LookUp is a template argument, so users and groups
    // get separate maps even though their key types match.
    static std::mutex lock;
    static std::unordered_map<Key, decltype(LookUp(key))> known;
    const std::lock_guard held(lock);
    // The lock is held across the lookup, so each key is looked up once. A key that resolves to
    // nothing is remembered as none too.
    auto [at, fresh] = known.try_emplace(key);
    if (fresh) at->second = LookUp(key);
    return at->second;
}

std::optional<std::string> UserName(const uid_t& uid) {
    const passwd* pw = ::getpwuid(uid);
    return pw ? std::optional<std::string>(pw->pw_name) : std::nullopt;
}

std::optional<std::string> GroupName(const gid_t& gid) {
    const group* gr = ::getgrgid(gid);
    return gr ? std::optional<std::string>(gr->gr_name) : std::nullopt;
}

std::optional<uid_t> UserId(const std::string& name) {
    const passwd* pw = ::getpwnam(name.c_str());
    return pw ? std::optional<uid_t>(pw->pw_uid) : std::nullopt;
}

std::optional<gid_t> GroupId(const std::string& name) {
    const group* gr = ::getgrnam(name.c_str());
    return gr ? std::optional<gid_t>(gr->gr_gid) : std::nullopt;
}

bool CopySymlink(const std::string& from, const std::string& to, const struct stat& st, const CopyOptions& options) {
    auto destination = SymlinkDestination(from);
    if (!destination) return false;
    // The link is held O_PATH, so its owner is set on the link itself through AT_EMPTY_PATH; a
    // failed change of owner is ignored.
    UniqueFd link = MakeSymlink(to, *destination);
    if (!link) return false;
    (void)::fchownat(link.get(), "", options.owner.value_or(st.st_uid), options.group.value_or(st.st_gid),
                     AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
    if (options.made) *options.made = std::move(link);
    return true;
}

}  // namespace

bool Exists(const std::string& path) {
    return StatOf(path, true).has_value();
}

bool EntryExists(const std::string& path) {
    return StatOf(path, false).has_value();
}

bool IsDirectory(const std::string& path) {
    auto st = StatOf(path, true);
    return st && S_ISDIR(st->st_mode);
}

bool IsSymlink(const std::string& path) {
    auto st = StatOf(path, false);
    return st && S_ISLNK(st->st_mode);
}

std::optional<std::string> SymlinkDestination(const std::string& path) {
    std::string buffer(PATH_MAX, '\0');
    ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    // A length equal to the buffer size may mean the content was cut short, so it also gives none.
    if (length < 0 || static_cast<size_t>(length) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<size_t>(length));
    return buffer;
}

std::optional<std::vector<std::string>> DirectoryContents(const std::string& path) {
    UniqueDir dir(::opendir(path.c_str()));
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    return names;
}

bool CopyItem(const std::string& from, const std::string& to, const CopyOptions& options) {
    auto st = StatOf(from, false);
    // lstat, so a link is copied as a link. An existing destination, even a dangling link, fails
    // the copy before anything is written.
    if (!st || EntryExists(to)) return false;
    bool copied = false;
    if (S_ISLNK(st->st_mode)) copied = CopySymlink(from, to, *st, options);
    // Any other kind (folder, FIFO, device) leaves copied false.
    if (S_ISREG(st->st_mode)) copied = CopyRegularFile(from, to, options);
    // Only ContentAndName syncs the destination's folder, and only after a successful copy.
    return copied && (options.flush != CopyOptions::Flush::ContentAndName || SyncDirectory(ParentFolder(to)));
}

bool ReplaceItem(const std::string& from, const std::string& to) {
    return ReplaceEntry(from, to);
}

bool LinkItem(const std::string& from, const std::string& to) {
    // linkat with no flags links a final link itself, not what it points to.
    return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0 && SyncDirectory(ParentFolder(to));
}

bool SyncDirectory(const std::string& path) {
    UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.valid() && ::fsync(dir.get()) == 0;
}

bool MoveItem(const std::string& from, const std::string& to) {
    if (!EntryExists(from) || EntryExists(to)) return false;
    // EXDEV, a move across volumes, falls back to copying and then removing; any other rename
    // error fails.
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    return CopyItem(from, to) && RemoveItem(from);
}

bool RemoveItem(const std::string& path) {
    std::error_code error;
    // remove_all counts what it removed, so a path that does not exist answers false.
    return fs::remove_all(path, error) > 0 && !error;
}

bool RemoveEmptyDirectory(const std::string& path) {
    return ::rmdir(path.c_str()) == 0;
}

bool CreateDirectory(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0;
}

bool CreateSymlink(const std::string& path, const std::string& destination) {
    return ::symlink(destination.c_str(), path.c_str()) == 0;
}

UniqueFd MakeSymlink(const std::string& path, const std::string& destination) {
    if (!CreateSymlink(path, destination)) return {};
    // Reopened by name without following and checked to be a link, since another entry could take
    // the name after symlink.
    UniqueFd link(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!link || ::fstat(link.get(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
    return link;
}

std::optional<ItemAttributes> AttributesOfItem(const std::string& path) {
    auto st = StatOf(path, false);
    if (!st) return std::nullopt;
    return AttributesOf(*st);
}

ItemAttributes AttributesOf(const struct stat& status) {
    const struct stat* st = &status;
    ItemAttributes attributes;
    attributes.permissions = st->st_mode & 07777;
    attributes.ownerID = st->st_uid;
    attributes.groupID = st->st_gid;
    attributes.ownerName = Remembered<UserName>(st->st_uid);
    attributes.groupName = Remembered<GroupName>(st->st_gid);
    return attributes;
}

std::optional<uid_t> UserIdNamed(const std::string& name) {
    return Remembered<UserId>(name);
}

std::optional<gid_t> GroupIdNamed(const std::string& name) {
    return Remembered<GroupId>(name);
}

std::optional<HeldItem> HoldItem(const std::string& path) {
    HeldItem item;
    // O_PATH opens any kind without waiting, FIFOs included, so the kind can be checked before a
    // real open.
    item.fd.reset(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!item.fd || ::fstat(item.fd.get(), &item.status) != 0) return std::nullopt;
    // A link stays held O_PATH; fchownat with AT_EMPTY_PATH later changes it through that
    // descriptor.
    if (S_ISLNK(item.status.st_mode)) return item;
    if (!S_ISREG(item.status.st_mode) && !S_ISDIR(item.status.st_mode)) {
        errno = EPERM;
        return std::nullopt;
    }
    // The same inode again, now open for its attributes; a regular file or folder never waits.
    UniqueFd opened(::open(("/proc/self/fd/" + std::to_string(item.fd.get())).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!opened || ::fstat(opened.get(), &st) != 0 || st.st_ino != item.status.st_ino ||
        st.st_dev != item.status.st_dev) {
        return std::nullopt;
    }
    item.fd = std::move(opened);
    return item;
}

bool SetOwnerAndMode(const HeldItem& item, uid_t owner, gid_t group, mode_t permissions) {
    if (S_ISLNK(item.status.st_mode)) {
        // Links get owner and group only; no mode is set.
        return ::fchownat(item.fd.get(), "", owner, group, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0;
    }
    return ::fchown(item.fd.get(), owner, group) == 0 && ::fchmod(item.fd.get(), permissions & 07777) == 0;
}

bool SetModificationDateToNow(const HeldItem& item, const std::string& path) {
    // The access time is left as it is (UTIME_OMIT) and the modification time is set to now.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    // A link's time carries no rights; it is set by its name, never through it.
    if (S_ISLNK(item.status.st_mode)) return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
    return ::futimens(item.fd.get(), times) == 0;
}

}  // namespace platform::FileManager
