// Reaching a folder beneath a base folder held open, so that nothing below the base (a link, a
// folder swapped for a link meanwhile) can carry a root process's writes elsewhere. One policy
// for every caller that confines a path:
//
//   - A confined path is relative to its base. An absolute path is refused, and so is a ".."
//     component wherever it stands, even one that would come back beneath the base: the rule is
//     read from the text before anything is opened, so both ways of opening below agree.
//   - "." and empty components (a doubled or trailing "/") name the folder they stand in and are
//     skipped: an archive written from "." names its members "./x".
//   - Below the base no link is followed, at any position, and a file on the way stops the walk.
//   - An existing folder is opened in one call, openat2(2) with RESOLVE_BENEATH |
//     RESOLVE_NO_SYMLINKS, where the kernel has it. Without it (ENOSYS; EPERM from a seccomp
//     filter that does not know the call), when it fails, and when missing folders are to be
//     made, one component at a time from the descriptor of the one before, with O_NOFOLLOW. The
//     walk is what says where and why a path stopped.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/UniqueFd.h"

namespace platform {

// The components of `path` under the rule above; none for an absolute path or one with "..".
// No components is the base itself.
std::optional<std::vector<std::string>> ConfinedComponents(std::string_view path);
// The same joined with "/" ("" is the base itself): "./a//b/" is "a/b".
std::optional<std::string> ConfinedRelativePath(std::string_view path);

// How far a walk came: `reached` components were opened. `error` is 0 when all were, else the
// errno of the next one: ENOENT missing, ENOTDIR a file there, ELOOP a link there, ECANCELED
// its making was declined, another for permissions and the like.
struct BeneathWalk {
    UniqueFd folder;  // an O_PATH descriptor of the folder, when error is 0
    std::size_t reached = 0;
    int error = 0;
    bool ok() const { return error == 0; }
};

// Makes missing folders on a walk with `mode` (less the umask). `ask`, when set, is asked first
// with the index of the component; false declines. A plain function and context, so a child
// between fork and exec can walk too.
struct FolderMaker {
    mode_t mode = 0777;
    bool (*ask)(void* context, std::size_t index) = nullptr;
    void* context = nullptr;
};

// Opens the folder `components` beneath the folder descriptor `base`: in one call where the
// kernel can, otherwise (and on any failure, to say where it stopped) by the walk, which makes
// missing folders when `maker` is given.
BeneathWalk OpenBeneath(int base, std::span<const std::string> components, const FolderMaker* maker = nullptr);

// The walk alone, system calls only (besides `maker->ask`).
BeneathWalk WalkBeneath(int base, std::span<const std::string> components, const FolderMaker* maker = nullptr);

}  // namespace platform
