/*
 * Lists running applications by walking /proc. Each all-digit folder is a process, skipped when it
 * is the caller or when its stat state shows it has ended. The rest are named from their exe link
 * by the bundle rules, or from comm when the link cannot be read. Processes whose executable lies
 * under the caller's own outermost bundle are skipped.
 */
#include "platform/foundation/Workspace.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {
namespace {

bool IsProcessFolder(const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string CommandName(const fs::path& processFolder) {
    std::ifstream comm(processFolder / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// A process that has ended and waits only for its parent to collect its status runs nothing.
bool HasEnded(const fs::path& processFolder) {
    std::ifstream stat(processFolder / "stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the command name, which is in parentheses and may hold any character.
    const std::size_t close = line.rfind(')');
    // A line too short to hold a state counts as ended; a process gone before its stat was read
    // gives an empty line.
    if (close == std::string::npos || close + 2 >= line.size()) return true;
    // In the stat state, Z marks a zombie and X a dead process.
    return line[close + 2] == 'Z' || line[close + 2] == 'X';
}

}  // namespace

std::string ApplicationNameForExecutable(const std::string& executablePath) {
    static constexpr std::string_view kBundleMarker = ".app/Contents/MacOS/";
    const std::size_t marker = executablePath.rfind(kBundleMarker);
    if (marker != std::string::npos) {
        // For example, /Applications/Foo.app/Contents/MacOS/foo gives "Foo": the name runs from
        // the slash before the marker up to the marker.
        const std::size_t start = executablePath.rfind('/', marker);
        return executablePath.substr(start == std::string::npos ? 0 : start + 1,
                                     marker - (start == std::string::npos ? 0 : start + 1));
    }
    return fs::path(executablePath).filename().string();
}

std::optional<std::string> OutermostBundle(const std::string& executablePath) {
    static constexpr std::string_view kBundleEnd = ".app/";
    // The first ".app/" from the left is the outermost; /A/Outer.app/Inner.app/x gives
    // /A/Outer.app, with the trailing slash dropped.
    const std::size_t end = executablePath.find(kBundleEnd);
    if (end == std::string::npos) return std::nullopt;
    return executablePath.substr(0, end + kBundleEnd.size() - 1);
}

std::vector<std::string> LaunchedApplicationNames() {
    std::error_code error;
    return LaunchedApplicationNames(fs::read_symlink("/proc/self/exe", error).string());
}

std::vector<std::string> LaunchedApplicationNames(const std::string& ownExecutable) {
    const std::optional<std::string> ownBundle = OutermostBundle(ownExecutable);
    const std::string self = std::to_string(getpid());
    const auto ours = [&](const std::string& executable) {
        // The byte after the bundle prefix must be a slash, so /A/Outer.apps/x is not counted as
        // lying in /A/Outer.app.
        return ownBundle && executable.size() > ownBundle->size() && executable.starts_with(*ownBundle) &&
               executable[ownBundle->size()] == '/';
    };
    std::vector<std::string> names;
    std::error_code error;
    // When /proc cannot be read, the error leaves the iteration empty and the answer is an empty
    // list.
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        if (!IsProcessFolder(entry) || entry.path().filename() == self || HasEnded(entry.path())) continue;
        std::error_code linkError;
        const std::string executable = fs::read_symlink(entry.path() / "exe", linkError).string();
        if (!linkError && ours(executable)) continue;
        std::string name = linkError ? CommandName(entry.path()) : ApplicationNameForExecutable(executable);
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

}  // namespace platform
