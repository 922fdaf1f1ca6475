#include "tools/mkpatch/UpdatePackage.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "patcher/manifest/MD5cksum.h"
#include "patcher/system/ExecUtils.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Xml.h"
#include "tools/mkpatch/TreeDiff.h"

namespace fs = std::filesystem;

namespace mkpatch {
namespace {

using Step = TreeChange::Kind;

constexpr const char* kPayloadName = "Payload.cpio.gz";

// A folder removed with everything in it when the build ends.
class StagingFolder {
public:
    explicit StagingFolder(const std::string& parent) {
        std::string pattern = parent + "/.mkpatch-XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~StagingFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string Md5(const std::string& path) { return MD5cksum::getMD5cksumOfFile(path).value_or(""); }

std::string Octal(mode_t mode) { return platform::Format("%o", static_cast<unsigned>(mode)); }

// "<token>/<folder of path>" and the file name, as a DestinationPath element holds them.
void SetPlace(platform::XmlNode element, const std::string& token, const std::string& path) {
    const fs::path relative(path);
    const std::string folder = relative.parent_path().string();
    element.setAttribute("dir", folder.empty() ? token : token + "/" + folder);
    element.setAttribute("defName", relative.filename().string());
}

struct Trees {
    std::string oldRoot;
    std::string newRoot;
    const Tree& newTree;
};

// bsdiff's patch when it is smaller than the new file; none otherwise.
bool MakePatch(const std::string& oldFile, const std::string& newFile, const std::string& patch) {
    bool ioError = false;
    const int status = ExecUtils::RunExecutable({"/usr/bin/env", "bsdiff", oldFile, newFile, patch}, std::nullopt,
                                                nullptr, ioError, false);
    std::error_code ec;
    if (status != 0 || !fs::exists(patch, ec)) return false;
    if (fs::file_size(patch, ec) < fs::file_size(newFile, ec)) return true;
    fs::remove(patch, ec);
    return false;
}

class ManifestBuilder {
public:
    ManifestBuilder(const Trees& trees, const std::string& staging, const std::string& token)
        : trees_(trees), staging_(staging), token_(token), document_(platform::XmlDocument::create("Manifest")) {
        platform::XmlNode root = document_.root();
        fileSet_ = root.appendElement("FileSet");
        root.appendElement("BundleSet");
        root.appendElement("AliasSet");
        directorySet_ = root.appendElement("DirectorySet");
    }

    bool add(const TreeChange& change, std::string& error) {
        if (change.kind == Step::AddDirectory || change.kind == Step::RemoveDirectory) {
            platform::XmlNode directory = directorySet_.appendElement("Directory");
            directory.appendElement("Operation", change.kind == Step::AddDirectory ? "ADD" : "REMOVE");
            directory.appendElement("DirectoryBase", token_ + "/" + change.path);
            return true;
        }
        const std::string objectName =
            platform::Format("%04d-%@", ++count_, fs::path(change.path).filename().string());
        const std::string oldFile = trees_.oldRoot + "/" + change.path;
        const std::string newFile = trees_.newRoot + "/" + change.path;
        switch (change.kind) {
            case Step::AddFile:
                return copyIn(newFile, objectName, error) && file("ADD", objectName, change.path, std::nullopt,
                                                                  Md5(newFile), mode(change.path));
            case Step::ChangeFile:
                if (MakePatch(oldFile, newFile, staging_ + "/" + objectName + ".patch")) {
                    return file("PATCH", objectName + ".patch", change.path, Md5(oldFile), Md5(newFile),
                                mode(change.path));
                }
                return copyIn(newFile, objectName, error) &&
                       file("OVERWRITE", objectName, change.path, Md5(oldFile), Md5(newFile), mode(change.path));
            case Step::ChangeMode:
                return file("CHANGEPERM", objectName, change.path, std::nullopt, std::nullopt, mode(change.path));
            case Step::RemoveFile:
                return file("REMOVE", objectName, change.path, Md5(oldFile), std::nullopt, std::nullopt);
            case Step::RemoveLink:
                return file("REMOVELINK", objectName, change.path, std::nullopt, std::nullopt, std::nullopt);
            case Step::SetLink:
                file("CREATELINK", objectName, change.path, std::nullopt, std::nullopt, std::nullopt);
                setLinkTarget(trees_.newTree.at(change.path).linkTarget);
                return true;
            default:
                return true;
        }
    }

    void addService(const PackageOptions::Service& service) {
        if (!serviceSet_.get()) serviceSet_ = document_.root().appendElement("ServiceSet");
        platform::XmlNode element = serviceSet_.appendElement("Service");
        element.appendElement("ServiceName", service.label);
        element.appendElement("FilePath", service.definitionFile);
    }

    const platform::XmlDocument& document() const { return document_; }

private:
    std::optional<std::string> mode(const std::string& path) const { return Octal(trees_.newTree.at(path).mode); }

    bool copyIn(const std::string& from, const std::string& objectName, std::string& error) {
        std::error_code ec;
        fs::copy_file(from, staging_ + "/" + objectName, ec);
        if (ec) error = "cannot copy " + from + ": " + ec.message();
        return !ec;
    }

    bool file(const char* operation, const std::string& objectName, const std::string& path,
              const std::optional<std::string>& before, const std::optional<std::string>& after,
              const std::optional<std::string>& permission) {
        current_ = fileSet_.appendElement("File");
        current_.appendElement("Operation", operation);
        current_.appendElement("ObjectName", objectName);
        SetPlace(current_.appendElement("DestinationPath"), token_, path);
        if (before || after) {
            platform::XmlNode checksum = current_.appendElement("Checksum");
            if (before) checksum.appendElement("BeforePatch", *before);
            if (after) checksum.appendElement("AfterPatch", *after);
        }
        if (permission) current_.appendElement("Permissions").appendElement("mac").appendElement("Permission", *permission);
        return true;
    }

    // A link holds its text as the RenamePath's folder and name.
    void setLinkTarget(const std::string& target) {
        const fs::path text(target);
        platform::XmlNode rename = current_.appendElement("RenamePath");
        rename.setAttribute("dir", text.has_parent_path() ? text.parent_path().string() : "");
        rename.setAttribute("defName", text.filename().string());
    }

    const Trees& trees_;
    std::string staging_;
    std::string token_;
    platform::XmlDocument document_;
    platform::XmlNode fileSet_{nullptr};
    platform::XmlNode directorySet_{nullptr};
    platform::XmlNode current_{nullptr};
    platform::XmlNode serviceSet_{nullptr};
    int count_ = 0;
};

struct ArchiveFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

bool AppendMember(archive* writer, const fs::path& file) {
    struct stat info {};
    if (stat(file.c_str(), &info) != 0) return false;
    std::ifstream in(file, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), file.filename().c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), info.st_mode & 07777);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
    archive_entry_set_mtime(entry.get(), info.st_mtime, 0);
    if (archive_write_header(writer, entry.get()) != ARCHIVE_OK) return false;
    return archive_write_data(writer, content.data(), content.size()) == static_cast<la_ssize_t>(content.size());
}

// The staging folder's files as a gzip-compressed cpio (newc) archive.
bool WritePayload(const std::string& staging, const std::string& archivePath, std::string& error) {
    std::unique_ptr<archive, ArchiveFree> writer(archive_write_new());
    archive_write_set_format_cpio_newc(writer.get());
    archive_write_add_filter_gzip(writer.get());
    if (archive_write_open_filename(writer.get(), archivePath.c_str()) != ARCHIVE_OK) {
        error = "cannot write " + archivePath;
        return false;
    }
    std::vector<fs::path> files;
    for (const auto& item : fs::directory_iterator(staging)) files.push_back(item.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        if (!AppendMember(writer.get(), file)) {
            error = "cannot add " + file.filename().string() + " to the payload";
            return false;
        }
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        error = "cannot finish " + archivePath;
        return false;
    }
    return true;
}

platform::XmlDocument MakeConfig(const PackageOptions& options) {
    platform::XmlDocument config = platform::XmlDocument::create("PatcherConfig");
    platform::XmlNode root = config.root();
    auto optional = [](platform::XmlNode parent, const char* name, const std::string& value) {
        if (!value.empty()) parent.appendElement(name, value);
    };
    optional(root, "Family", options.family);
    optional(root, "Name", options.productName);
    optional(root, "PatcherID", options.patcherID);
    optional(root, "Version", options.newVersion);
    platform::XmlNode product = root.appendElement("ProductData");
    optional(product, "AppName", options.appName);
    optional(product, "BundleIdentifier", options.bundleIdentifier);
    optional(product, "OldVersion", options.oldVersion);
    optional(product, "NewVersion", options.newVersion);
    return config;
}

bool WriteConfig(const PackageOptions& options, const std::string& path, std::string& error) {
    std::error_code ec;
    if (options.configFile) {
        fs::copy_file(*options.configFile, path, fs::copy_options::overwrite_existing, ec);
        if (ec) error = "cannot copy the configuration " + *options.configFile + ": " + ec.message();
        return !ec;
    }
    if (!MakeConfig(options).write(path, platform::XmlWriteMode::Atomic)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace

bool BuildUpdatePackage(const PackageOptions& options, std::string& error) {
    auto oldTree = ScanTree(options.oldTree, error);
    if (!oldTree) return false;
    auto newTree = ScanTree(options.newTree, error);
    if (!newTree) return false;
    auto steps = DiffTrees(options.oldTree, *oldTree, options.newTree, *newTree, error);
    if (!steps) return false;

    std::error_code ec;
    fs::create_directories(options.outputDir, ec);
    StagingFolder staging(options.outputDir);
    if (staging.path().empty()) {
        error = "cannot create a working folder in " + options.outputDir;
        return false;
    }
    // Everything is made in the working folder and moved into place only once it is complete.
    const Trees trees{options.oldTree, options.newTree, *newTree};
    const std::string payload = staging.path() + "/payload";
    fs::create_directory(payload, ec);
    ManifestBuilder manifest(trees, payload, options.installDirToken);
    for (const TreeChange& step : *steps) {
        if (!manifest.add(step, error)) return false;
    }
    for (const PackageOptions::Service& service : options.services) manifest.addService(service);
    if (!manifest.document().write(staging.path() + "/manifest.xml")) {
        error = "cannot write the manifest";
        return false;
    }
    if (!WriteConfig(options, staging.path() + "/config.xml", error) ||
        !WritePayload(payload, staging.path() + "/" + kPayloadName, error)) {
        return false;
    }
    for (const char* name : {"config.xml", "manifest.xml", kPayloadName}) {
        fs::rename(staging.path() + "/" + name, options.outputDir + "/" + name, ec);
        if (ec) {
            error = "cannot move " + std::string(name) + " into " + options.outputDir + ": " + ec.message();
            return false;
        }
    }
    return true;
}

}  // namespace mkpatch
