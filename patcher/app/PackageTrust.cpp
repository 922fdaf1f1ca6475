/*
 * Picks the keys a package is checked against, and makes a private copy of a package to check.
 * trustedKeys takes the machine's folder when IsTrustedFolder accepts it and it yields keys;
 * otherwise it takes the folder beside the patcher's bundle. Each key left out is logged. The
 * constructor makes the work folder anew and copies each package file found in resourceDir,
 * bounded by the room left on the folder's volume. It then runs verifyPackage on the copy. Any
 * failure leaves its reason in verdict_ and stops. The destructor removes the folder whatever the
 * verdict.
 */
#include "patcher/app/PackageTrust.h"

#include <filesystem>

#include "patcher/core/LoggerUtility.h"
#include "patcher/manifest/PayloadHandler.h"
#include "patcher/system/TrustedFolder.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/OutsideFile.h"
#include "platform/foundation/Volume.h"

namespace fm = platform::FileManager;

std::vector<PackageSignature::TrustedKey> PackageTrust::trustedKeys(const std::string& patcherBundle) {
    std::vector<std::string> problems;
    std::vector<PackageSignature::TrustedKey> keys;
    std::string from;
    // problems gathers from both loads, so keys left out of a machine folder that yielded none are
    // still logged next to the bundle's.
    if (IsTrustedFolder(kMachineTrustedKeysFolder)) {
        keys = PackageSignature::loadTrustedKeys(kMachineTrustedKeysFolder, &problems);
        from = kMachineTrustedKeysFolder;
    }
    // The bundle's keys are also used when the machine folder is trusted but every key in it was
    // left out.
    if (keys.empty()) {
        // The patcher's bundle sits in the launcher's resources.
        from = (std::filesystem::path(patcherBundle).parent_path() / kBundleTrustedKeysFolderName).string();
        keys = PackageSignature::loadTrustedKeys(from, &problems);
    }
    for (const std::string& problem : problems) NSLevelledLog(0, "Trusted key left out: %@", problem);
    // No keys is not an error here; the caller decides what an empty list means.
    if (keys.empty()) {
        NSLevelledLog(1, "No trusted keys: the package is not checked for a signature");
    } else {
        NSLevelledLog(1, "Trusted keys: %d in %@", static_cast<int>(keys.size()), from);
    }
    return keys;
}

PackageTrust::PackageTrust(const std::string& resourceDir, std::string workFolder,
                           const std::vector<PackageSignature::TrustedKey>& keys)
    : folder_(std::move(workFolder)) {
    // Whatever sits at the path is removed so the copy starts in a folder made here, empty.
    if (fm::EntryExists(folder_)) fm::RemoveItem(folder_);
    if (!MakeTrustedFolder(folder_, 0700)) {
        verdict_.reason = "no private folder for the package";
        return;
    }
    // A file absent from resourceDir is skipped, not refused; whether the package is complete is
    // left to verifyPackage on the copy.
    for (const std::string_view name :
         {std::string_view("config.xml"), std::string_view("manifest.xml"), kPayloadArchiveName, kSignatureFileName}) {
        const std::string from = resourceDir + "/" + std::string(name);
        if (!fm::EntryExists(from)) continue;
        // A file larger than the room left is refused before a byte of it is copied, and one
        // that is not a regular file (a FIFO put in its place) without waiting on it.
        fm::CopyOptions options;
        // The limit is read again for each file, so it shrinks as earlier files fill the volume;
        // when free space cannot be read there is no limit.
        options.maxBytes = platform::VolumeFreeBytes(folder_).value_or(UINT64_MAX);
        std::string whyNot;
        // whyNot is appended only when OpenOutsideFile gave one, so a CopyItem failure reads just
        // "manifest.xml cannot be copied".
        if (!platform::OpenOutsideFile(from, options.maxBytes, &whyNot) ||
            !fm::CopyItem(from, folder_ + "/" + std::string(name), options)) {
            verdict_.reason = std::string(name) + " cannot be copied" + (whyNot.empty() ? "" : ": " + whyNot);
            return;
        }
    }
    // This is reached only when every file present was copied, and it is the only place a verdict
    // can turn ok.
    verdict_ = PackageSignature::verifyPackage(folder_, keys);
}

// This runs even when the folder was never made or the copy was refused, so a partial copy never
// outlives the object.
PackageTrust::~PackageTrust() {
    fm::RemoveItem(folder_);
}
