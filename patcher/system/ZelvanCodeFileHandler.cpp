#include "patcher/system/ZelvanCodeFileHandler.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "patcher/core/CommonUtility.h"
#include "patcher/core/LoggerUtility.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/TemporaryFile.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/foundation/WholeFile.h"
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

// A well-formed UTF-8 file read piece by piece, for copying: where its root element is and how
// many child elements it has. Every element below those is freed as it is read, so files of
// any size take little memory. None when the file is not such a file.
struct CheckedFile {
    platform::XmlElementStream::Span root;
    std::size_t children = 0;
    std::uint64_t size = 0;
};

std::optional<CheckedFile> CheckFile(const std::string& path) {
    platform::XmlElementStream stream(path, {}, {"/*/*"});
    while (stream.next()) {
    }
    const auto span = stream.rootSpan();
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (!span || ec) return std::nullopt;
    return CheckedFile{*span, stream.rootChildElements(), size};
}

// Appends the bytes [from, to) of the open file `in` to `out`.
bool CopyBytes(int in, std::uint64_t from, std::uint64_t to, int out) {
    std::vector<char> buffer(1 << 16);
    while (from < to) {
        const ssize_t n =
            pread(in, buffer.data(), std::min<std::uint64_t>(buffer.size(), to - from), static_cast<off_t>(from));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !platform::WriteAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            return false;
        from += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Where the last "<" before `before` is in the open file (an end tag holds only its first one).
std::optional<std::uint64_t> LastTagStart(int fd, std::uint64_t before) {
    char byte = 0;
    while (before-- > 0) {
        if (pread(fd, &byte, 1, static_cast<off_t>(before)) != 1) return std::nullopt;
        if (byte == '<') return before;
    }
    return std::nullopt;
}

// The name of the element whose start tag begins at `at`.
std::string ElementNameAt(int fd, std::uint64_t at) {
    char text[256];
    const ssize_t n = pread(fd, text, sizeof text, static_cast<off_t>(at + 1));
    std::string name;
    for (ssize_t i = 0; i < n && !std::strchr(" \t\r\n/>", text[i]); ++i) name += text[i];
    return name;
}

enum class Appended { Written, Failed, NotByCopying };

// Appends `entry` (with "<ManifestGoesHere/>" where the manifest's root element goes) to the
// record by copying both files piece by piece into a new record that replaces the old one
// atomically: a history holding manifests of hundreds of thousands of entries is never in memory
// whole. NotByCopying, with nothing written, when either file is not well-formed UTF-8.
Appended AppendByCopying(const std::string& recordPath, const std::string& manifestPath, std::string entry) {
    const std::optional<CheckedFile> record = CheckFile(recordPath);
    const std::optional<CheckedFile> manifest = CheckFile(manifestPath);
    if (!record || !manifest) return Appended::NotByCopying;
    constexpr std::string_view kMarker = "<ManifestGoesHere/>";
    const std::size_t marker = entry.find(kMarker);
    const platform::UniqueFd in(open(recordPath.c_str(), O_RDONLY | O_CLOEXEC));
    const platform::UniqueFd copied(open(manifestPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (marker == std::string::npos || !in || !copied || fstat(in.get(), &st) != 0) return Appended::Failed;
    const bool emptyRoot = record->root.startTagEnd == record->root.end;
    const std::optional<std::uint64_t> cut =
        emptyRoot ? std::optional<std::uint64_t>(record->root.end - 2) : LastTagStart(in.get(), record->root.end);
    platform::TemporaryFile out = platform::TemporaryFile::Beside(recordPath);
    if (!out.ok()) return Appended::Failed;
    const int fd = out.fd();
    const bool written = cut && fchmod(fd, st.st_mode & 07777) == 0 && CopyBytes(in.get(), 0, *cut, fd) &&
                         platform::WriteAll(fd, std::string(emptyRoot ? ">\n" : "") + "  " + entry.substr(0, marker)) &&
                         CopyBytes(copied.get(), manifest->root.begin, manifest->root.end, fd) &&
                         platform::WriteAll(fd, entry.substr(marker + kMarker.size()) + "\n") &&
                         (emptyRoot ? platform::WriteAll(fd, "</" + ElementNameAt(in.get(), record->root.begin) + ">")
                                    : CopyBytes(in.get(), *cut, record->root.end, fd)) &&
                         CopyBytes(in.get(), record->root.end, record->size, fd);
    // Until the commit the old record stands; a failed step leaves it and removes the copy.
    if (!written || !out.commit()) return Appended::Failed;
    return Appended::Written;
}

// The record without the manifests it holds, which are all that can make it large: read piece by
// piece when it is well-formed, else loaded whole as LoadDocument does.
struct RecordOutline {
    std::unique_ptr<platform::XmlElementStream> stream;
    LoadedRecord loaded;
    const platform::XmlDocument* document = nullptr;
};

RecordOutline LoadOutline(const std::string& path) {
    RecordOutline outline;
    outline.stream = std::make_unique<platform::XmlElementStream>(path, std::vector<std::string>{},
                                                                  std::vector<std::string>{"/*/*/Manifest"});
    while (outline.stream->next()) {
    }
    outline.document = outline.stream->remainder();
    if (outline.document) return outline;
    outline.loaded = LoadDocument(path);
    if (outline.loaded.document) outline.document = &*outline.loaded.document;
    return outline;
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
    const RecordOutline record = LoadOutline(zcPatchFilePath);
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
    // A package that names no versions cannot be placed by them: as on a first run, its own
    // files tell whether it is installed (the update engine judges them before changing any).
    if (!PatchBaseVer || !PatchNewVer) return kInstallMode;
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
    if (!CheckFile(manifestPath) && !LoadDocument(manifestPath).document) return false;
    // A machine whose installer never made the folder of the patch histories still gets its
    // record: the folder is made as the installer would (root's, 0755).
    if (!Exists(zcPatchFilePath) &&
        (!CreateDirectoryAtPath(fs::path(zcPatchFilePath).parent_path().string()) || !createZCPatchFile())) {
        NSLevelledLog(0, "Failed to create Patch file");
        return false;
    }
    const std::optional<CheckedFile> existing = CheckFile(zcPatchFilePath);
    platform::XmlDocument made = platform::XmlDocument::create("Patcher");
    made.root().setAttribute("SequenceID", std::to_string((existing ? existing->children : 0) + 1));
    made.root().setAttribute("PatcherID", patcherID);
    made.root().appendElement("OldVersion", InstVer.value_or(""));
    made.root().appendElement("NewVersion", PatchNewVer.value_or(""));
    made.root().appendElement("ManifestGoesHere");
    if (existing) {
        const Appended appended = AppendByCopying(zcPatchFilePath, manifestPath, made.root().toString(1));
        if (appended != Appended::NotByCopying) return appended == Appended::Written;
    }
    // A record or a manifest only the tolerant parse can read is appended to in memory.
    const LoadedRecord manifest = LoadDocument(manifestPath);
    if (!manifest.document) return false;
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
