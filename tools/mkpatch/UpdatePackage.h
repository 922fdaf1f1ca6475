// Building an update package from an old and a new application tree: the three files the
// patcher finds in its resources.
//
//   config.xml       which product and versions the patch is for (a given configuration, checked,
//                    or one made from the options below)
//   manifest.xml     one entry per change, each guarded by the MD5 checksums of the file before
//                    and after it; changed files become binary patches (bsdiff) when the patch is
//                    smaller than the new file, else whole replacements; files moved unchanged
//                    become renames; a mode-only change is a TOUCH carrying the new mode (the
//                    patcher's journal undoes a TOUCH, not a CHANGEPERM); the files of an
//                    application bundle nested in the application (one with a CFBundleVersion)
//                    form a Bundle entry, applied only when the installed bundle is not newer
//   Payload.cpio.gz  the new files and patches, flat, each named "<nnnn>-<file name>" so no two
//                    entries share a payload file or a backup copy
//   ReleaseNotes.md  (or .txt for plain text) what is new, shown with the question whether to
//                    update; only when given
//
// Paths in the manifest start with the installation token, so the package applies to the
// application wherever it is installed. Nothing is written when a tree cannot be read or a
// change cannot be expressed; a failed build leaves no partial package behind.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mkpatch {

struct PackageOptions {
    std::string oldTree;
    std::string newTree;
    std::string outputDir;
    std::string installDirToken = "[INSTALLDIR]";
    // A configuration to copy as it is (checked first); without one it is made from the fields below.
    std::optional<std::string> configFile;
    std::string productName = "Update";
    std::string family;
    std::string appName;
    std::string oldVersion;
    std::string newVersion;
    std::string bundleIdentifier;
    std::string patcherID;
    std::vector<std::string> productCodes;     // installer-database codes the application is registered under
    std::vector<std::string> runningApps;      // name patterns of applications that must be quit first
    std::vector<std::string> keyFiles;         // files that identify the installed application
    std::optional<std::string> spaceOnSystem;  // kilobytes needed on the system volume
    std::optional<std::string> spaceOnTarget;  // kilobytes needed on the application's volume
    // Background services to stop before the update and start again after it.
    struct Service {
        std::string label;
        std::string definitionFile;  // may start with a directory token
    };
    std::vector<Service> services;
    // Release notes to ship, Markdown (.md, .markdown) or plain text.
    std::optional<std::string> releaseNotes{};
    // A full package, made from an empty old tree for installations of any earlier version: each
    // file replaces whatever is installed in its place (BLINDOVERWRITE, not ADD). Its
    // configuration then names no version to update from.
    bool full = false;
    // Patches are made on this many threads.
    unsigned threads = 2;
    // Called as work is done (files examined, patches made), with the amount done and the total.
    std::function<void(std::size_t done, std::size_t total)> progress;
};

// What a build produced.
struct PackageSummary {
    std::map<std::string, int> entries;  // manifest operation -> number of entries
    std::uintmax_t payloadBytes = 0;     // uncompressed size of the files and patches shipped
    std::uintmax_t archiveBytes = 0;     // Payload.cpio.gz
    std::uintmax_t packageBytes = 0;     // config, manifest and payload archive together
};

// A working folder ".mkpatch-XXXXXX" in `parent`, removed with everything in it when it goes.
class StagingFolder {
public:
    explicit StagingFolder(const std::string& parent);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    // Empty when the folder could not be made.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The name release notes at `path` get in a package: "ReleaseNotes.md" for Markdown, else
// "ReleaseNotes.txt".
std::string ReleaseNotesName(const std::string& path);

// The configuration problem that keeps `path` from being a usable patcher configuration, or none.
std::optional<std::string> CheckConfig(const std::string& path);

// Writes the package into `outputDir` (created when missing). False with `error` set when it
// could not be built, including when the trees hold no difference ("nothing to update").
bool BuildUpdatePackage(const PackageOptions& options, std::string& error, PackageSummary* summary = nullptr);

// Copies the launcher bundle `launcherApp` (Velmar.app) to `bundle` (which must not exist yet)
// and returns the resource folder of its patcher, where the package goes. None with `error` set.
std::optional<std::string> PrepareBundle(const std::string& launcherApp, const std::string& bundle, std::string& error);

}  // namespace mkpatch
