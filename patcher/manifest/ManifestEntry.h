// Reading one entry of a manifest, or of a rollback journal (same format), into the operation
// it asks for: its fields, its path elements with the localized file name, its folder tokens
// expanded and its paths confined beneath their folders. Reading changes nothing; the walker
// (ProcessManifest) performs what it reads. The lines it logs are the walker's.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "patcher/manifest/FileOperationInfo.h"
#include "platform/foundation/Xml.h"

class DirTokenResolver;

// What an entry's paths are read against (referred to, not copied: they outlive the reading).
struct ManifestEntryContext {
    const DirTokenResolver& dirToken;
    const std::optional<std::string>& appPath;
    // The rollback journal's paths are our own and are taken as they are; a package's must
    // begin with a folder token and stay beneath that folder.
    bool fromJournal = false;
};

// The entry goes on to the next one without changing anything.
struct SkippedEntry {};
// The entry is missing a field or leads outside its folder: the walk ends with a permanent error.
struct RefusedEntry {};

struct FileEntry {
    FileOperationInfo info;
    // What the progress window shows for it.
    std::string shownFile;
};
using ReadFileEntryResult = std::variant<FileEntry, SkippedEntry, RefusedEntry>;
using ReadDirectoryEntryResult = std::variant<DirectoryOperationInfo, RefusedEntry>;

// A File element of the FileSet or of a Bundle.
ReadFileEntryResult ReadFileEntry(const platform::XmlNode& entry, const ManifestEntryContext& context);
// A Directory element of the DirectorySet.
ReadDirectoryEntryResult ReadDirectoryEntry(const platform::XmlNode& entry, const ManifestEntryContext& context);
