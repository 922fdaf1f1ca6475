/*
 * Asks statvfs for the blocks free to non-root writers and multiplies by the fragment size: 1000
 * blocks of 4096 bytes give 4,096,000.
 */
#include "Volume.h"

#include <sys/statvfs.h>

namespace platform {

std::optional<std::uint64_t> VolumeFreeBytes(const std::string& path) {
    struct statvfs fs {};
    if (path.empty() || statvfs(path.c_str(), &fs) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

}  // namespace platform
