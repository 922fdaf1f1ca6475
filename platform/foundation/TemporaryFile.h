// A file written beside its destination and put in its place only when it is complete; until
// then it is a temporary that removes itself when its owner goes away, on every way out.
//
// Committing flushes it (a close that reports a late write error), syncs its data, renames it
// over the destination in one step and syncs the folder, so that after a crash the destination
// is the old file or the new one, never a mixture. A file held by its descriptor is renamed only
// while its name still names that very file: in a folder another user may write, she can rename
// a file of hers over the temporary's name, and it must not take the destination's place (nor
// be removed for her) as if it were ours. A caller whose output need not survive a
// power cut (a converter's output) may leave out the two syncs; the rename stays one step.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/UniqueFd.h"

namespace platform {

// Renames `from` over `to` and, when `sync`, syncs the folder of `to` so the new name is on
// disk. A real folder at `to` is never replaced (EISDIR). False with errno on failure.
bool ReplaceEntry(const std::string& from, const std::string& to, bool sync = true);

class TemporaryFile {
public:
    enum class Sync { Durable, None };

    // Makes a new empty file ".<name>.XXXXXX" (mode 0600) in the destination's folder and holds
    // it open; check ok() (errno then says why not).
    static TemporaryFile Beside(std::string destination, Sync sync = Sync::Durable);
    // A temporary with a fixed name, `path`, that the caller makes itself (a copy, a patch's
    // output); a leftover of that name is removed first.
    static TemporaryFile Named(std::string path, std::string destination, Sync sync = Sync::Durable);
    // A Named temporary made here: a new empty regular file (mode 0600), held open for writing.
    static TemporaryFile Made(std::string path, std::string destination, Sync sync = Sync::Durable);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    // Removes the file unless it was committed.
    ~TemporaryFile();

    bool ok() const { return !path_.empty(); }
    // Holds the descriptor of what the caller made at path() (a copy, or a link opened with
    // O_PATH), so that the commit and the removal act only on it.
    void hold(UniqueFd made);
    // The device and inode of the held file.
    std::optional<std::pair<dev_t, ino_t>> identity() const { return identity_; }
    const std::string& path() const { return path_; }
    const std::string& destination() const { return destination_; }
    // The descriptor of a Beside or Made file, open for writing until the commit; -1 otherwise.
    int fd() const { return fd_.get(); }

    // Appends `bytes` through fd(); false on a write error.
    bool write(std::string_view bytes);
    // Gives the file the destination's permission bits, or `fresh` when there is none yet.
    bool keepModeOfDestination(mode_t fresh);
    // Flush, sync, rename over the destination, sync its folder (the syncs as chosen). False
    // with errno when a step fails (ESTALE: its name no longer names the held file): before the rename the destination
    // is untouched and the file is removed; after it (the folder sync failed) the new file is in place but maybe not on
    // disk.
    bool commit();

private:
    TemporaryFile(std::string path, std::string destination, Sync sync, UniqueFd fd);

    std::string path_;
    std::string destination_;
    Sync sync_;
    UniqueFd fd_;
    std::optional<std::pair<dev_t, ino_t>> identity_;
    bool committed_ = false;
};

}  // namespace platform
