#include "patcher/system/ZelvanCodeFileHandler.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <vector>

#include "patcher/core/CommonUtility.h"
#include "patcher/core/LoggerUtility.h"
#include "platform/foundation/Xml.h"

namespace fs = std::filesystem;

std::unique_ptr<ZelvanCodeFileHandler> ZelvanCodeFileHandler::sInstance;

namespace {

constexpr const char* kRootName = "RostalHistory";

struct LoadedRecord {
    std::optional<platform::XmlDocument> document;
    bool recovered = false;
};

// Parses an XML file, strictly first and tolerantly second; no document when both fail.
LoadedRecord LoadDocument(const std::string& path) {
    platform::XmlLoadResult loaded = platform::LoadXmlFile(path);
    if (loaded.badPath) NSLevelledLog(0, "Can't create an URL from file path %@.", path);
    return LoadedRecord{std::move(loaded.document), loaded.recovered};
}

bool Exists(const std::string& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// Mode for an installation at `installed` of a patch that applies from `base` up to `newVersion`.
std::int32_t ModeForVersions(const std::string& base, const std::string& newVersion, const std::string& installed) {
    const int fromBase = DotSeparatedVersionCompare(base, installed);
    if (fromBase == 0) return ZelvanCodeFileHandler::kInstallMode;
    if (fromBase > 0) return ZelvanCodeFileHandler::kNotApplicable;
    const int fromNew = DotSeparatedVersionCompare(newVersion, installed);
    if (fromNew == 0) return ZelvanCodeFileHandler::kRepairMode;
    return fromNew < 0 ? ZelvanCodeFileHandler::kNotApplicable : ZelvanCodeFileHandler::kComboPatchMode;
}

}  // namespace

std::string PatchHistoryFilePath(std::string_view productCode) {
    std::string path(kPatchHistoryFolder);
    path.append(productCode).append(".patch");
    return path;
}

ZelvanCodeFileHandler* ZelvanCodeFileHandler::createInstance(const std::string& path, const std::string& withID,
                                                             const std::optional<std::string>& patcherOldVersion,
                                                             const std::optional<std::string>& patcherNewVersion,
                                                             const std::string& productName,
                                                             const std::string& productFamily,
                                                             std::int32_t timeInstalled, std::int32_t timeModified) {
    std::unique_ptr<ZelvanCodeFileHandler> handler(new ZelvanCodeFileHandler);
    handler->zcPatchFilePath = path;
    handler->patcherID = withID;
    handler->PatchBaseVer = patcherOldVersion;
    handler->PatchNewVer = patcherNewVersion;
    handler->ProductName = productName;
    handler->ProductFamily = productFamily;
    handler->tsInstalled = std::to_string(timeInstalled);
    handler->tsModified = std::to_string(timeModified);
    std::optional<std::string> installed;
    handler->patcherMode = handler->getPatcherModeAndInstalledAppBuildVersion(installed);
    handler->InstVer = installed ? handler->PatchBaseVer : std::nullopt;
    sInstance = std::move(handler);
    return sInstance.get();
}

ZelvanCodeFileHandler* ZelvanCodeFileHandler::getInstance() {
    return sInstance.get();
}

bool ZelvanCodeFileHandler::releaseInstance() {
    sInstance.reset();
    return true;
}

std::int32_t ZelvanCodeFileHandler::getPatcherModeAndInstalledAppBuildVersion(
    std::optional<std::string>& installedVersion) {
    if (!Exists(zcPatchFilePath)) {
        installedVersion = PatchBaseVer;
        return kInstallMode;
    }
    installedVersion.reset();
    const LoadedRecord record = LoadDocument(zcPatchFilePath);
    if (!record.document) return kInstallMode;

    const std::size_t entries = record.document->root().childElements().size();
    const bool current = platform::IsSingleElement(
        record.document->evaluate(platform::XPathWhereAttributeEquals("/RostalHistory", "tsInstalled", tsInstalled))
            .nodes);
    if (!current) NSLevelledLog(0, "Patch file is out of date.");
    if (!current || entries == 0) {
        removeOutOfDatePatchFile();
        installedVersion = PatchBaseVer;
        return kInstallMode;
    }

    const platform::XmlNodeList last = record.document
                                           ->evaluate(platform::XPathWhereAttributeEquals(
                                               "/RostalHistory/Patcher", "SequenceID", std::to_string(entries)))
                                           .nodes;
    if (!platform::IsSingleElement(last)) {
        NSLevelledLog(0, "Patch file is corrupted. Multiple entries found for SequenceID: %d", entries);
        return kNotApplicable;
    }
    const platform::XmlNodeList newVersion = last.front().evaluate("./NewVersion").nodes;
    if (!platform::IsSingleElement(newVersion)) {
        NSLevelledLog(0, "Patch file is corrupted. New version is missing for SequenceID: %d", entries);
        return kNotApplicable;
    }
    installedVersion = newVersion.front().stringValue();
    if (!PatchBaseVer || !PatchNewVer) return kNotApplicable;
    WriteLogEntry(platform::Format("Version from patch file: %@", *installedVersion));
    return ModeForVersions(*PatchBaseVer, *PatchNewVer, *installedVersion);
}

bool ZelvanCodeFileHandler::createZCPatchFile() {
    platform::XmlDocument record = platform::XmlDocument::create(kRootName);
    platform::XmlNode root = record.root();
    root.setAttribute("ProductName", ProductName);
    root.setAttribute("ProductFamily", ProductFamily);
    root.setAttribute("tsInstalled", tsInstalled);
    root.setAttribute("tsModified", tsModified);
    return record.write(zcPatchFilePath, platform::XmlWriteMode::Direct);
}

bool ZelvanCodeFileHandler::addPatcherEntry(const std::string& manifestPath) {
    NSLevelledLog(3, "%@", manifestPath);
    const LoadedRecord manifest = LoadDocument(manifestPath);
    if (!manifest.document) return false;
    // A machine whose installer never made the folder of the patch histories still gets its
    // record: the folder is made as the installer would (root's, 0755).
    if (!Exists(zcPatchFilePath) &&
        (!CreateDirectoryAtPath(fs::path(zcPatchFilePath).parent_path().string()) || !createZCPatchFile())) {
        NSLevelledLog(0, "Failed to create Patch file");
        return false;
    }
    LoadedRecord record = LoadDocument(zcPatchFilePath);
    if (!record.document) return false;
    // What the tolerant parse dropped would be lost by the rewrite: keep the original beside it.
    if (record.recovered && !removeOutOfDatePatchFile()) return false;

    platform::XmlNode root = record.document->root();
    platform::XmlNode entry = root.appendElement("Patcher");
    entry.setAttribute("SequenceID", std::to_string(root.childElements().size()));
    entry.setAttribute("PatcherID", patcherID);
    entry.appendElement("OldVersion", InstVer.value_or(""));
    entry.appendElement("NewVersion", PatchNewVer.value_or(""));
    entry.appendCopy(manifest.document->root());
    return record.document->write(zcPatchFilePath, platform::XmlWriteMode::Atomic);
}

bool ZelvanCodeFileHandler::removeOutOfDatePatchFile() {
    for (int n = 1; n < std::numeric_limits<int>::max(); ++n) {
        const std::string backup = zcPatchFilePath + "_backup" + std::to_string(n);
        if (Exists(backup)) continue;
        WriteLogEntry(platform::Format("Moving file %@ to %@", zcPatchFilePath, backup));
        // Never replaces a backup that appeared after the check above.
        if (renameat2(AT_FDCWD, zcPatchFilePath.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

bool ZelvanCodeFileHandler::removeAllZCPatchFilesAtGivenPath(const std::string& folder) {
    std::vector<fs::path> records;
    std::error_code walking;
    for (fs::recursive_directory_iterator it(folder, walking), end; !walking && it != end; it.increment(walking)) {
        std::error_code ignored;
        if (it->path().extension() == ".patch" && !it->is_directory(ignored)) records.push_back(it->path());
    }
    for (const fs::path& record : records) {
        std::error_code removing;
        fs::remove(record, removing);
        if (removing) return false;
    }
    return true;
}
