// Small helpers for the manifest-engine tests: a private temporary folder, files with a given
// content and mode, digests, and a fingerprint of a whole tree.
#pragma once

#include "TempDir.h"
#include "platform/foundation/Xml.h"

#include <sys/types.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace manifest_test {

using testsupport::TempDir;

// Writes `content` to `path` (creating its folders) with `mode`.
void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644);
std::string ReadFile(const std::string& path);
std::string Md5Of(const std::string& content);

// One line per entry below `root`, by relative path: type, mode, owner, group, and the link
// target or the content's digest. Two trees are equal exactly when their fingerprints are.
std::map<std::string, std::string> TreeFingerprint(const std::string& root);

// The entries in which two fingerprints differ, one per line; empty when they are equal.
std::string FingerprintDifferences(const std::map<std::string, std::string>& actual,
                                   const std::map<std::string, std::string>& expected);

// Packs the tree at `folder` into a gzip-compressed cpio archive (newc) at `archive`, the way
// update packages carry their payload. False when the tools failed.
bool PackPayload(const std::string& folder, const std::string& archive);

// One File element of a manifest; absent fields are left out of the XML.
struct FileXml {
    std::optional<std::string> operation;
    std::optional<std::string> objectName;
    std::optional<std::string> dir;  // DestinationPath
    std::optional<std::string> defName;
    std::optional<std::string> before;
    std::optional<std::string> after;
    std::optional<std::string> renameDir;
    std::optional<std::string> renameName;
    std::optional<std::string> permission;
    std::optional<std::string> userID;
    std::optional<std::string> touch;
    std::optional<std::string> patchFormat;
    std::vector<std::pair<std::string, std::string>> localizedNames;  // lang, name
    std::string text() const;
};

struct DirectoryXml {
    std::optional<std::string> operation;
    std::optional<std::string> base;
    std::string text() const;
};

// The whole records of the rollback journal in `backupDir` as a manifest (File and Directory
// entries, oldest first); an empty document when there is no readable journal.
platform::XmlLoadResult JournalAsManifest(const std::string& backupDir);

// A whole manifest from its File, Bundle and Directory element texts.
std::string ManifestText(const std::vector<std::string>& files, const std::vector<std::string>& bundles = {},
                         const std::vector<std::string>& directories = {}, int aliases = 0);

}  // namespace manifest_test
