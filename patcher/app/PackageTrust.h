// Which packages a patcher accepts, when keys say so.
//
// The trusted keys are the "*.pub" files of "/Library/Application Support/Zelvan/TrustedKeys"
// when that folder is root's, closed to others and holds any (the machine's administrator
// decides, and a bundle cannot add to them), else those of "TrustedKeys" in the resources of the
// launcher bundle around the patcher. Without any, packages are not checked.
//
// With keys, the package (config.xml, manifest.xml, Payload.cpio.gz and Package.sig) is first
// copied into a private folder of the run, and that copy is checked and then used for the whole
// run, so nobody can change what was checked before it is applied. The folder goes with the
// object.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "patcher/manifest/PackageSignature.h"

inline constexpr const char* kMachineTrustedKeysFolder = "/Library/Application Support/Zelvan/TrustedKeys";
inline constexpr const char* kBundleTrustedKeysFolderName = "TrustedKeys";

class PackageTrust {
public:
    // The keys for a patcher whose bundle is at `patcherBundle` (Mendor.app); logs where they
    // came from.
    static std::vector<PackageSignature::TrustedKey> trustedKeys(const std::string& patcherBundle);

    // Copies the package in `resourceDir` into `workFolder` (made anew, root's, 0700) and checks
    // the copy against `keys`. `verdict` tells the outcome; the copy is usable only when it is ok.
    PackageTrust(const std::string& resourceDir, std::string workFolder,
                 const std::vector<PackageSignature::TrustedKey>& keys);
    ~PackageTrust();
    PackageTrust(const PackageTrust&) = delete;
    PackageTrust& operator=(const PackageTrust&) = delete;

    const PackageSignature::Verdict& verdict() const { return verdict_; }
    // The folder holding the checked package.
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    PackageSignature::Verdict verdict_;
};
