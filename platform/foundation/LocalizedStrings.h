// The user-visible texts of a program: a "Localizable.strings" file in its bundle's resources,
// one entry a line:
//
//     "key" = "text";        (\" and \\ stand for " and \ inside either string)
//
// Lines that are not entries (blank lines, comments) are ignored. A key with no entry, or a
// missing or unreadable file, shows the key itself, so a missing translation is visible but
// never blank.
#pragma once

#include <string>

namespace platform {

class Bundle;

inline constexpr const char* kLocalizableStringsFile = "Localizable.strings";

// The text for `key` from `bundle`'s strings file, read once per bundle path.
std::string LocalizedString(const Bundle& bundle, const std::string& key);

// The same for the running program's bundle.
std::string LocalizedString(const std::string& key);

}  // namespace platform
