// Property lists (XML or binary), read in-process.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The string value of `key` in the top-level dictionary of the property list at `path`.
// None when the file cannot be read or parsed, is larger than a few megabytes, is not a
// dictionary, or has no string under `key`.
std::optional<std::string> ReadPropertyListString(const std::string& path, const std::string& key);

}  // namespace platform
