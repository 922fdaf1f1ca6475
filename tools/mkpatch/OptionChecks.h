// Checks of mkpatch's option values against the way the patcher will read them, so a value the
// patcher would ignore or misread is refused when the package is made, not found out when an
// update fails on a customer's machine. Each check gives what is wrong with a value, or an empty
// text when it is fine.
#pragma once

#include <optional>
#include <string>

#include "tools/mkpatch/UpdatePackage.h"

namespace mkpatch {

// A whole number of kilobytes the patcher can hold (decimal digits, at most 2^31 - 1).
std::string CheckKilobytes(const std::string& value);
// A path that begins with a folder token and stays beneath its folder ("[INSTALLDIR]/x").
std::string CheckTokenPath(const std::string& value);
// A bracketed token, "[NAME]".
std::string CheckToken(const std::string& value);
// A pattern the patcher's regular-expression engine compiles.
std::string CheckPattern(const std::string& value);
// A dotted version of up to four whole numbers ("3", "3.1", "3.1.0.12").
std::string CheckVersion(const std::string& value);
// The new version is higher than the old one, when both are given.
std::string CheckVersionOrder(const std::string& oldVersion, const std::string& newVersion);

// What the person making the package should know about the new tree: the application's
// version key, on which "already up to date" relies, missing or not the new version.
std::optional<std::string> VersionKeyWarning(const PackageOptions& options);

// The version key of the application in `tree` (the one named `appName`, or the only one there),
// when it is a dotted version.
std::optional<std::string> TreeVersion(const std::string& tree, const std::string& appName);

}  // namespace mkpatch
