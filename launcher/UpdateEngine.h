// UpdateEngine: one launch of the patcher.
//
// Refuses a bundle that anyone but root and the person running it could change (anything in
// it, or a folder above it): its patcher would run as root. Then asks for the administrator
// right, starts the patcher from this bundle's resources with it and
// waits. Arguments reach the patcher only when they ask for a silent run or a log level. A silent
// run ends with the patcher's outcome code, read back from the return-value file because a tool
// started through an authorization cannot hand its exit status back; every other launch ends
// with 0. A launch that could not do its job says why on stderr and ends with 1: the right was
// not granted (except a person cancelling the request in a run that is not silent, which ends
// with 0), the patcher could not be started, or a silent run left no outcome to relay. Such a
// launch also leaves its reason in the person's own log, where the patcher's runs are logged.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct TextRange {
    std::size_t location = 0;
    std::size_t length = 0;
};

// Where one launch finds the patcher and leaves and reads its hand-off files.
struct LaunchPaths {
    std::string resourcePath;       // holds "Mendor.app"
    std::string tokenFolder;        // the invoking user's private token folder
    std::string returnValueFolder;  // holds "retVal"

    // The paths of the installed launcher.
    static LaunchPaths Default();
};

// What the command line asks of the patcher.
struct ForwardedArguments {
    std::optional<std::vector<std::string>> arguments;  // none: the patcher starts without any
    bool silent = false;
};

// The launcher's own exit status when it could not do its job.
inline constexpr int kLaunchFailed = 1;

class UpdateEngine {
public:
    explicit UpdateEngine(LaunchPaths paths = LaunchPaths::Default());

    // Runs one launch; the result is the launcher's exit status.
    int update(int argc, const char* const* withArgs);

    // Case-insensitive search of `searchString` in `text`. Stores where it was found in
    // `outRange`; true only when it was found with a non-zero length.
    static bool containsString(const std::string& text, const std::string& searchString, TextRange& outRange);

    // argv[1] onwards are forwarded as they stand when any of them mentions "-Silent" or
    // "-logLevel=" in any letter case, or one is "-Feed"; only "-Silent" makes the run silent.
    static ForwardedArguments forwardedArguments(int argc, const char* const* argv);

private:
    // Why someone else than root or the person running the launcher could change its bundle
    // (anything in it, or a folder above it); none when nobody can.
    std::optional<std::string> untrustedBundle() const;
    int silentExitStatus() const;
    // The exit status when the administrator right was not granted (AuthExec's result);
    // `reason` is what sudo or pkexec said.
    static int refused(int authorization, bool silent, const std::string& reason);

    LaunchPaths paths_;
};
