#include "tools/mkpatch/PackageCheck.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "patcher/manifest/Delta.h"
#include "patcher/manifest/FileOperationInfo.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/foundation/WholeFile.h"
#include "platform/foundation/Xml.h"

namespace fs = std::filesystem;

namespace mkpatch {
namespace {

constexpr std::size_t kMaxFileBytes = std::size_t{1} << 34;

// A payload member as the checks need it: its digest is taken while the archive streams by, so
// a package of any size is checked in little memory; only patches are kept, to be applied.
struct Member {
    std::uint64_t size = 0;
    std::string md5;
    std::optional<std::string> bytes;
};
using Payload = std::map<std::string, Member>;  // by member name

std::optional<std::string> PackageFolder(const std::string& package) {
    for (const char* inside : {"", "/Contents/Resources", "/Contents/Resources/Mendor.app/Contents/Resources"}) {
        const std::string folder = package + inside;
        if (fs::is_regular_file(folder + "/manifest.xml")) return folder;
    }
    return std::nullopt;
}

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

// The members of Payload.cpio.gz, the contents of those named in `keep` in memory; an absent
// archive is an empty payload.
std::optional<Payload> ReadPayload(const std::string& archivePath, const std::set<std::string>& keep) {
    Payload payload;
    if (!fs::exists(archivePath)) return payload;
    std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK) return std::nullopt;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const std::string name = archive_entry_pathname(entry);
        Member member;
        if (keep.contains(name)) member.bytes.emplace();
        platform::Digest md5(platform::DigestKind::Md5);
        char buffer[1 << 16];
        la_ssize_t n = 0;
        while ((n = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0) {
            md5.add(buffer, static_cast<std::size_t>(n));
            member.size += static_cast<std::uint64_t>(n);
            if (member.bytes) member.bytes->append(buffer, static_cast<std::size_t>(n));
        }
        if (n < 0) return std::nullopt;
        member.md5 = md5.finishHex().value_or("");
        payload[name] = std::move(member);
    }
    if (status != ARCHIVE_EOF) return std::nullopt;
    return payload;
}

std::string Md5(std::string_view bytes) {
    return platform::Digest::OfBytes(bytes, platform::DigestKind::Md5);
}

// The MD5 of a file read piece by piece; none when it cannot be read.
std::optional<std::string> Md5OfFile(const std::string& path) {
    const platform::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    return platform::Digest::OfDescriptor(file.get(), platform::DigestKind::Md5);
}

bool SameDigest(const std::string& a, const std::string& b) {
    return EqualsIgnoringCase(a, b);
}

// One File entry as the manifest holds it.
struct Entry {
    std::string operation;  // as written, for the listing
    FileOperation kind = FileOperation::Other;
    std::string objectName;
    std::string path;     // DestinationPath, with the token
    std::string renamed;  // RenamePath, with the token; a link's content for CREATELINK
    std::string before;
    std::string after;
    std::string permission;  // octal digits
};

std::string PlaceOf(const platform::XmlNode& element) {
    const std::string dir = element.attribute("dir").value_or("");
    const std::string name = element.attribute("defName").value_or("");
    return dir.empty() ? name : dir + "/" + name;
}

std::vector<Entry> FileEntries(const platform::XmlDocument& manifest) {
    std::vector<Entry> entries;
    for (const char* set : {"/Manifest/FileSet/File", "/Manifest/BundleSet/Bundle/File"}) {
        for (const platform::XmlNode& file : manifest.evaluate(set).nodes) {
            Entry entry;
            entry.operation = file.singleElementValue("./Operation").value_or("");
            entry.kind = ParseFileOperation(entry.operation);
            entry.objectName = file.singleElementValue("./ObjectName").value_or("");
            entry.before = file.singleElementValue("./Checksum/BeforePatch").value_or("");
            entry.after = file.singleElementValue("./Checksum/AfterPatch").value_or("");
            entry.permission = file.singleElementValue("./Permissions/mac/Permission").value_or("");
            const auto destination = file.evaluate("./DestinationPath").nodes;
            if (!destination.empty()) entry.path = PlaceOf(destination.front());
            const auto rename = file.evaluate("./RenamePath").nodes;
            if (!rename.empty()) entry.renamed = PlaceOf(rename.front());
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

struct Package {
    std::string folder;
    std::optional<platform::XmlDocument> manifest;
    Payload payload;
};

std::optional<Package> Open(const std::string& path) {
    const auto folder = PackageFolder(path);
    if (!folder) {
        std::fprintf(stderr, "mkpatch: %s: no manifest.xml (not a package, patcher or launcher bundle)\n",
                     path.c_str());
        return std::nullopt;
    }
    Package package{*folder, platform::LoadXmlFile(*folder + "/manifest.xml").document, {}};
    if (!package.manifest || package.manifest->root().name() != "Manifest") {
        std::fprintf(stderr, "mkpatch: %s/manifest.xml: not a manifest\n", folder->c_str());
        return std::nullopt;
    }
    std::set<std::string> patches;
    for (const Entry& entry : FileEntries(*package.manifest)) {
        if (entry.kind == FileOperation::Patch) patches.insert(entry.objectName);
    }
    auto payload = ReadPayload(*folder + "/Payload.cpio.gz", patches);
    if (!payload) {
        std::fprintf(stderr, "mkpatch: %s/Payload.cpio.gz: damaged archive\n", folder->c_str());
        return std::nullopt;
    }
    package.payload = std::move(*payload);
    return package;
}

// The new size a BSDIFF40 patch announces, or none.
std::optional<std::uint64_t> PatchedSize(const std::string& patch) {
    std::vector<std::uint8_t> out;
    if (patch.size() < 32 || patch.compare(0, 8, "BSDIFF40") != 0) return std::nullopt;
    std::uint64_t size = 0;
    for (int i = 7; i >= 0; --i)
        size = (size << 8) | static_cast<unsigned char>(patch[24 + static_cast<std::size_t>(i)]);
    return size;
}

bool IsWholeFile(FileOperation operation) {
    return operation == FileOperation::Add || operation == FileOperation::Overwrite ||
           operation == FileOperation::BlindOverwrite;
}

// What is wrong with the payload for one entry, or none.
std::optional<std::string> PayloadProblem(const Entry& entry, const Payload& payload) {
    const bool needsPayload = IsWholeFile(entry.kind) || entry.kind == FileOperation::Patch;
    if (!needsPayload) return std::nullopt;
    auto member = payload.find(entry.objectName);
    if (member == payload.end()) return "payload file " + entry.objectName + " is missing";
    if (IsWholeFile(entry.kind) && !SameDigest(member->second.md5, entry.after)) {
        return "payload file " + entry.objectName + " does not have the manifest's checksum";
    }
    if (entry.kind == FileOperation::Patch && !PatchedSize(member->second.bytes.value_or(""))) {
        return "patch " + entry.objectName + " is not a patch";
    }
    return std::nullopt;
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Verdict {
    enum Kind { Apply, Done, Fail } kind;
    std::string reason = {};
};

class Judge {
public:
    Judge(const std::string& installed, const std::string& token, const Payload& payload)
        : installed_(installed), token_(token), payload_(payload) {}

    std::string resolve(const std::string& path) const {
        return path.starts_with(token_) ? installed_ + path.substr(token_.size()) : path;
    }

    Verdict judge(const Entry& entry) const {
        const std::string target = resolve(entry.path);
        const std::optional<std::string> digest = digestOf(target);
        switch (entry.kind) {
            case FileOperation::Add: return add(entry, target, digest);
            case FileOperation::Remove:
            case FileOperation::RemoveLink: return {exists(target) ? Verdict::Apply : Verdict::Done};
            case FileOperation::Overwrite:
            case FileOperation::BlindOverwrite: return overwrite(entry, target, digest);
            case FileOperation::Patch: return patch(entry, target, digest);
            case FileOperation::Rename: return rename(entry, target, digest);
            case FileOperation::CreateLink: return createLink(entry, target);
            // Mode changes (mkpatch writes them as TOUCH) are done once the mode is the manifest's.
            case FileOperation::ChangePerm:
            case FileOperation::Touch: return changeMode(entry, target);
            case FileOperation::Ignore:
            case FileOperation::Other: return {Verdict::Apply};
        }
        return {Verdict::Apply};
    }

private:
    static bool exists(const std::string& path) {
        std::error_code ec;
        return fs::exists(fs::symlink_status(path, ec));
    }

    static std::optional<std::string> digestOf(const std::string& path) {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) return std::nullopt;
        return Md5OfFile(path);
    }

    static Verdict modified(const std::optional<std::string>& digest, const std::string& expected) {
        return {Verdict::Fail, "changed locally (checksum " + digest.value_or("none") + ", expected " + expected + ")"};
    }

    static Verdict add(const Entry& entry, const std::string& target, const std::optional<std::string>& digest) {
        if (!exists(target)) return {Verdict::Apply};
        if (digest && SameDigest(*digest, entry.after)) return {Verdict::Done};
        return {Verdict::Fail, "another file is in the way"};
    }

    static Verdict overwrite(const Entry& entry, const std::string& target, const std::optional<std::string>& digest) {
        if (!exists(target) || (digest && SameDigest(*digest, entry.before))) return {Verdict::Apply};
        if (digest && SameDigest(*digest, entry.after)) return {Verdict::Done};
        if (entry.kind == FileOperation::BlindOverwrite) return {Verdict::Apply, "replaced if its version allows"};
        return modified(digest, entry.before);
    }

    Verdict rename(const Entry& entry, const std::string& target, const std::optional<std::string>& digest) const {
        if (digest && SameDigest(*digest, entry.after)) return {Verdict::Apply};
        const auto moved = digestOf(resolve(entry.renamed));
        if (!exists(target) && moved && SameDigest(*moved, entry.after)) return {Verdict::Done};
        if (!exists(target)) return {Verdict::Fail, "neither the file nor its new place exists"};
        return modified(digest, entry.after);
    }

    static Verdict createLink(const Entry& entry, const std::string& target) {
        std::error_code ec;
        const bool same =
            fs::is_symlink(fs::symlink_status(target, ec)) && fs::read_symlink(target, ec) == entry.renamed;
        return {same ? Verdict::Done : Verdict::Apply};
    }

    static Verdict changeMode(const Entry& entry, const std::string& target) {
        if (!exists(target)) return {Verdict::Fail, "the file is missing"};
        struct stat st {};
        unsigned mode = 0;
        const char* end = entry.permission.data() + entry.permission.size();
        const bool parsed = std::from_chars(entry.permission.data(), end, mode, 8).ptr == end;
        const bool same = parsed && lstat(target.c_str(), &st) == 0 && (st.st_mode & 07777) == mode;
        return {same ? Verdict::Done : Verdict::Apply};
    }

    Verdict patch(const Entry& entry, const std::string& target, const std::optional<std::string>& digest) const {
        if (!exists(target)) return {Verdict::Fail, "the file to patch is missing"};
        if (digest && SameDigest(*digest, entry.after)) return {Verdict::Done};
        if (!digest || !SameDigest(*digest, entry.before)) return modified(digest, entry.before);
        auto member = payload_.find(entry.objectName);
        auto old = platform::ReadWholeFile(target, kMaxFileBytes);
        if (member == payload_.end() || !old) return {Verdict::Fail, "the patch or the file cannot be read"};
        std::vector<std::uint8_t> result;
        if (const auto error = delta::ApplyPatch(Bytes(*old), Bytes(member->second.bytes.value_or("")), result);
            error != delta::PatchError::None) {
            return {Verdict::Fail, delta::Describe(error)};
        }
        const std::string patched(result.begin(), result.end());
        if (!SameDigest(Md5(patched), entry.after)) return {Verdict::Fail, "the patch does not give the expected file"};
        return {Verdict::Apply};
    }

    std::string installed_;
    std::string token_;
    const Payload& payload_;
};

}  // namespace

int ListPackage(const std::string& path) {
    const auto package = Open(path);
    if (!package) return 1;
    for (const Entry& entry : FileEntries(*package->manifest)) {
        std::string sizes;
        auto member = package->payload.find(entry.objectName);
        if (member != package->payload.end() && entry.kind == FileOperation::Patch) {
            sizes = "patch " + std::to_string(member->second.size) + " bytes -> " +
                    std::to_string(PatchedSize(member->second.bytes.value_or("")).value_or(0)) + " bytes";
        } else if (member != package->payload.end()) {
            sizes = std::to_string(member->second.size) + " bytes";
        }
        std::string where = entry.path;
        if (!entry.renamed.empty()) where += " -> " + entry.renamed;
        std::printf("%-14s %s%s%s\n", entry.operation.c_str(), where.c_str(), sizes.empty() ? "" : "  ", sizes.c_str());
    }
    for (const platform::XmlNode& directory : package->manifest->evaluate("/Manifest/DirectorySet/Directory").nodes) {
        std::printf("DIRECTORY %-4s %s\n", directory.singleElementValue("./Operation").value_or("").c_str(),
                    directory.singleElementValue("./DirectoryBase").value_or("").c_str());
    }
    return 0;
}

int VerifyPackage(const std::string& path, const std::optional<std::string>& installed, const std::string& token) {
    const auto package = Open(path);
    if (!package) return 2;
    int apply = 0, done = 0, fail = 0;
    const std::optional<Judge> judge =
        installed ? std::optional<Judge>(std::in_place, *installed, token, package->payload) : std::nullopt;
    for (const Entry& entry : FileEntries(*package->manifest)) {
        Verdict verdict{Verdict::Apply};
        if (auto problem = PayloadProblem(entry, package->payload)) {
            verdict = {Verdict::Fail, *problem};
        } else if (judge) {
            verdict = judge->judge(entry);
        } else {
            continue;
        }
        const char* label = verdict.kind == Verdict::Apply ? "apply" : verdict.kind == Verdict::Done ? "done" : "FAIL";
        ++(verdict.kind == Verdict::Apply ? apply : verdict.kind == Verdict::Done ? done : fail);
        std::printf("%-5s %-14s %s%s%s\n", label, entry.operation.c_str(), entry.path.c_str(),
                    verdict.reason.empty() ? "" : ": ", verdict.reason.c_str());
    }
    if (installed) {
        std::printf("%d would apply, %d already applied, %d would fail\n", apply, done, fail);
    } else {
        std::printf("payload %s the manifest\n", fail == 0 ? "matches" : "does not match");
    }
    return fail == 0 ? 0 : 1;
}

}  // namespace mkpatch
