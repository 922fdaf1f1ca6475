// The content-version test that decides whether a file from the update may replace an
// installed file whose checksum is not the expected one.
#pragma once

#include <optional>
#include <string>

// True unless both files are of one recognised kind and the new file's content version is
// lower than the installed file's. Unrecognised files, files of different kinds, versions with
// an unset part and absent paths all allow the replacement. Paths are UTF-8.
bool FileVersionCompareAllowsReplace(const std::optional<std::string>& newFilePath,
                                     const std::optional<std::string>& installedFilePath);
