// Facts about the volume (file system) holding a path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Bytes an unprivileged writer may still use on the volume holding `path`; none when the
// file system cannot be asked (missing path, no permission).
std::optional<std::uint64_t> VolumeFreeBytes(const std::string& path);

}  // namespace platform
