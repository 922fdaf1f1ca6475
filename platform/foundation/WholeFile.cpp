/*
 * Reads a whole file through a fixed 64 KiB buffer under a size cap, and writes byte strings in a
 * loop that survives interruptions and short writes. The atomic write chains TemporaryFile's
 * Beside, keepModeOfDestination, write and commit in that order, stopping at the first failure.
 * The in-place write truncates the file and writes it directly.
 */
#include "platform/foundation/WholeFile.h"
#include "platform/foundation/TemporaryFile.h"
#include "platform/foundation/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::optional<std::string> Failed(std::string* whyNot, std::string reason) {
    if (whyNot) *whyNot = std::move(reason);
    return std::nullopt;
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A zero return would otherwise repeat forever; it and every other error end the write.
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string* whyNot) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return Failed(whyNot, std::strerror(errno));
    std::string contents;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Failed(whyNot, std::strerror(errno));
        if (n == 0) return contents;
        // Checked before appending, so no more than maxBytes are ever held; with a 16 MiB cap, a
        // 64 KiB read that would pass the cap fails at once.
        if (contents.size() + static_cast<size_t>(n) > maxBytes)
            return Failed(whyNot, "larger than " + std::to_string(maxBytes) + " bytes");
        contents.append(buffer, static_cast<size_t>(n));
    }
}

bool WriteFileAtomically(const std::string& path, std::string_view contents) {
    TemporaryFile file = TemporaryFile::Beside(path);
    return file.ok() && file.keepModeOfDestination(0644) && file.write(contents) && file.commit();
}

bool WriteFileInPlace(const std::string& path, std::string_view contents) {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    return fd.valid() && WriteAll(fd.get(), contents) && fd.closeChecked();
}

}  // namespace platform
