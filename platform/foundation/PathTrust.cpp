/*
 * Decides whether anyone other than root and a given user could change a path, returning a
 * readable reason or none. WhoElseCanChange checks the absolute path and every folder above it
 * with lstat, then does the same for where links currently lead. WhoElseCanChangeTree also applies
 * the entry check to everything below a folder.
 */
#include "platform/foundation/PathTrust.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {

namespace fs = std::filesystem;

// Why the entry `st` describes lets others change it. A folder above the path may be sticky.
std::optional<std::string> EntryReason(const std::string& path, const struct stat& st, uid_t user, bool above) {
    // The owner test comes first, so even a link owned by another user is reported; a link's own
    // mode bits are then ignored.
    if (st.st_uid != 0 && st.st_uid != user) return path + " is owned by user " + std::to_string(st.st_uid);
    if (S_ISLNK(st.st_mode)) return std::nullopt;
    // Others may add entries to a sticky folder but cannot rename or remove entries they do not
    // own, so such a folder is accepted above the path, though not as the entry itself.
    const bool sticky = above && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    if (sticky) return std::nullopt;
    if ((st.st_mode & S_IWOTH) != 0) return path + " is writable by others";
    if ((st.st_mode & S_IWGRP) != 0) return path + " is writable by its group";
    return std::nullopt;
}

std::string CannotExamine(const std::string& path, int error) {
    return path + " cannot be examined: " + std::strerror(error);
}

// The entry and every folder above it, by name.
std::optional<std::string> ChainReason(fs::path path, uid_t user, bool missingIsTrusted) {
    bool above = false;
    while (true) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            // A missing entry is skipped only when missingIsTrusted is set, and the walk then
            // continues to its parent.
            if (errno != ENOENT || !missingIsTrusted) return CannotExamine(path.string(), errno);
        } else if (std::optional<std::string> why = EntryReason(path.string(), st, user, above)) {
            return why;
        }
        // The root is its own parent, which ends the walk.
        if (path == path.parent_path()) return std::nullopt;
        path = path.parent_path();
        above = true;
    }
}

fs::path Absolute(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    // "a/b/" names "a/b".
    while (absolute.has_parent_path() && absolute.filename().empty() && absolute != absolute.root_path())
        absolute = absolute.parent_path();
    return absolute;
}

}  // namespace

std::optional<std::string> WhoElseCanChange(const std::string& path, uid_t user, bool missingIsTrusted) {
    const fs::path named = Absolute(path);
    // The path as named (who could retarget a link on the way), then where it leads now.
    if (std::optional<std::string> why = ChainReason(named, user, missingIsTrusted)) return why;
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(named, ec);
    if (ec) return CannotExamine(named.string(), ec.value());
    // weakly_canonical resolves links in the part of the path that exists.
    return resolved == named ? std::nullopt : ChainReason(resolved, user, missingIsTrusted);
}

std::optional<std::string> WhoElseCanChangeTree(const std::string& folder, uid_t user) {
    if (std::optional<std::string> why = WhoElseCanChange(folder, user)) return why;
    std::error_code ec;
    fs::recursive_directory_iterator it(Absolute(folder), ec);
    // The iterator does not descend into linked folders; an iteration error ends the loop and is
    // reported for the folder.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return CannotExamine(path, errno);
        if (std::optional<std::string> why = EntryReason(path, st, user, false)) return why;
        if (S_ISLNK(st.st_mode)) {
            // A link is also checked along its target, and a missing target is accepted.
            if (std::optional<std::string> why = WhoElseCanChange(path, user, true)) return why;
        }
    }
    if (ec) return CannotExamine(folder, ec.value());
    return std::nullopt;
}

}  // namespace platform
