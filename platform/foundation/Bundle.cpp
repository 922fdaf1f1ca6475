/*
 * Finds a program's bundle folder from the path of its executable and derives the resource and
 * frameworks folders from it. Main resolves the running executable once and keeps the result for
 * the life of the process. ForExecutable decides whether the path lies in Name.app/Contents/MacOS,
 * and the path getters then either add the bundle layout or fall back to the executable's own
 * folder.
 */
#include "Bundle.h"

#include <filesystem>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;

Bundle::Bundle(std::string bundlePath, std::string executablePath, bool isAppBundle)
    : bundlePath_(std::move(bundlePath)), executablePath_(std::move(executablePath)), isAppBundle_(isAppBundle) {}

const Bundle& Bundle::Main() {
    static const Bundle main = [] {
        std::error_code ec;
        // An unreadable link gives an empty path and so an empty bundle path, and resources are
        // then looked up as "/<name>".
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        return ForExecutable(ec ? std::string() : exe.string());
    }();
    return main;
}

Bundle Bundle::ForExecutable(const std::string& executablePath) {
    const fs::path exe(executablePath);
    const fs::path macos = exe.parent_path();
    const fs::path contents = macos.parent_path();
    const fs::path app = contents.parent_path();
    // "/opt/X.app/Contents/MacOS/x" gives the bundle "/opt/X.app"; "/opt/bin/tool" fails the test
    // and gives "/opt/bin".
    if (macos.filename() == "MacOS" && contents.filename() == "Contents" && app.extension() == ".app")
        return Bundle(app.string(), executablePath, true);
    return Bundle(macos.string(), executablePath, false);
}

std::string Bundle::resourcePath() const {
    return isAppBundle_ ? bundlePath_ + "/Contents/Resources" : bundlePath_;
}

std::string Bundle::frameworksPath() const {
    return isAppBundle_ ? bundlePath_ + "/Contents/Frameworks" : bundlePath_;
}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type) const {
    std::string path = resourcePath() + "/" + name;
    if (!type.empty()) path += "." + type;
    std::error_code ec;
    // The error_code overload keeps a failing check from throwing; the failure counts as a missing
    // file.
    if (!fs::exists(path, ec)) return std::nullopt;
    return path;
}

}  // namespace platform
