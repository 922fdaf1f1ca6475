/*
 * Inspects a built package without changing it. Open finds the folder holding manifest.xml, parses
 * the manifest, and reads Payload.cpio.gz, telling the archive reader which objects are patches.
 * ListPackage prints each file entry, the directory entries and the recorded signer. VerifyPackage
 * may first check the signature against given keys. It then checks each entry against the payload
 * and, with an installed tree, judges each entry as the patcher would. Both walk the manifest with
 * ForEachFileEntry, and treat a false result from it as the manifest changing while it was read.
 */
#include "tools/mkpatch/PackageCheck.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <vector>

#include "patcher/manifest/Delta.h"
#include "patcher/manifest/PackageInspection.h"
#include "patcher/manifest/PackageSignature.h"
#include "platform/foundation/Xml.h"
#include "tools/mkpatch/PackageSigning.h"

namespace fs = std::filesystem;

namespace mkpatch {

using package_inspection::Entry;
using package_inspection::ForEachFileEntry;
using package_inspection::Judge;
using package_inspection::PatchedSize;
using package_inspection::Payload;
using package_inspection::PayloadProblem;
using package_inspection::ReadPayload;
using package_inspection::Verdict;

namespace {

std::optional<std::string> PackageFolder(const std::string& package) {
    // Tried in order: a plain package folder, a bundle's Resources, then a Mendor.app nested in a
    // bundle. The first folder with a regular manifest.xml wins.
    for (const char* inside : {"", "/Contents/Resources", "/Contents/Resources/Mendor.app/Contents/Resources"}) {
        const std::string folder = package + inside;
        if (fs::is_regular_file(folder + "/manifest.xml")) return folder;
    }
    return std::nullopt;
}

struct Package {
    std::string folder;
    std::optional<ManifestFile> manifest;
    Payload payload;
};

std::optional<Package> Open(const std::string& path) {
    const auto folder = PackageFolder(path);
    if (!folder) {
        std::fprintf(stderr, "mkpatch: %s: no manifest.xml (not a package, patcher or launcher bundle)\n",
                     path.c_str());
        return std::nullopt;
    }
    // The manifest may fail to open; the next test catches that before it is used.
    Package package{*folder, ManifestFile::open(*folder + "/manifest.xml"), {}};
    std::set<std::string> patches;
    // Short-circuits: the root must be named Manifest before the entries are walked. The walk
    // gathers the object names of Patch entries, which go to ReadPayload.
    if (!package.manifest || package.manifest->root().name() != "Manifest" ||
        !ForEachFileEntry(*package.manifest, [&](const Entry& entry) {
            if (entry.kind == FileOperation::Patch) patches.insert(entry.objectName);
        })) {
        std::fprintf(stderr, "mkpatch: %s/manifest.xml: not a manifest\n", folder->c_str());
        return std::nullopt;
    }
    auto payload = ReadPayload(*folder + "/Payload.cpio.gz", patches);
    if (!payload) {
        std::fprintf(stderr, "mkpatch: %s/Payload.cpio.gz: damaged archive\n", folder->c_str());
        return std::nullopt;
    }
    package.payload = std::move(*payload);
    return package;
}

}  // namespace

int ListPackage(const std::string& path) {
    const auto package = Open(path);
    if (!package) return 1;
    // Printing goes on even when the walk reports false; the error is reported after the
    // directories.
    const bool whole = ForEachFileEntry(*package->manifest, [&](const Entry& entry) {
        std::string sizes;
        auto member = package->payload.find(entry.objectName);
        // A patch shows its own size, its format, and the size of the file it produces; that last
        // size prints as 0 when PatchedSize gives none. A missing patch body is passed as "".
        if (member != package->payload.end() && entry.kind == FileOperation::Patch) {
            const auto format = delta::ParsePatchFormat(entry.patchFormat);
            sizes = "patch " + std::to_string(member->second.size) + " bytes (" +
                    (format ? delta::FormatName(*format) : "unknown format") + ") -> " +
                    std::to_string(PatchedSize(entry, member->second.bytes.value_or("")).value_or(0)) + " bytes";
        } else if (member != package->payload.end()) {
            sizes = std::to_string(member->second.size) + " bytes";
        }
        std::string where = entry.path;
        if (!entry.renamed.empty()) where += " -> " + entry.renamed;
        // Entries with no payload member print only their operation and path.
        std::printf("%-14s %s%s%s\n", entry.operation.c_str(), where.c_str(), sizes.empty() ? "" : "  ", sizes.c_str());
    });
    ManifestFile::Entries directories = package->manifest->entries(ManifestFile::Set::Directory);
    // next() returns none both at the end and on a read error; failed() below tells the two apart.
    while (const auto directory = directories.next()) {
        std::printf("DIRECTORY %-4s %s\n", directory->singleElementValue("./Operation").value_or("").c_str(),
                    directory->singleElementValue("./DirectoryBase").value_or("").c_str());
    }
    if (!whole || directories.failed()) {
        std::fprintf(stderr, "mkpatch: %s/manifest.xml: changed while it was read\n", package->folder.c_str());
        return 1;
    }
    // Only the recorded signer is reported; no key is checked here.
    const std::optional<std::string> signer = PackageSignature::signerOf(package->folder);
    if (signer) {
        std::printf("signed by %s\n", PackageSignature::shortId(*signer).c_str());
    } else {
        std::printf("not signed\n");
    }
    return 0;
}

int VerifyPackage(const std::string& path, const std::optional<std::string>& installed, const std::string& token,
                  const std::vector<std::string>& keys) {
    const auto package = Open(path);
    if (!package) return 2;
    // Counters for the summary line, one per verdict kind.
    int apply = 0, done = 0, fail = 0;
    bool signatureGood = true;
    // The signature is checked only when keys are given. A bad signature does not stop the entry
    // checks; it only makes the exit code 1. Keys that cannot be read give 2.
    if (!keys.empty()) {
        std::string error;
        const auto trusted = LoadPublicKeys(keys, error);
        if (!trusted) {
            std::fprintf(stderr, "mkpatch: %s\n", error.c_str());
            return 2;
        }
        const PackageSignature::Verdict signature = PackageSignature::verifyPackage(package->folder, *trusted);
        if (signature.ok()) {
            std::printf("signature good: signed by %s\n", PackageSignature::shortId(signature.signer).c_str());
        } else {
            std::printf("signature BAD: %s\n", signature.reason.c_str());
            signatureGood = false;
        }
    }
    // Replaces a leading token with the installed folder. With token "[INSTALLDIR]" and installed
    // "/opt/x", "[INSTALLDIR]/a" becomes "/opt/x/a". It is reached only through judge, which
    // exists only when installed is given.
    const auto resolve = [&](const std::string& path) {
        return path.starts_with(token) ? *installed + path.substr(token.size()) : path;
    };
    const std::optional<Judge> judge =
        installed ? std::optional<Judge>(std::in_place, resolve, package->payload) : std::nullopt;
    const bool whole = ForEachFileEntry(*package->manifest, [&](const Entry& entry) {
        // A payload problem always wins over the judge. Without an installed tree, entries with no
        // payload problem are skipped, so only failures are printed and counted.
        Verdict verdict{Verdict::Apply};
        if (auto problem = PayloadProblem(entry, package->payload)) {
            verdict = {Verdict::Fail, *problem};
        } else if (judge) {
            verdict = judge->judge(entry);
        } else {
            return;
        }
        const char* label = verdict.kind == Verdict::Apply ? "apply" : verdict.kind == Verdict::Done ? "done" : "FAIL";
        // Adds one to the counter that matches the label chosen above.
        ++(verdict.kind == Verdict::Apply ? apply : verdict.kind == Verdict::Done ? done : fail);
        std::printf("%-5s %-14s %s%s%s\n", label, entry.operation.c_str(), entry.path.c_str(),
                    verdict.reason.empty() ? "" : ": ", verdict.reason.c_str());
    });
    if (!whole) {
        std::fprintf(stderr, "mkpatch: %s/manifest.xml: changed while it was read\n", package->folder.c_str());
        return 2;
    }
    if (installed) {
        std::printf("%d would apply, %d already applied, %d would fail\n", apply, done, fail);
    } else {
        std::printf("payload %s the manifest\n", fail == 0 ? "matches" : "does not match");
    }
    // Exit code 1 covers both failed entries and a bad signature.
    return fail == 0 && signatureGood ? 0 : 1;
}

}  // namespace mkpatch
