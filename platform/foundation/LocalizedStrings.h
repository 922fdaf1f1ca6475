// The user-visible texts of a program: "Localizable.strings" files in its bundle's resources,
// one per language in "<language>.lproj" folders ("de.lproj", "de_AT.lproj", "en.lproj"), one
// entry a line:
//
//     "key" = "text";        (\" and \\ stand for " and \ inside either string)
//
// Lines that are not entries (blank lines, comments) are ignored. A key is looked up in the
// person's languages (MessageLanguages: LC_ALL, LC_MESSAGES, LANG), then in English, then in a
// "Localizable.strings" directly in the resources; a key with no entry in any of them, or
// missing or unreadable files, shows the key itself, so a missing translation is visible but
// never blank.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace platform {

class Bundle;

inline constexpr const char* kLocalizableStringsFile = "Localizable.strings";
// The language whose texts every other one translates, and the one shown when a text is
// missing in the person's.
inline constexpr const char* kDevelopmentLanguage = "en";

// The text for `key` from `bundle`'s strings files, each read once per path.
std::string LocalizedString(const Bundle& bundle, const std::string& key);

// The same for the running program's bundle.
std::string LocalizedString(const std::string& key);

// The strings files a key is looked for in, in order.
std::vector<std::string> StringsFilesFor(const Bundle& bundle);

// The entries of one strings file (none when it cannot be read).
std::map<std::string, std::string, std::less<>> ReadStringsFile(const std::string& path);

}  // namespace platform
