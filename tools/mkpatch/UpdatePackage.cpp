/*
 * Turns an old and a new application tree into an update package in an output folder: config.xml,
 * manifest.xml, a gzip-compressed cpio payload and optional release notes. BuildUpdatePackage
 * checks the options, scans and diffs the trees, and makes binary patches for changed files on
 * several threads. It then feeds every step, in order, to ManifestBuilder, which places the files
 * each step ships into a flat payload folder and writes the manifest entries. All of this is made
 * in a StagingFolder inside the output folder, and the finished files are renamed into place at
 * the end. PrepareBundle separately copies a launcher bundle to a new folder.
 */
#include "tools/mkpatch/UpdatePackage.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "patcher/manifest/Delta.h"
#include "patcher/manifest/MD5cksum.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/foundation/Xml.h"
#include "tools/mkpatch/TreeDiff.h"

namespace fs = std::filesystem;

namespace mkpatch {
namespace {

using Step = TreeChange::Kind;

constexpr const char* kPayloadName = "Payload.cpio.gz";

// An unreadable file yields an empty checksum rather than failing the step.
std::string Md5(const std::string& path) {
    return MD5cksum::getMD5cksumOfFile(path).value_or("");
}

// Mode 0755 becomes "755", the text of a Permission element.
std::string Octal(mode_t mode) {
    return platform::Format("%o", static_cast<unsigned>(mode));
}

// "<token>/<folder of path>" and the file name, as a DestinationPath element holds them.
void SetPlace(platform::XmlNode element, const std::string& token, const std::string& path) {
    const fs::path relative(path);
    const std::string folder = relative.parent_path().string();
    // For path "Contents/Info.plist" and token T this gives dir "T/Contents" and defName
    // "Info.plist"; a top-level "README" gives dir "T".
    element.setAttribute("dir", folder.empty() ? token : token + "/" + folder);
    element.setAttribute("defName", relative.filename().string());
}

struct Trees {
    std::string oldRoot;
    std::string newRoot;
    // Refers to the scanned tree held by the caller, which must outlive every user of Trees.
    const Tree& newTree;
};

// Application bundles inside the application (relative path -> the new CFBundleVersion). Their
// files go into a Bundle entry, which the patcher applies only when the installed bundle is not
// newer than this one.
using NestedBundles = std::map<std::string, std::string>;

NestedBundles FindNestedBundles(const Trees& trees) {
    NestedBundles bundles;
    for (const auto& [path, entry] : trees.newTree) {
        if (entry.kind != TreeEntry::Kind::Directory || !path.ends_with(".app")) continue;
        // Nested: some folder above it, the tree's own root included, is an application bundle too.
        const std::string above = fs::path(trees.newRoot + "/" + path).parent_path().string() + "/";
        // With newRoot "/w/A.app" and path "Contents/Helpers/H.app", above is
        // "/w/A.app/Contents/Helpers/", which holds ".app/", so H.app is nested; a top-level
        // "X.app" under "/w/new" is not.
        if (above.find(".app/") == std::string::npos) continue;
        auto plist = platform::PropertyList::load(trees.newRoot + "/" + path + "/Contents/Info.plist");
        auto version = plist ? plist->stringForKey("CFBundleVersion") : std::nullopt;
        // A bundle without a readable, non-empty CFBundleVersion is not tracked, so its files go
        // into the plain file set.
        if (version && !version->empty()) bundles.emplace(path, *version);
    }
    return bundles;
}

using PatchFormats = std::vector<std::optional<delta::PatchFormat>>;

// Patches for every changed file, made ahead of the manifest on several threads: patch i of
// `changed` goes to "<folder>/<i>", in the smaller of the two formats, which element i of the
// result names. A patch that cannot be made is simply missing.
PatchFormats MakePatches(const Trees& trees, const std::vector<std::string>& changed, const std::string& folder,
                         const PackageOptions& options) {
    // One slot per changed file, written only by the worker that took its index, so the slots need
    // no lock.
    PatchFormats formats(changed.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    auto work = [&] {
        // next++ hands out each index once across all threads; a worker stops once the counter
        // passes the end.
        for (std::size_t i = next++; i < changed.size(); i = next++) {
            std::string ignored;
            formats[i] =
                delta::MakeSmallestPatchFile(trees.oldRoot + "/" + changed[i], trees.newRoot + "/" + changed[i],
                                             folder + "/" + std::to_string(i), ignored);
            ++done;
        }
    };
    {
        std::vector<std::jthread> helpers;
        // A threads value of 0 or 1 starts no helper; with N threads, N-1 helpers run beside one
        // more worker, which is the calling thread or, with progress, its own jthread.
        for (unsigned t = 1; t < std::max(1u, options.threads); ++t) helpers.emplace_back(work);
        if (!options.progress) {
            work();
        } else {
            // The calling thread reports progress while another works in its place.
            std::jthread own(work);
            // Polls every 100 ms until every index is done; the final call reports completion even
            // when the last poll came earlier.
            while (done < changed.size()) {
                options.progress(done, changed.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            options.progress(changed.size(), changed.size());
        }
    }
    // The block has ended, so every jthread has joined and all slots are written before they are
    // returned.
    return formats;
}

// The manifest, made entry by entry. The file set's entries are written out as each one is
// finished (to `spill`, a file of the working folder), so the document in memory never holds
// more than one of them: a tree of hundreds of thousands of files would not fit otherwise.
class ManifestBuilder {
public:
    // `full` makes each added file a BLINDOVERWRITE. `formats` must come from MakePatches over the
    // ChangeFile steps, in the order add will see them.
    ManifestBuilder(const Trees& trees, const std::string& staging, const std::string& patches,
                    const PatchFormats& formats, const std::string& token, const std::string& spill, bool full)
        : addOperation_(full ? "BLINDOVERWRITE" : "ADD"),
          trees_(trees),
          staging_(staging),
          patches_(patches),
          formats_(formats),
          token_(token),
          bundles_(FindNestedBundles(trees)),
          document_(platform::XmlDocument::create("Manifest")),
          spillPath_(spill),
          spill_(spill, std::ios::binary) {
        // write emits the root's children in document order, so the manifest keeps FileSet,
        // BundleSet, AliasSet and DirectorySet in this order, followed by ServiceSet when a
        // service is added.
        platform::XmlNode root = document_.root();
        fileSet_ = root.appendElement("FileSet");
        bundleSet_ = root.appendElement("BundleSet");
        root.appendElement("AliasSet");
        directorySet_ = root.appendElement("DirectorySet");
    }

    bool add(const TreeChange& change, std::string& error) {
        // The previous entry is written out first; a failed spill stream stops the build here.
        if (!spillFinished()) {
            error = "cannot write " + spillPath_;
            return false;
        }
        if (change.kind == Step::AddDirectory || change.kind == Step::RemoveDirectory) {
            const char* operation = change.kind == Step::AddDirectory ? "ADD" : "REMOVE";
            // Folders go to the DirectorySet, are never spilled and take no object number.
            ++entries_[std::string("DIRECTORY ") + operation];
            platform::XmlNode directory = directorySet_.appendElement("Directory");
            directory.appendElement("Operation", operation);
            directory.appendElement("DirectoryBase", token_ + "/" + change.path);
            return true;
        }
        // The running number keeps object names unique in the flat payload even when two files
        // share a name: the third file entry, for "a/Info.plist", is "0003-Info.plist".
        const std::string objectName = platform::Format("%04d-%@", ++count_, fs::path(change.path).filename().string());
        // Set before file() so the entry lands in the bundle or file set that holds the path.
        parent_ = parentFor(change);
        const std::string oldFile = trees_.oldRoot + "/" + change.path;
        const std::string newFile = trees_.newRoot + "/" + change.path;
        switch (change.kind) {
            case Step::AddFile:
                return copyIn(newFile, objectName, error) &&
                       file(addOperation_, objectName, change.path, std::nullopt, Md5(newFile), mode(change.path));
            case Step::ChangeFile:
                // Every ChangeFile calls takePatch, keeping its index in step with MakePatches;
                // without a usable patch the whole new file is shipped as an OVERWRITE.
                if (const auto format = takePatch(newFile, objectName + ".patch")) {
                    return file("PATCH", objectName + ".patch", change.path, Md5(oldFile), Md5(newFile),
                                mode(change.path), *format);
                }
                return copyIn(newFile, objectName, error) &&
                       file("OVERWRITE", objectName, change.path, Md5(oldFile), Md5(newFile), mode(change.path));
            case Step::MoveFile:
                // A move ships no data: the entry sits at the old path, change.from, and its
                // RenamePath names the new place; no permission is given, since a rename keeps the
                // mode.
                file("RENAME", objectName, change.from, std::nullopt, Md5(newFile), std::nullopt);
                setRenamePath(token_ + "/" + change.path);
                return true;
            case Step::ChangeMode:
                // A TOUCH, not a CHANGEPERM: the patcher journals a TOUCH (the backup, mode included,
                // comes back on a rollback) but keeps no inverse of a CHANGEPERM.
                return file("TOUCH", objectName, change.path, std::nullopt, Md5(newFile), mode(change.path));
            case Step::RemoveFile:
                return file("REMOVE", objectName, change.path, Md5(oldFile), std::nullopt, std::nullopt);
            case Step::RemoveLink:
                return file("REMOVELINK", objectName, change.path, std::nullopt, std::nullopt, std::nullopt);
            case Step::SetLink:
                // A link ships no data either; its text goes into the RenamePath.
                file("CREATELINK", objectName, change.path, std::nullopt, std::nullopt, std::nullopt);
                setRenamePath(trees_.newTree.at(change.path).linkTarget);
                return true;
            // Directory steps returned earlier, so they never reach this branch.
            default: return true;
        }
    }

    void addService(const PackageOptions::Service& service) {
        // The ServiceSet is made on the first service only, after the other sets, so a package
        // without services has none.
        if (!serviceSet_.get()) serviceSet_ = document_.root().appendElement("ServiceSet");
        platform::XmlNode element = serviceSet_.appendElement("Service");
        element.appendElement("ServiceName", service.label);
        element.appendElement("FilePath", service.definitionFile);
    }

    // Writes the manifest as XmlDocument::write would have written the whole document.
    bool write(const std::string& path) {
        // Flushes the last file set entry before the spill file is closed and read back.
        if (!spillFinished()) return false;
        spill_.close();
        std::ifstream spilled(spillPath_, std::ios::binary);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Manifest>";
        // The FileSet is filled from the spill file. The other sets come from the document,
        // including any Bundle entries, which are never spilled.
        for (const platform::XmlNode& set : document_.root().childElements()) {
            if (set != fileSet_) {
                out << "\n  " << set.toString(1);
            } else if (spilled_ == 0) {
                // With no spilled entries, for example when every file lies in a nested bundle, an
                // empty FileSet element is written.
                out << "\n  <FileSet/>";
            } else {
                out << "\n  <FileSet>" << spilled.rdbuf() << "\n  </FileSet>";
            }
        }
        out << "\n</Manifest>\n";
        out.close();
        // Checks both streams, so a failed read of the spill or a failed write reports failure.
        return spilled.good() && out.good();
    }

    // Entries by operation ("DIRECTORY ADD" for folders).
    const std::map<std::string, int>& entries() const { return entries_; }

private:
    // at() throws for a path not in the new tree; it is called only for steps whose path exists
    // there.
    std::optional<std::string> mode(const std::string& path) const { return Octal(trees_.newTree.at(path).mode); }

    // A full package's files replace whatever an earlier version left there.
    const char* addOperation_;

    bool copyIn(const std::string& from, const std::string& objectName, std::string& error) {
        std::error_code ec;
        // Copies without overwriting; unique object names keep the targets apart.
        fs::copy_file(from, staging_ + "/" + objectName, ec);
        if (ec) error = "cannot copy " + from + ": " + ec.message();
        return !ec;
    }

    // The last file set entry, once it is finished, goes out of the document.
    bool spillFinished() {
        // Only entries directly in the FileSet are spilled; entries in a Bundle stay in the
        // document until write.
        if (current_.get() && parent_ == fileSet_) {
            spill_ << "\n    " << current_.toString(2);
            // Dropped from the document once written, so memory holds at most one FileSet entry.
            current_.remove();
            ++spilled_;
        }
        // Clearing current_ keeps a second call, for example write after the last add, from
        // spilling the same entry twice.
        current_ = platform::XmlNode(nullptr);
        return spill_.good();
    }

    // A patch other than BSDIFF40 names its format; an entry that names none is BSDIFF40, which
    // is what every reader of the manifest expects.
    bool file(const char* operation, const std::string& objectName, const std::string& path,
              const std::optional<std::string>& before, const std::optional<std::string>& after,
              const std::optional<std::string>& permission, delta::PatchFormat format = delta::PatchFormat::Bsdiff40) {
        // Counts every file operation by its name for the summary.
        ++entries_[operation];
        current_ = parent_.appendElement("File");
        current_.appendElement("Operation", operation);
        current_.appendElement("ObjectName", objectName);
        if (format != delta::PatchFormat::Bsdiff40) current_.appendElement("PatchFormat", delta::FormatName(format));
        SetPlace(current_.appendElement("DestinationPath"), token_, path);
        // A Checksum element appears only when there is a before or after value; REMOVELINK and
        // CREATELINK entries have neither.
        if (before || after) {
            platform::XmlNode checksum = current_.appendElement("Checksum");
            if (before) checksum.appendElement("BeforePatch", *before);
            if (after) checksum.appendElement("AfterPatch", *after);
        }
        if (permission)
            current_.appendElement("Permissions").appendElement("mac").appendElement("Permission", *permission);
        return true;
    }

    // The innermost nested bundle holding the change (both places, for a move), else the file set.
    platform::XmlNode parentFor(const TreeChange& change) {
        const std::string* best = nullptr;
        // The longest matching bundle path wins. With bundles "A.app" and "A.app/B.app", the path
        // "A.app/B.app/x" goes to B. A move qualifies only when both its old and new paths lie
        // inside the bundle.
        for (const auto& [bundle, version] : bundles_) {
            const std::string prefix = bundle + "/";
            if (!change.path.starts_with(prefix) || (!change.from.empty() && !change.from.starts_with(prefix)))
                continue;
            if (!best || bundle.size() > best->size()) best = &bundle;
        }
        if (!best) return fileSet_;
        // One Bundle element per nested bundle, made on first use; Path points at its Info.plist
        // below the token, and Version is the new CFBundleVersion.
        auto [element, made] = bundleElements_.try_emplace(*best, nullptr);
        if (made) {
            element->second = bundleSet_.appendElement("Bundle");
            element->second.setAttribute("Path", token_ + "/" + *best + "/Contents/Info.plist");
            element->second.setAttribute("Version", bundles_.at(*best));
            element->second.setAttribute("Verify", "TRUE");
        }
        return element->second;
    }

    // The next precomputed patch, kept when it is smaller than the new file; its format.
    std::optional<delta::PatchFormat> takePatch(const std::string& newFile, const std::string& objectName) {
        // The index advances even when the patch is rejected, so the Nth ChangeFile always reads
        // patch N.
        const std::size_t index = patchCount_++;
        const std::string patch = patches_ + "/" + std::to_string(index);
        std::error_code ec;
        const auto patchSize = fs::file_size(patch, ec);
        // The patch must exist, have a format and be strictly smaller than the new file: a
        // 1000-byte patch for a 1000-byte file is dropped.
        if (ec || !formats_.at(index) || patchSize >= fs::file_size(newFile, ec)) return std::nullopt;
        // Moved, not copied, into the payload under the object name; a failed move means the file
        // is shipped whole.
        fs::rename(patch, staging_ + "/" + objectName, ec);
        return ec ? std::nullopt : formats_[index];
    }

    // A link holds its text as the RenamePath's folder and name; a rename its new place.
    void setRenamePath(const std::string& target) {
        const fs::path text(target);
        platform::XmlNode rename = current_.appendElement("RenamePath");
        // For target "../Frameworks/Lib" this gives dir "../Frameworks" and defName "Lib"; a bare
        // "Lib" gives an empty dir.
        rename.setAttribute("dir", text.has_parent_path() ? text.parent_path().string() : "");
        rename.setAttribute("defName", text.filename().string());
    }

    const Trees& trees_;
    std::string staging_;
    std::string patches_;
    const PatchFormats& formats_;
    std::size_t patchCount_ = 0;
    std::string token_;
    NestedBundles bundles_;
    std::map<std::string, platform::XmlNode> bundleElements_;
    platform::XmlDocument document_;
    platform::XmlNode fileSet_{nullptr};
    platform::XmlNode bundleSet_{nullptr};
    platform::XmlNode parent_{nullptr};
    platform::XmlNode directorySet_{nullptr};
    // The file entry being built, which is spilled on the next add or on write.
    platform::XmlNode current_{nullptr};
    platform::XmlNode serviceSet_{nullptr};
    int count_ = 0;
    std::string spillPath_;
    std::ofstream spill_;
    // How many entries went to the spill file; zero makes write emit an empty FileSet.
    int spilled_ = 0;
    std::map<std::string, int> entries_;
};

struct ArchiveFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

// Copies the file into the archive a piece at a time: members can be as large as any file.
bool AppendMember(archive* writer, const fs::path& file) {
    // The descriptor is owned by UniqueFd, so each early return closes it.
    const platform::UniqueFd in(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!in || fstat(in.get(), &info) != 0) return false;
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    // Only the file name is stored, because the payload is flat.
    archive_entry_set_pathname(entry.get(), file.filename().c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), info.st_mode & 07777);
    // The size goes into the header before any data, so it is fixed by the fstat of the open
    // descriptor.
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(info.st_size));
    archive_entry_set_mtime(entry.get(), info.st_mtime, 0);
    if (archive_write_header(writer, entry.get()) != ARCHIVE_OK) return false;
    // A 1 MiB buffer keeps memory flat whatever the member's size.
    std::vector<char> buffer(std::size_t{1} << 20);
    auto left = static_cast<std::uint64_t>(info.st_size);
    while (left > 0) {
        const ssize_t got = read(in.get(), buffer.data(), std::min<std::uint64_t>(left, buffer.size()));
        // A file that shrank since it was measured would leave the member short.
        if (got <= 0) return false;
        // A partial write counts as failure.
        if (archive_write_data(writer, buffer.data(), static_cast<std::size_t>(got)) != got) return false;
        left -= static_cast<std::uint64_t>(got);
    }
    return true;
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
    // Names, not paths: a path keeps a list of its parts, several times the memory of the name
    // (hundreds of megabytes for a payload of hundreds of thousands of files).
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(staging)) names.push_back(item.path().filename().string());
    // Sorted so members appear in a fixed order whatever order the directory listing gives.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (!AppendMember(writer.get(), fs::path(staging) / name)) {
            error = "cannot add " + name + " to the payload";
            return false;
        }
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        error = "cannot finish " + archivePath;
        return false;
    }
    return true;
}

// The elements of a configuration, each present only when it has a value; sections appear
// only around something.
platform::XmlDocument MakeConfig(const PackageOptions& options) {
    platform::XmlDocument config = platform::XmlDocument::create("PatcherConfig");
    platform::XmlNode root = config.root();
    auto optional = [](platform::XmlNode parent, const char* name, const std::string& value) {
        if (!value.empty()) parent.appendElement(name, value);
    };
    auto list = [](platform::XmlNode parent, const char* group, const char* name,
                   const std::vector<std::string>& values) {
        if (values.empty()) return;
        platform::XmlNode element = parent.appendElement(group);
        for (const std::string& value : values) element.appendElement(name, value);
    };
    optional(root, "Family", options.family);
    optional(root, "Name", options.productName);
    // ComboPatch is always written, as false.
    root.appendElement("ComboPatch", "false");
    optional(root, "PatcherID", options.patcherID);
    optional(root, "Version", options.newVersion);
    platform::XmlNode product = root.appendElement("ProductData");
    optional(product, "AppName", options.appName);
    optional(product, "BundleIdentifier", options.bundleIdentifier);
    optional(product, "OldVersion", options.oldVersion);
    optional(product, "NewVersion", options.newVersion);
    list(product, "ZelvanCode", "GUID", options.productCodes);

    // An AppValidityCheck is emitted when there are key files or a bundle identifier, so the
    // bundle identifier can appear both in ProductData and in the check.
    const bool validity = !options.keyFiles.empty() || !options.bundleIdentifier.empty();
    const bool space = options.spaceOnSystem || options.spaceOnTarget;
    // Without running apps, a validity check or a space requirement, no PrePatchValidation section
    // is written at all.
    if (options.runningApps.empty() && !validity && !space) return config;
    platform::XmlNode validation = root.appendElement("PrePatchValidation");
    list(validation, "AppRunningList", "AppRunning", options.runningApps);
    if (validity) {
        platform::XmlNode check = validation.appendElement("AppValidityCheck");
        list(check, "KeyFilePathList", "KeyFilePath", options.keyFiles);
        optional(check, "BundleIdentifier", options.bundleIdentifier);
    }
    if (space) {
        platform::XmlNode requirement = validation.appendElement("SpaceRequirement");
        optional(requirement, "System", options.spaceOnSystem.value_or(""));
        optional(requirement, "Target", options.spaceOnTarget.value_or(""));
    }
    return config;
}

bool WriteConfig(const PackageOptions& options, const std::string& path, std::string& error) {
    std::error_code ec;
    if (options.configFile) {
        // A given configuration file is copied unchanged, overwriting any file at `path`; the
        // options' own fields are then not used.
        fs::copy_file(*options.configFile, path, fs::copy_options::overwrite_existing, ec);
        if (ec) error = "cannot copy the configuration " + *options.configFile + ": " + ec.message();
        return !ec;
    }
    // Otherwise the configuration is generated from the options.
    if (!MakeConfig(options).write(path, platform::XmlWriteMode::Atomic)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

std::uintmax_t FolderBytes(const std::string& folder) {
    std::uintmax_t total = 0;
    std::error_code ec;
    // Only regular files directly in the folder are counted; the payload folder is flat, so that
    // is its whole content.
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        if (item.is_regular_file(ec)) total += item.file_size(ec);
    }
    return total;
}

std::uintmax_t FileBytes(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

void Summarize(const std::map<std::string, int>& entries, const std::string& payload, const std::string& out,
               PackageSummary& summary) {
    summary.entries = entries;
    summary.payloadBytes = FolderBytes(payload);
    summary.archiveBytes = FileBytes(out + "/" + kPayloadName);
    // packageBytes counts the archive, config and manifest in the output folder; release notes are
    // not included.
    summary.packageBytes = summary.archiveBytes + FileBytes(out + "/config.xml") + FileBytes(out + "/manifest.xml");
}

}  // namespace

StagingFolder::StagingFolder(const std::string& parent) {
    // mkdtemp replaces the XXXXXX in place; on failure path_ stays empty, which callers check.
    std::string pattern = parent + "/.mkpatch-XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
}

StagingFolder::~StagingFolder() {
    std::error_code ignored;
    // Removes the folder with everything left in it (payload, patches, spill file) on every return
    // from BuildUpdatePackage.
    if (!path_.empty()) fs::remove_all(path_, ignored);
}

std::string ReleaseNotesName(const std::string& path) {
    const std::string extension = fs::path(path).extension().string();
    // The comparison is case-sensitive: "notes.MD" gives ReleaseNotes.txt.
    return extension == ".md" || extension == ".markdown" ? "ReleaseNotes.md" : "ReleaseNotes.txt";
}

std::optional<std::string> CheckConfig(const std::string& path) {
    if (!fs::is_regular_file(path)) return "--config " + path + ": not a file";
    const platform::XmlLoadResult loaded = platform::LoadXmlFile(path);
    // A document that parsed only by recovering from errors is refused too.
    if (!loaded.document || loaded.recovered) return "--config " + path + ": not a well-formed XML file";
    const platform::XmlNode root = loaded.document->root();
    if (root.name() != "PatcherConfig") {
        return "--config " + path + ": the root element is <" + root.name() + ">, not <PatcherConfig>";
    }
    // Exactly one ProductData is required, and at least one GUID below it.
    if (!platform::IsSingleElement(root.evaluate("/PatcherConfig/ProductData").nodes)) {
        return "--config " + path + ": needs exactly one ProductData element";
    }
    if (root.evaluate("/PatcherConfig/ProductData/ZelvanCode/GUID").nodes.empty()) {
        return "--config " + path + ": has no product code (ProductData/ZelvanCode/GUID)";
    }
    return std::nullopt;
}

bool BuildUpdatePackage(const PackageOptions& options, std::string& error, PackageSummary* summary) {
    // With a configuration file the product codes come from it; without one, --code must give
    // them.
    if (options.configFile) {
        if (auto problem = CheckConfig(*options.configFile)) {
            error = *problem;
            return false;
        }
    } else if (options.productCodes.empty()) {
        error = "--code is required without --config: the patcher finds the application by its product code";
        return false;
    }
    auto oldTree = ScanTree(options.oldTree, error);
    if (!oldTree) return false;
    auto newTree = ScanTree(options.newTree, error);
    if (!newTree) return false;
    auto steps = DiffTrees(options.oldTree, *oldTree, options.newTree, *newTree, error);
    if (!steps) return false;
    // Identical trees are an error, not an empty package.
    if (steps->empty()) {
        error = "nothing to update: the two trees are identical";
        return false;
    }

    std::error_code ec;
    // An error here is caught by the staging folder creation below, which fails when the folder is
    // missing.
    fs::create_directories(options.outputDir, ec);
    // The staging folder lies inside the output folder, so the final renames stay on one file
    // system.
    StagingFolder staging(options.outputDir);
    if (staging.path().empty()) {
        error = "cannot create a working folder in " + options.outputDir;
        return false;
    }
    // Everything is made in the working folder and moved into place only once it is complete.
    const Trees trees{options.oldTree, options.newTree, *newTree};
    const std::string payload = staging.path() + "/payload";
    const std::string patches = staging.path() + "/patches";
    fs::create_directory(payload, ec);
    fs::create_directory(patches, ec);
    std::vector<std::string> changed;
    // Collected in step order, because takePatch relies on the ChangeFile steps arriving in this
    // same order.
    for (const TreeChange& step : *steps) {
        if (step.kind == Step::ChangeFile) changed.push_back(step.path);
    }
    // All patches are made before the manifest, so that work runs on several threads.
    const PatchFormats formats = MakePatches(trees, changed, patches, options);

    ManifestBuilder manifest(trees, payload, patches, formats, options.installDirToken,
                             staging.path() + "/manifest.fileset", options.full);
    // Steps go in DiffTrees order; on a failure here no output file has been replaced yet.
    for (const TreeChange& step : *steps) {
        if (!manifest.add(step, error)) return false;
    }
    // Services are added after the steps, so the ServiceSet follows the other sets.
    for (const PackageOptions::Service& service : options.services) manifest.addService(service);
    if (!manifest.write(staging.path() + "/manifest.xml")) {
        error = "cannot write the manifest";
        return false;
    }
    if (!WriteConfig(options, staging.path() + "/config.xml", error) ||
        !WritePayload(payload, staging.path() + "/" + kPayloadName, error)) {
        return false;
    }
    // Only these files leave the staging folder; the payload folder, the patches and the spill
    // file go with it.
    std::vector<std::string> names{"config.xml", "manifest.xml", kPayloadName};
    if (options.releaseNotes) {
        names.push_back(ReleaseNotesName(*options.releaseNotes));
        fs::copy_file(*options.releaseNotes, staging.path() + "/" + names.back(), ec);
        if (ec) {
            error = "--release-notes " + *options.releaseNotes + ": " + ec.message();
            return false;
        }
    }
    // A rename replaces a file of the same name already in the output folder.
    for (const std::string& name : names) {
        fs::rename(staging.path() + "/" + name, options.outputDir + "/" + name, ec);
        if (ec) {
            error = "cannot move " + name + " into " + options.outputDir + ": " + ec.message();
            return false;
        }
    }
    // Summarized while the staging folder still exists, since payloadBytes is measured there.
    if (summary) Summarize(manifest.entries(), payload, options.outputDir, *summary);
    return true;
}

std::optional<std::string> PrepareBundle(const std::string& launcherApp, const std::string& bundle,
                                         std::string& error) {
    const std::string patcherResources = "/Contents/Resources/Mendor.app/Contents/Resources";
    std::error_code ec;
    // A launcher is recognized by the Resources folder of the patcher application nested in it.
    if (!fs::is_directory(launcherApp + patcherResources)) {
        error = "--launcher " + launcherApp + ": not a launcher bundle (no Mendor.app in its resources)";
        return std::nullopt;
    }
    // symlink_status, so even a dangling link at the bundle path counts as existing.
    if (fs::exists(fs::symlink_status(bundle, ec))) {
        error = "--bundle " + bundle + ": already exists; give a new folder";
        return std::nullopt;
    }
    if (const fs::path parent = fs::path(bundle).parent_path(); !parent.empty()) fs::create_directories(parent, ec);
    // copy_symlinks keeps links inside the bundle as links instead of copying their targets.
    fs::copy(launcherApp, bundle, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        error = "cannot copy " + launcherApp + " to " + bundle + ": " + ec.message();
        // A partial copy is removed, so a later run does not find the path taken.
        fs::remove_all(bundle, ec);
        return std::nullopt;
    }
    // On success, the Resources folder of the patcher application inside the new bundle.
    return bundle + patcherResources;
}

}  // namespace mkpatch
