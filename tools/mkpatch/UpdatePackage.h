// Building an update package from an old and a new application tree: the three files the
// patcher finds in its resources.
//
//   config.xml       which product and versions the patch is for (copied, or made from the
//                    options below)
//   manifest.xml     one entry per change, each guarded by the MD5 checksums of the file before
//                    and after it; changed files become binary patches (bsdiff) when the patch is
//                    smaller than the new file, else whole replacements
//   Payload.cpio.gz  the new files and patches, flat, each named "<nnnn>-<file name>" so no two
//                    entries share a payload file or a backup copy
//
// Paths in the manifest start with the installation token, so the package applies to the
// application wherever it is installed. Nothing is written when a tree cannot be read or a
// change cannot be expressed; a failed build leaves no partial package behind.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mkpatch {

struct PackageOptions {
    std::string oldTree;
    std::string newTree;
    std::string outputDir;
    std::string installDirToken = "[INSTALLDIR]";
    // A configuration to copy as it is; without one it is made from the fields below.
    std::optional<std::string> configFile;
    std::string productName = "Update";
    std::string family;
    std::string appName;
    std::string oldVersion;
    std::string newVersion;
    std::string bundleIdentifier;
    std::string patcherID;
    // Background services to stop before the update and start again after it.
    struct Service {
        std::string label;
        std::string definitionFile;  // may start with a directory token
    };
    std::vector<Service> services;
};

// Writes the package into `outputDir` (created when missing). False with `error` set when it
// could not be built.
bool BuildUpdatePackage(const PackageOptions& options, std::string& error);

}  // namespace mkpatch
