// The platform's file manager: the small set of file operations the patcher performs on an
// installed application.
//
// Every function answers false (or none) on failure and leaves errno-style details to the
// caller's log; nothing throws. Copies never overwrite: a copy or move onto an existing entry
// fails. A symbolic link is copied, moved and removed as a link, never through it.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "platform/foundation/UniqueFd.h"

namespace platform::FileManager {

// Something resolves at `path`, links followed (a dangling link does not count).
bool Exists(const std::string& path);
// An entry exists at `path` itself (a dangling link counts).
bool EntryExists(const std::string& path);
// `path` resolves to a directory, links followed.
bool IsDirectory(const std::string& path);
// `path` itself is a symbolic link.
bool IsSymlink(const std::string& path);
// The content of the link at `path`, unresolved.
std::optional<std::string> SymlinkDestination(const std::string& path);
// The names in directory `path` (without "." and ".."); none when it cannot be listed.
std::optional<std::vector<std::string>> DirectoryContents(const std::string& path);

struct CopyOptions {
    // What is on disk before the call answers: the copy's content with its owner, mode and times
    // (an fsync of the file), and with ContentAndName its name too (an fsync of its folder), so
    // it survives a power loss.
    enum class Flush { None, Content, ContentAndName };
    Flush flush = Flush::None;
    // A regular file's owner, group and mode instead of the source's (set on the open copy, the
    // owner first: changing it clears the set-id bits, which the mode then sets).
    std::optional<uid_t> owner;
    std::optional<gid_t> group;
    std::optional<mode_t> mode;
    // Called with the bytes copied so far while a file is copied; answering false stops the
    // copy, which then fails.
    std::function<bool(std::uint64_t copied)> keepGoing;
    // Called with each piece of a regular file's content once it is written, so a digest of the
    // copy needs no second read of it. Not called for a link or an empty file.
    std::function<void(std::string_view piece)> written;
    // A regular file larger than this is not copied (the room left where the copy goes).
    std::uint64_t maxBytes = UINT64_MAX;
    // When set, receives the descriptor of the copy (a link opened with O_PATH), so the caller
    // can go on with that very file whatever takes its name meanwhile.
    UniqueFd* made = nullptr;
};

// Copies a regular file with its mode, owner and modification time, or a link as a link.
// Fails when `to` exists or `from` is neither; a half-written copy is removed. The source is
// opened without following a link and without waiting (a FIFO put there fails the copy), and
// checked to be a regular file on that descriptor.
bool CopyItem(const std::string& from, const std::string& to, const CopyOptions& options = {});
// Renames `from` over `to` in one step, replacing what was there (never a directory), and
// flushes the folder, so `to` is at every moment either wholly the old or wholly the new entry.
bool ReplaceItem(const std::string& from, const std::string& to);
// Makes `to` a second name of the entry at `from` itself (a link is linked, not followed),
// durably. Fails across volumes.
bool LinkItem(const std::string& from, const std::string& to);
// Flushes the entries of directory `path` to disk.
bool SyncDirectory(const std::string& path);
// Renames `from` to `to`, copying and removing across volumes. Fails when `to` exists.
bool MoveItem(const std::string& from, const std::string& to);
// Removes the entry at `path`, a directory with everything in it.
bool RemoveItem(const std::string& path);
// Removes the directory at `path` when it is empty.
bool RemoveEmptyDirectory(const std::string& path);
// Creates one directory with the default mode.
bool CreateDirectory(const std::string& path);
// Creates a symbolic link at `path` holding `destination`.
bool CreateSymlink(const std::string& path, const std::string& destination);
// The same, answering the new link held open (O_PATH); invalid when it could not be made or its
// name no longer names a link by the time it is opened.
UniqueFd MakeSymlink(const std::string& path, const std::string& destination);

// The attributes of the entry at `path` itself (a final link is not followed).
struct ItemAttributes {
    mode_t permissions = 0;  // the 12 permission and special bits
    uid_t ownerID = 0;
    gid_t groupID = 0;
    std::optional<std::string> ownerName;
    std::optional<std::string> groupName;
};
std::optional<ItemAttributes> AttributesOfItem(const std::string& path);

ItemAttributes AttributesOf(const struct stat& status);
std::optional<uid_t> UserIdNamed(const std::string& name);
std::optional<gid_t> GroupIdNamed(const std::string& name);

// A file, folder or link held open by its descriptor, reached without following a link at its
// name. Its attributes are changed through the descriptor only, so they go to this very entry
// even when another user renames something else to its name meanwhile.
struct HeldItem {
    UniqueFd fd;  // read-only for a file or folder, O_PATH for a link
    struct stat status {};
    std::pair<dev_t, ino_t> identity() const { return {status.st_dev, status.st_ino}; }
};
// None (errno set) when nothing is there or it is another kind (a FIFO, a device): those are
// opened O_PATH only, so nothing waits for them.
std::optional<HeldItem> HoldItem(const std::string& path);
// Owner and group, then the mode (so set-id bits survive the change of owner); a link keeps its
// own mode.
bool SetOwnerAndMode(const HeldItem& item, uid_t owner, gid_t group, mode_t permissions);
// Sets the modification time to now; a link's own time (`path` is where it was held).
bool SetModificationDateToNow(const HeldItem& item, const std::string& path);

}  // namespace platform::FileManager
