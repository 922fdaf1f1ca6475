// Reading a file that someone other than root may have put or changed (a key in a bundle, a
// person's log, a package's member) from a process that runs as root.
//
// Such a file must not make root read elsewhere, wait, or fill its memory: it is opened without
// following a link at its last component (O_NOFOLLOW), without waiting for a writer
// (O_NONBLOCK: a FIFO or a device answers at once instead of blocking the open), checked to be a
// regular file on the descriptor it was opened as, and read only up to a bound. Every such read
// goes through here.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/UniqueFd.h"

namespace platform {

struct OutsideFile {
    UniqueFd fd;  // open for reading, blocking reads again
    struct stat status {};
};

// Opens the regular file `name` (relative to the folder descriptor `folder`, or a path with
// AT_FDCWD) when it is at most `maxBytes` long; none otherwise, with the reason in `whyNot`.
std::optional<OutsideFile> OpenOutsideFile(const std::string& name, std::uint64_t maxBytes,
                                           std::string* whyNot = nullptr, int folder = AT_FDCWD);

// The whole content of such a file; none (with the reason) when it is not a regular file, cannot
// be read, or has or grows to more than `maxBytes` bytes.
std::optional<std::string> ReadOutsideFile(const std::string& path, std::size_t maxBytes,
                                           std::string* whyNot = nullptr);

}  // namespace platform
