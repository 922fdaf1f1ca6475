// A folder reached from a base folder without following any link below the base, and held
// open by its descriptor. Paths made with at() name entries of that very folder for as long as
// the object lives, even when a folder on the way is renamed or replaced by a link meanwhile:
// the kernel reaches them through the descriptor ("/proc/self/fd/<n>/<name>") instead of
// walking the folder's path again. A root process writes through it in trees other users may
// change. The rule for what lies beneath is Confinement.h's.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/foundation/UniqueFd.h"

namespace platform {

class ConfinedFolder {
public:
    enum class Status {
        Open,
        Missing,  // a folder on the way does not exist
        Refused,  // outside the base, a ".." component, or a link or a file on the way
        Failed,   // could not be opened or created (permissions, the creation hook said no)
    };
    // Asked before a missing folder is created; false stops the walk (Failed).
    using BeforeCreate = std::function<bool(const std::string& folder)>;

    // Opens `folder`, which must be `base` or lie below it. `base` and the folders above it are
    // trusted as named (links followed). With `beforeCreate`, missing folders are created on the
    // way, the base and its parents too (mode 0777 less the umask).
    static ConfinedFolder Open(const std::string& base, const std::string& folder,
                               const BeforeCreate& beforeCreate = {});

    Status status() const { return status_; }
    bool isOpen() const { return status_ == Status::Open; }
    // The folder as it was named.
    const std::string& path() const { return path_; }
    // The folder at which the walk stopped, when it did not open.
    const std::string& stoppedAt() const { return stoppedAt_; }
    // The path of the folder itself, and of the entry `name` in it (which is not resolved: a
    // link there is the link).
    std::string self() const;
    std::string at(std::string_view name) const;
    // Remove the entry `name` of this very folder: a file or a link (the link itself, never a
    // folder), or an empty folder (never a link). False when there is no such entry.
    bool removeEntry(std::string_view name) const;
    bool removeEmptyFolder(std::string_view name) const;

private:
    static ConfinedFolder Stopped(const std::string& folder, Status status, std::string where);

    Status status_ = Status::Failed;
    std::string path_;
    std::string stoppedAt_;
    UniqueFd fd_;
};

}  // namespace platform
