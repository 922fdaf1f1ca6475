/*
 * Reads one manifest or rollback-journal entry into a FileOperationInfo or DirectoryOperationInfo.
 * Each field is an XPath relative to the entry and counts only when exactly one element answers
 * it; an optional field left out keeps kAbsentValue. Package paths are expanded and confined
 * beneath their folder token, while journal paths are expanded as they are and a root is found for
 * them afterwards. Results are variants: a refused entry ends the walk, and a skipped one is
 * passed over.
 */
#include "patcher/manifest/ManifestEntry.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "patcher/core/CommonUtility.h"
#include "patcher/core/LoggerUtility.h"
#include "patcher/manifest/Delta.h"
#include "patcher/manifest/ProcessManifest.h"
#include "patcher/target/DirTokenResolver.h"
#include "platform/foundation/Confinement.h"

using platform::XmlNode;
using platform::XmlNodeList;

namespace {

// A field is present only when exactly one element answers its path.
std::optional<std::string> FieldValue(const XmlNode& entry, std::string_view path) {
    platform::XPathResult found = entry.evaluate(path);
    if (found.error) ProcessManifest::handleError(*found.error);
    // Zero matches and several matches both read as absent, so a duplicated field is treated like
    // a missing one.
    if (!ProcessManifest::isSingleElementType(found.nodes)) return std::nullopt;
    return found.nodes.front().stringValue();
}

// The unexpanded path a DestinationPath or RenamePath element names: its folder and the
// localized or default file name. None when it gives no file name or no folder.
std::optional<std::string> ResolvePathElement(const XmlNode& element) {
    XmlNodeList fileNames;
    for (const XmlNode& child : element.childElements()) {
        if (child.name() == "FileName") fileNames.push_back(child);
    }
    // The localized FileName is preferred, with the defName attribute as the fallback. The still
    // unexpanded dir attribute is joined in front, so dir "D" and name "a.txt" become the two
    // joined by AppendPathComponent.
    auto name = ProcessManifest::getLocalizedNameGivenArray(fileNames);
    if (!name) name = element.attribute("defName");
    auto dir = element.attribute("dir");
    if (!name || !dir) return std::nullopt;
    return AppendPathComponent(*dir, *name);
}

// Where a path of the package may lead. An update writes as root, so a path must begin with a
// folder token and stay beneath that folder (its root); the operations then reach it without
// following links below the root (CmdInterface). A rollback journal's paths are our own and
// already expanded; their root is the token folder that holds them.
struct Expanded {
    std::string path;
    std::string root;
};

std::optional<Expanded> ExpandedPath(const std::string& raw, const ManifestEntryContext& context) {
    if (context.fromJournal) {
        // For a journal, the root is the token folder rootOf finds for the expanded path. When no
        // such folder holds it, the path's parent folder is used instead, so "/x/y/f" gets the
        // root "/x/y".
        std::string path = context.dirToken.expandDirectoryTokenForPath(raw, context.appPath);
        std::string root =
            context.dirToken.rootOf(path, context.appPath).value_or(std::filesystem::path(path).parent_path().string());
        return Expanded{std::move(path), std::move(root)};
    }
    // confinedPath gives the expanded path and the folder it must stay beneath. It gives none when
    // the path does not begin with a token or escapes that folder, and the entry is then refused.
    auto confined = context.dirToken.confinedPath(raw, context.appPath);
    if (!confined) {
        NSLevelledLog(0, "Refused path \"%@\": it must begin with a folder token and stay beneath that folder", raw);
        return std::nullopt;
    }
    return Expanded{confined->path, confined->base};
}

// A payload file's name must name a file inside the payload folder (not the folder itself).
bool IsPayloadName(std::string_view name) {
    // An absent ObjectName passes. Any other name must be accepted by ConfinedRelativePath with a
    // non-empty result, so a name that resolves to the payload folder itself is refused.
    if (IsAbsentValue(name)) return true;
    const auto relative = platform::ConfinedRelativePath(name);
    return relative && !relative->empty();
}

// Uses the same single-match rule as FieldValue, but returns the element so its attributes and
// children can be read.
std::optional<XmlNode> SingleElement(const XmlNode& entry, std::string_view path) {
    platform::XPathResult found = entry.evaluate(path);
    if (found.error) ProcessManifest::handleError(*found.error);
    if (!ProcessManifest::isSingleElementType(found.nodes)) return std::nullopt;
    return found.nodes.front();
}

void LogIfNonEmpty(int level, std::string_view format, const std::string& value) {
    if (!value.empty()) NSLevelledLog(level, format, value);
}

}  // namespace

// Fields are read in a fixed order, and the first refusal returns at once. Operation is required.
// ObjectName must name a payload file unless the entry comes from a journal. A PatchFormat, when
// given, must parse. DestinationPath must exist and carry a dir attribute.
ReadFileEntryResult ReadFileEntry(const XmlNode& entry, const ManifestEntryContext& context) {
    const bool fromJournal = context.fromJournal;
    auto field = [&entry](std::string_view path) { return FieldValue(entry, path); };
    FileEntry read;
    FileOperationInfo& info = read.info;
    auto operation = field("./Operation");
    if (!operation) {
        NSLevelledLog(3, "Operation field is missing.");
        return RefusedEntry{};
    }
    info.operation = *operation;
    LogIfNonEmpty(0, "Operation : %@", info.operation);
    info.objectName = field("./ObjectName").value_or(std::string(kAbsentValue));
    LogIfNonEmpty(3, "Object Name : %@", info.objectName);
    // Journal entries skip the payload-name check because their names are the patcher's own.
    if (!fromJournal && !IsPayloadName(info.objectName)) {
        NSLevelledLog(0, "Refused object name \"%@\": it must name a file inside the payload folder", info.objectName);
        return RefusedEntry{};
    }
    info.patchFormat = field("./PatchFormat").value_or("");
    if (!info.patchFormat.empty()) {
        NSLevelledLog(3, "Patch format : %@", info.patchFormat);
        // A named format that delta::ParsePatchFormat rejects refuses the entry. An absent format
        // is not checked here.
        if (!delta::ParsePatchFormat(info.patchFormat)) {
            NSLevelledLog(0, "Refused patch format \"%@\": it is neither BSDIFF40 nor ZDELTA01", info.patchFormat);
            return RefusedEntry{};
        }
    }
    info.touch = field("./Touch").value_or(std::string(kAbsentValue));
    LogIfNonEmpty(3, "Touch : %@", info.touch);

    auto destinationElement = SingleElement(entry, "./DestinationPath");
    // A missing dir attribute refuses the entry, whereas a dir with no file name (below) only
    // skips it.
    if (!destinationElement || !destinationElement->attribute("dir")) {
        NSLevelledLog(3, "Destination field is missing.");
        return RefusedEntry{};
    }
    auto destination = ResolvePathElement(*destinationElement);
    // Because dir was checked above, this fails only for a missing file name, so the entry is
    // skipped rather than refused.
    if (!destination) {
        NSLevelledLog(0, "Skip this operation");
        return SkippedEntry{};
    }
    auto expanded = ExpandedPath(*destination, context);
    if (!expanded) return RefusedEntry{};
    info.destinationPath = expanded->path;
    info.destinationRoot = expanded->root;
    read.shownFile = info.destinationPath;
    LogIfNonEmpty(0, "Destination Path : %@", info.destinationPath);

    info.beforePatch = field("./Checksum/BeforePatch").value_or(std::string(kAbsentValue));
    LogIfNonEmpty(3, "Checksum before patching : %@", info.beforePatch);
    info.afterPatch = field("./Checksum/AfterPatch").value_or(std::string(kAbsentValue));
    LogIfNonEmpty(3, "Checksum After patching : %@", info.afterPatch);

    if (auto renameElement = SingleElement(entry, "./RenamePath")) {
        // Once a RenamePath element exists, renamePath is reset to absent and stays absent if the
        // element names no file. Only a resolved path replaces it.
        info.renamePath = std::string(kAbsentValue);
        if (auto rename = ResolvePathElement(*renameElement)) {
            // A link's content is not a place the update writes to.
            if (ParseFileOperation(info.operation) == FileOperation::CreateLink) {
                info.renamePath = context.dirToken.expandDirectoryTokenForPath(*rename, context.appPath);
            } else if (auto renamed = ExpandedPath(*rename, context)) {
                info.renamePath = renamed->path;
                info.renameRoot = renamed->root;
            } else {
                // A rename path that leaves its folder refuses the whole entry.
                return RefusedEntry{};
            }
        }
        // The progress window shows the rename path in preference to the destination.
        if (!IsAbsentValue(info.renamePath)) read.shownFile = info.renamePath;
        LogIfNonEmpty(0, "Rename path : %@", info.renamePath);
    }

    struct Permission {
        std::string_view path;
        std::string_view message;
        std::string* value;
    };
    // A rollback journal keeps the old numeric owner, group and mode directly under Permissions.
    const std::string_view permissions = fromJournal ? "./Permissions/" : "./Permissions/mac/";
    info.numericOwner = fromJournal;
    for (const Permission& p : {Permission{"UserID", "New UserID : %@", &info.userID},
                                Permission{"GroupID", "New GroupID : %@", &info.groupID},
                                Permission{"Permission", "Permission : %@", &info.permission}}) {
        // A missing field keeps the kAbsentValue set by FileOperationInfo's initialiser.
        if (auto value = field(std::string(permissions) + std::string(p.path))) {
            *p.value = *value;
            LogIfNonEmpty(3, p.message, *value);
        }
    }
    return read;
}

// Operation and DirectoryBase are both required. An empty DirectoryBase is kept as it is, with no
// expansion and no root, while a non-empty one must pass the same confinement as file paths.
ReadDirectoryEntryResult ReadDirectoryEntry(const XmlNode& entry, const ManifestEntryContext& context) {
    DirectoryOperationInfo info;
    auto operation = FieldValue(entry, "./Operation");
    if (!operation) {
        NSLevelledLog(3, "Operation field is missing.");
        return RefusedEntry{};
    }
    info.operation = *operation;
    NSLevelledLog(3, "Operation : %@", info.operation);
    auto base = FieldValue(entry, "./DirectoryBase");
    if (!base) {
        NSLevelledLog(3, "Directory Base field is missing.");
        return RefusedEntry{};
    }
    info.directoryBase = *base;
    if (!base->empty()) {
        auto expanded = ExpandedPath(*base, context);
        if (!expanded) return RefusedEntry{};
        info.directoryBase = expanded->path;
        info.root = expanded->root;
        NSLevelledLog(3, "Distination Base : %@", info.directoryBase);
    }
    return info;
}
