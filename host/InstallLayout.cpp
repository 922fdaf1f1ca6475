/*
 * Finds the dialogs module and plug-in folders from the running program's own folder, and prefers
 * the installed layout when one is present.
 */
#include "host/InstallLayout.h"

#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace host {
namespace {

fs::path ProgramFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // Falls back to the current folder when /proc/self/exe cannot be read.
    return ec ? fs::path(".") : exe.parent_path();
}

// The installed parts' folder, when this program runs from an installation.
std::optional<fs::path> InstalledParts() {
    const fs::path parts = ProgramFolder().parent_path() / ZELVAN_INSTALLED_PARTS;
    std::error_code ec;
    // The folder counts as installed only when it holds a plugins subfolder.
    if (fs::is_directory(parts / "plugins", ec)) return parts;
    return std::nullopt;
}

}  // namespace

std::string ModuleFolder() {
    return InstalledParts().value_or(ProgramFolder()).string();
}

std::string BuiltInPluginFolder() {
    if (const auto parts = InstalledParts()) return (*parts / "plugins").string();
    return (ProgramFolder().parent_path() / "plugins").string();
}

}  // namespace host
