/*
 * Implements the manifest-test helpers: writing and reading files, MD5 digests, tree fingerprints
 * and their differences, payload packing, and text builders for manifest XML. FileXml and
 * DirectoryXml produce element text that ManifestText places into the FileSet and DirectorySet.
 * JournalAsManifest turns a rollback journal's File and Directory records into that same form and
 * parses it, so a test can compare what was recorded with a manifest. Fingerprints are ordered
 * maps keyed by relative path, so FingerprintDifferences reports in path order.
 */
#include "ManifestFixture.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/foundation/Digest.h"

#include "patcher/manifest/RollBackHandler.h"

namespace fs = std::filesystem;

namespace manifest_test {

void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream is flushed and closed at the end of this statement, before chmod runs.
    // trunc makes a rewrite replace older, longer content.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), mode);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string Md5Of(const std::string& content) {
    return platform::Digest::OfBytes(content, platform::DigestKind::Md5);
}

std::map<std::string, std::string> TreeFingerprint(const std::string& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        struct stat st {};
        ::lstat(path.c_str(), &st);
        std::ostringstream line;
        // The type bits and the permission bits are written in octal, followed by uid:gid. A
        // regular file of mode 0644 starts "100000 644 ", and a folder of mode 0755 starts "40000
        // 755 ".
        line << std::oct << (st.st_mode & 0170000) << ' ' << (st.st_mode & 07777) << std::dec << ' ' << st.st_uid << ':'
             << st.st_gid << ' ';
        if (S_ISLNK(st.st_mode)) {
            line << "-> " << fs::read_symlink(path).string();
        } else if (S_ISREG(st.st_mode)) {
            // Only regular files get a digest; folders and other kinds end after the owner.
            line << Md5Of(ReadFile(path));
        }
        entries[entry.path().lexically_relative(root).string()] = line.str();
    }
    return entries;
}

std::string FingerprintDifferences(const std::map<std::string, std::string>& actual,
                                   const std::map<std::string, std::string>& expected) {
    std::string differences;
    auto describe = [](const std::map<std::string, std::string>& tree, const std::string& key) {
        auto found = tree.find(key);
        return found == tree.end() ? std::string("(missing)") : found->second;
    };
    // Copying actual and inserting expected yields the union of both key sets. insert keeps
    // actual's values, but only the keys are used here.
    std::map<std::string, std::string> keys = actual;
    keys.insert(expected.begin(), expected.end());
    for (const auto& [key, ignored] : keys) {
        if (describe(actual, key) == describe(expected, key)) continue;
        // A path present on one side only shows as (missing) on the other side, as in "a/b:
        // (missing) instead of 100000 644 ...".
        differences += key + ": " + describe(actual, key) + " instead of " + describe(expected, key) + "\n";
    }
    return differences;
}

namespace {

std::string Element(const char* name, const std::optional<std::string>& value) {
    // An absent value leaves the element out entirely, while an empty string still yields an empty
    // element.
    return value ? "<" + std::string(name) + ">" + *value + "</" + name + ">" : "";
}

std::string Attribute(const char* name, const std::optional<std::string>& value) {
    return value ? " " + std::string(name) + "=\"" + *value + "\"" : "";
}

}  // namespace

bool PackPayload(const std::string& folder, const std::string& archive) {
    // find . lists every entry under the folder as ./path, so archive members are named relative
    // to the folder.
    const std::string command = "cd '" + folder + "' && find . | cpio -o -H newc --quiet | gzip > '" + archive + "'";
    return std::system(command.c_str()) == 0;
}

std::string FileXml::text() const {
    std::string names;
    // Each localized name becomes a FileName element with a lang attribute, in the order given.
    for (const auto& [lang, name] : localizedNames) names += "<FileName lang=\"" + lang + "\">" + name + "</FileName>";
    std::string xml = "<File>" + Element("Operation", operation) + Element("ObjectName", objectName) +
                      Element("PatchFormat", patchFormat) + Element("Touch", touch);
    // DestinationPath appears when dir, defName or a localized name is set. Each of its attributes
    // is left out when absent.
    if (dir || defName || !names.empty()) {
        xml += "<DestinationPath" + Attribute("dir", dir) + Attribute("defName", defName) + ">" + names +
               "</DestinationPath>";
    }
    if (before || after)
        xml += "<Checksum>" + Element("BeforePatch", before) + Element("AfterPatch", after) + "</Checksum>";
    // RenamePath is written only with renameDir; renameName on its own produces nothing.
    if (renameDir) xml += "<RenamePath" + Attribute("dir", renameDir) + Attribute("defName", renameName) + "/>";
    // Inside the mac element, UserID comes before Permission, each only when set.
    if (permission || userID) {
        xml += "<Permissions><mac>" + Element("UserID", userID) + Element("Permission", permission) +
               "</mac></Permissions>";
    }
    return xml + "</File>";
}

std::string DirectoryXml::text() const {
    return "<Directory>" + Element("Operation", operation) + Element("DirectoryBase", base) + "</Directory>";
}

platform::XmlLoadResult JournalAsManifest(const std::string& backupDir) {
    const RollBackJournalReader journal(backupDir + "/" + kRollBackFileName);
    // With no readable journal the result is a default one, with no document.
    if (!journal.isOpen()) return {};
    std::vector<std::string> files, directories;
    for (const auto& record : journal.records()) {
        // Records of other kinds are skipped. An entry that cannot be read becomes an empty
        // string, which adds no element to its set.
        if (record.kind == RollBackJournalReader::Kind::File) files.push_back(journal.entry(record).value_or(""));
        if (record.kind == RollBackJournalReader::Kind::Directory) {
            directories.push_back(journal.entry(record).value_or(""));
        }
    }
    return platform::ParseXml(ManifestText(files, {}, directories));
}

std::string ManifestText(const std::vector<std::string>& files, const std::vector<std::string>& bundles,
                         const std::vector<std::string>& directories, int aliases) {
    // All four sets are always written, even when empty, in the order FileSet, BundleSet,
    // AliasSet, DirectorySet, and each given text goes in unchanged.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Manifest>\n  <FileSet>\n";
    for (const auto& file : files) xml += "    " + file + "\n";
    xml += "  </FileSet>\n  <BundleSet>\n";
    for (const auto& bundle : bundles) xml += "    " + bundle + "\n";
    xml += "  </BundleSet>\n  <AliasSet>\n";
    // aliases gives the number of empty Alias elements; zero or less adds none.
    for (int i = 0; i < aliases; ++i) xml += "    <Alias/>\n";
    xml += "  </AliasSet>\n  <DirectorySet>\n";
    for (const auto& directory : directories) xml += "    " + directory + "\n";
    return xml + "  </DirectorySet>\n</Manifest>\n";
}

}  // namespace manifest_test
