/*
 * Picks the launcher bundle a shipped bundle is copied from, tells the vendor when that launcher
 * is not the release build, and strips a copied bundle's programs. StripBundle finds every ELF
 * program below the bundle and passes them all to one run of the external strip program. When
 * stripping fails it returns a warning instead of an error.
 */
#include "tools/mkpatch/ReleaseLauncher.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/foundation/ChildProcess.h"

namespace fs = std::filesystem;

namespace mkpatch {
namespace {

constexpr const char* kStrip = "/usr/bin/strip";

// True only when the main program inside the bundle is a regular file; with `ec`, a missing folder
// gives false instead of throwing.
bool IsLauncher(const std::string& app) {
    std::error_code ec;
    return fs::is_regular_file(app + "/Contents/MacOS/Velmar", ec);
}

// A file shorter than four bytes fails the read and counts as no program; only files starting with
// the ELF magic number are stripped.
bool IsElf(const fs::path& file) {
    char magic[4] = {};
    std::ifstream in(file, std::ios::binary);
    return in.read(magic, sizeof magic) && std::string_view(magic, 4) ==
                                               "\x7f"
                                               "ELF";
}

// The build type the launcher's build folder was configured with (bundles/Velmar.app lies two
// folders below it); none when it cannot be told.
std::optional<std::string> BuildType(const std::string& launcherApp) {
    // For "build/bundles/L.app" the two parent_path calls give "build"; a missing cache makes
    // getline fail at once, so the result is none.
    std::ifstream cache(fs::path(launcherApp).parent_path().parent_path() / "CMakeCache.txt");
    static constexpr std::string_view kKey = "CMAKE_BUILD_TYPE:STRING=";
    for (std::string line; std::getline(cache, line);) {
        if (line.starts_with(kKey)) return line.substr(kKey.size());
    }
    return std::nullopt;
}

}  // namespace

std::string DefaultLauncher(const std::string& releaseLauncher, const std::string& ownLauncher) {
    return IsLauncher(releaseLauncher) ? releaseLauncher : ownLauncher;
}

std::optional<std::string> LauncherNote(const std::string& launcherApp, const std::string& releaseLauncher) {
    std::error_code ec;
    // With `ec`, a path that does not exist makes equivalent false, so any launcher other than the
    // existing release one gets a note.
    if (fs::equivalent(launcherApp, releaseLauncher, ec)) return std::nullopt;
    const std::optional<std::string> type = BuildType(launcherApp);
    // A cache line "CMAKE_BUILD_TYPE:STRING=Release" gives "a development build (Release)"; no
    // such line gives "not the release build".
    const std::string kind = type == "Debug" ? "a debug build (not optimised)"
                             : type          ? "a development build (" + *type + ")"
                                             : "not the release build";
    return "the launcher " + launcherApp + " is " + kind + "; `make bundle` builds the optimised release launcher (" +
           releaseLauncher + "), which --bundle takes by default once it is there";
}

std::optional<std::string> StripBundle(const std::string& bundle) {
    std::vector<fs::path> programs;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(bundle, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && IsElf(it->path())) programs.push_back(it->path());
    }
    if (programs.empty()) return std::nullopt;
    // One strip run for all programs; "--" keeps a path that starts with "-" from being read as an
    // option.
    platform::CommandLine command{kStrip, "--strip-unneeded", "--"};
    for (const fs::path& program : programs) command.push_back(program.string());
    const pid_t child = platform::SpawnChild(command);
    if (child < 0) return std::string("no ") + kStrip + ": the launcher's programs are shipped with their symbols";
    const std::optional<int> status = platform::WaitForChild(child);
    if (!status || platform::ExitCodeOf(*status) != 0)
        return std::string(kStrip) + " failed: some of the launcher's programs keep their symbols";
    return std::nullopt;
}

}  // namespace mkpatch
