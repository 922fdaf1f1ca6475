#include "platform/foundation/Workspace.h"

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

}  // namespace

std::string ApplicationNameForExecutable(const std::string& executablePath) {
    static constexpr std::string_view kBundleMarker = ".app/Contents/MacOS/";
    const std::size_t marker = executablePath.rfind(kBundleMarker);
    if (marker != std::string::npos) {
        const std::size_t start = executablePath.rfind('/', marker);
        return executablePath.substr(start == std::string::npos ? 0 : start + 1,
                                     marker - (start == std::string::npos ? 0 : start + 1));
    }
    return fs::path(executablePath).filename().string();
}

std::vector<std::string> LaunchedApplicationNames() {
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        if (!IsProcessFolder(entry)) continue;
        std::error_code linkError;
        const fs::path executable = fs::read_symlink(entry.path() / "exe", linkError);
        std::string name = linkError ? CommandName(entry.path()) : ApplicationNameForExecutable(executable.string());
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

}  // namespace platform
