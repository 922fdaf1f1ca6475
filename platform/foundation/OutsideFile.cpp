/*
 * Opens untrusted files by name, with checks made on the opened descriptor, and reads them whole
 * under a byte limit. ReadOutsideFile relies on OpenOutsideFile for the open, type and size
 * checks, and checks the limit again while reading. Both report refusals through the optional
 * whyNot string.
 */
#include "platform/foundation/OutsideFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

template <typename T>
std::optional<T> Refused(std::string* whyNot, std::string reason) {
    if (whyNot) *whyNot = std::move(reason);
    return std::nullopt;
}

std::string TooLarge(std::uint64_t maxBytes) {
    return "larger than " + std::to_string(maxBytes) + " bytes";
}

}  // namespace

std::optional<OutsideFile> OpenOutsideFile(const std::string& name, std::uint64_t maxBytes, std::string* whyNot,
                                           int folder) {
    OutsideFile file;
    file.fd.reset(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.fd) {
        // With O_NOFOLLOW, a final symbolic link fails with ELOOP, which is reported as "a link".
        return Refused<OutsideFile>(whyNot, errno == ELOOP ? "a link" : std::strerror(errno));
    }
    if (::fstat(file.fd.get(), &file.status) != 0) return Refused<OutsideFile>(whyNot, std::strerror(errno));
    if (!S_ISREG(file.status.st_mode)) return Refused<OutsideFile>(whyNot, "not a regular file");
    // For example, with maxBytes 1000 a 1001-byte file is refused as "larger than 1000 bytes".
    if (static_cast<std::uint64_t>(file.status.st_size) > maxBytes) {
        return Refused<OutsideFile>(whyNot, TooLarge(maxBytes));
    }
    // A regular file never blocks; the flag only kept the open from waiting.
    const int flags = ::fcntl(file.fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return Refused<OutsideFile>(whyNot, std::strerror(errno));
    }
    return file;
}

std::optional<std::string> ReadOutsideFile(const std::string& path, std::size_t maxBytes, std::string* whyNot) {
    std::optional<OutsideFile> file = OpenOutsideFile(path, maxBytes, whyNot);
    if (!file) return std::nullopt;
    std::string contents;
    // st_size is at most maxBytes here, so the reservation is bounded.
    contents.reserve(static_cast<std::size_t>(file->status.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file->fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Refused<std::string>(whyNot, std::strerror(errno));
        if (n == 0) return contents;
        // It may grow after the check.
        if (contents.size() + static_cast<std::size_t>(n) > maxBytes) {
            return Refused<std::string>(whyNot, TooLarge(maxBytes));
        }
        contents.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace platform
