// How a run that is not silent ends: its outcome goes to the update manager when the update
// manager started the run, else to the user as a modal alert.
//
// The update manager's result library is loaded from the patcher's own bundle on each call;
// when it is missing, or lacks a function, the run counts as not started by the update manager.
// A result the update manager rejects is not reported further. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Where the library lies inside the patcher's bundle.
inline constexpr std::string_view kInstallerResultsBundlePath =
    "Contents/Frameworks/InstallerResults.framework/Versions/A/InstallerResults";

class TovikInstallerResultsWrapper {
public:
    static std::optional<std::string> clientAppPath();
    static bool runningUnderTovik();
    static bool setInstallerResults(int code, const std::optional<std::string>& message);
    static bool setInstallerResults(int code);
    static bool cleanup();

    static void reportAlreadyUpToDate(const std::string& text);
    static void reportUpToDate(const std::string& text);
    static void reportUpdateFailed(const std::string& text);
    static void reportUpdateCancelled();
    static void reportUpdateFailedTryAgain(const std::string& names);

    // Loads the library from `path` instead of the bundle's (none: the bundle's again).
    static void setLibraryPath(std::optional<std::string> path);
};
