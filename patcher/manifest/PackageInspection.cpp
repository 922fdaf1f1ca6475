/*
 * Inspects an update package without changing anything. ReadPayload streams the payload archive
 * once, taking each member's MD5 and size and keeping the bytes of named members only.
 * ForEachFileEntry turns the manifest's File elements into Entry values. PayloadProblem checks an
 * entry against the payload, and Judging compares it with the installed file to give Apply, Done
 * or Fail. JudgeWholeUpdate runs them in order: a first manifest pass learns which members are
 * patches, the payload is read, then a second pass judges every entry and counts the verdicts.
 */
#include "patcher/manifest/PackageInspection.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>

#include "patcher/core/FailureReason.h"
#include "patcher/core/LoggerUtility.h"
#include "patcher/manifest/Delta.h"
#include "patcher/manifest/FileOperationInfo.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/UniqueFd.h"

namespace fs = std::filesystem;

namespace package_inspection {
namespace {

// Deleter so the unique_ptr in ReadPayload frees the libarchive reader on every return path,
// including the early failures.
struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

std::optional<Payload> ReadPayload(const std::string& archivePath, const std::set<std::string>& keep) {
    Payload payload;
    // A missing archive is not an error: it gives an empty payload, so entries that need no
    // payload can still be judged, while those that do are reported missing by PayloadProblem.
    if (!fs::exists(archivePath)) return payload;
    std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
    // All filters and formats are enabled, so any compression and archive format libarchive reads
    // is accepted here.
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK) return std::nullopt;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    // The loop ends on anything but ARCHIVE_OK, so ARCHIVE_WARN ends it too, and the status check
    // after the loop turns every ending other than ARCHIVE_EOF into none.
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const std::string name = archive_entry_pathname(entry);
        Member member;
        // Only members named in keep get a bytes string; for the rest only digest and size are
        // built, so a large whole-file member never sits in memory.
        if (keep.contains(name)) member.bytes.emplace();
        platform::Digest md5(platform::DigestKind::Md5);
        char buffer[1 << 16];
        la_ssize_t n = 0;
        while ((n = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0) {
            md5.add(buffer, static_cast<std::size_t>(n));
            member.size += static_cast<std::uint64_t>(n);
            if (member.bytes) member.bytes->append(buffer, static_cast<std::size_t>(n));
        }
        // A negative count is a read error inside the member; the result is then none rather than
        // a partial map.
        if (n < 0) return std::nullopt;
        // If the digest cannot be finished, md5 is left empty instead of failing the read.
        member.md5 = md5.finishHex().value_or("");
        // A later member with the same name replaces the earlier one.
        payload[name] = std::move(member);
    }
    if (status != ARCHIVE_EOF) return std::nullopt;
    return payload;
}

namespace {

// The MD5 of a file read piece by piece; none when it cannot be read.
std::optional<std::string> Md5OfFile(const std::string& path) {
    // Opened read-only with close-on-exec; a failed open gives none rather than an error.
    const platform::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    return platform::Digest::OfDescriptor(file.get(), platform::DigestKind::Md5);
}

// Every digest comparison in this file goes through here, so how digests match is decided in one
// place.
bool SameDigest(const std::string& a, const std::string& b) {
    return EqualsIgnoringCase(a, b);
}

// Joins the dir and defName attributes, e.g. dir "Contents/MacOS" and defName "app" give
// "Contents/MacOS/app"; with no dir the name stands alone.
std::string PlaceOf(const platform::XmlNode& element) {
    const std::string dir = element.attribute("dir").value_or("");
    const std::string name = element.attribute("defName").value_or("");
    return dir.empty() ? name : dir + "/" + name;
}

// Each value missing from the File element becomes an empty string; the kind is parsed from the
// operation text, and only the first DestinationPath and RenamePath nodes are used.
Entry EntryOf(const platform::XmlNode& file) {
    Entry entry;
    entry.operation = file.singleElementValue("./Operation").value_or("");
    entry.kind = ParseFileOperation(entry.operation);
    entry.objectName = file.singleElementValue("./ObjectName").value_or("");
    entry.before = file.singleElementValue("./Checksum/BeforePatch").value_or("");
    entry.after = file.singleElementValue("./Checksum/AfterPatch").value_or("");
    entry.permission = file.singleElementValue("./Permissions/mac/Permission").value_or("");
    entry.patchFormat = file.singleElementValue("./PatchFormat").value_or("");
    const auto destination = file.evaluate("./DestinationPath").nodes;
    if (!destination.empty()) entry.path = PlaceOf(destination.front());
    const auto rename = file.evaluate("./RenamePath").nodes;
    if (!rename.empty()) entry.renamed = PlaceOf(rename.front());
    return entry;
}

}  // namespace

// The file set is walked to its end before the bundle set, so visit sees every plain File entry
// first; inside a bundle only child elements named File are visited.
bool ForEachFileEntry(const ManifestFile& manifest, const std::function<void(const Entry&)>& visit) {
    ManifestFile::Entries files = manifest.entries(ManifestFile::Set::File);
    while (const auto file = files.next()) visit(EntryOf(*file));
    ManifestFile::Entries bundles = manifest.entries(ManifestFile::Set::Bundle);
    while (const auto bundle = bundles.next()) {
        for (const platform::XmlNode& file : bundle->childElements()) {
            if (file.name() == "File") visit(EntryOf(file));
        }
    }
    // Both walks run even when the first stops early; the result says whether either did, after
    // visit has already seen the entries that were read.
    return !files.failed() && !bundles.failed();
}

std::optional<std::uint64_t> PatchedSize(const Entry& entry, const std::string& patch) {
    const auto format = delta::ParsePatchFormat(entry.patchFormat);
    if (!format) return std::nullopt;
    // Only the first 32 bytes, or the whole patch when shorter, go to the format as the header
    // that announces the new size.
    const std::string_view first = std::string_view(patch).substr(0, 32);
    return delta::AnnouncedSize(*format, {reinterpret_cast<const std::uint8_t*>(first.data()), first.size()});
}

namespace {

// Operations whose payload member is the whole new file, so its digest must equal the entry's
// after checksum.
bool IsWholeFile(FileOperation operation) {
    return operation == FileOperation::Add || operation == FileOperation::Overwrite ||
           operation == FileOperation::BlindOverwrite;
}

}  // namespace

std::optional<std::string> PayloadProblem(const Entry& entry, const Payload& payload) {
    // Only whole-file operations and patches draw on the payload; every other kind has no payload
    // problem.
    const bool needsPayload = IsWholeFile(entry.kind) || entry.kind == FileOperation::Patch;
    if (!needsPayload) return std::nullopt;
    auto member = payload.find(entry.objectName);
    // Checked first, so a missing member is reported even for a patch whose format is unknown.
    if (member == payload.end()) return "payload file " + entry.objectName + " is missing";
    // Patches skip this comparison, since their member is the patch and not the resulting file.
    if (IsWholeFile(entry.kind) && !SameDigest(member->second.md5, entry.after)) {
        return "payload file " + entry.objectName + " does not have the manifest's checksum";
    }
    if (entry.kind != FileOperation::Patch) return std::nullopt;
    const auto format = delta::ParsePatchFormat(entry.patchFormat);
    if (!format) return "patch " + entry.objectName + " has an unknown format, " + entry.patchFormat;
    // The bytes ReadPayload kept are checked by asking the format for the announced size; a member
    // whose bytes were not kept is passed as an empty patch.
    if (!PatchedSize(entry, member->second.bytes.value_or(""))) {
        return "patch " + entry.objectName + " is not a " + delta::FormatName(*format) + " patch";
    }
    return std::nullopt;
}

namespace {

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The judging itself, for one Judge.
class Judging {
public:
    // Holds references to the Judge's resolver and payload, so a Judging must not outlive the
    // Judge; Judge::judge makes a fresh one per call.
    Judging(const std::function<std::string(const std::string&)>& resolve, const Payload& payload)
        : resolve_(resolve), payload_(payload) {}

    std::string resolve(const std::string& path) const { return resolve_(path); }

    // The target is resolved and digested once, up front, and each kind's rule decides from that;
    // digest is none when the target is not a regular file or cannot be read.
    Verdict judge(const Entry& entry) const {
        const std::string target = resolve(entry.path);
        const std::optional<std::string> digest = digestOf(target);
        switch (entry.kind) {
            case FileOperation::Add: return add(entry, target, digest);
            case FileOperation::Remove:
            // Removals need only absence: any present path, link or not, is still to go, and an
            // absent one is done.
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
            // These kinds are not compared with the disk and count as work to apply.
            case FileOperation::Other: return {Verdict::Apply};
        }
        // Reached only for a kind value outside the listed enumerators.
        return {Verdict::Apply};
    }

private:
    // symlink_status does not follow links, so a dangling link counts as present; a failed lookup
    // leaves the status unknown, which counts as absent.
    static bool exists(const std::string& path) {
        std::error_code ec;
        return fs::exists(fs::symlink_status(path, ec));
    }

    static std::optional<std::string> digestOf(const std::string& path) {
        std::error_code ec;
        // is_regular_file follows links, so a link to a regular file is digested through its
        // target; directories and missing paths give none.
        if (!fs::is_regular_file(path, ec)) return std::nullopt;
        return Md5OfFile(path);
    }

    // The found digest, or "none" when the target could not be digested, is named beside the
    // expected one.
    static Verdict modified(const std::optional<std::string>& digest, const std::string& expected) {
        return {Verdict::Fail, "changed locally (checksum " + digest.value_or("none") + ", expected " + expected + ")"};
    }

    static Verdict add(const Entry& entry, const std::string& target, const std::optional<std::string>& digest) {
        if (!exists(target)) return {Verdict::Apply};
        // A file already holding the new content was added by an earlier run; any other content at
        // the path blocks the add.
        if (digest && SameDigest(*digest, entry.after)) return {Verdict::Done};
        return {Verdict::Fail, "another file is in the way"};
    }

    static Verdict overwrite(const Entry& entry, const std::string& target, const std::optional<std::string>& digest) {
        // An absent target is simply written. Before is tested ahead of after, so when both
        // checksums are equal the entry is Apply rather than Done.
        if (!exists(target) || (digest && SameDigest(*digest, entry.before))) return {Verdict::Apply};
        if (digest && SameDigest(*digest, entry.after)) return {Verdict::Done};
        // A blind overwrite goes ahead over unknown content, with a note instead of a failure.
        if (entry.kind == FileOperation::BlindOverwrite) return {Verdict::Apply, "replaced if its version allows"};
        return modified(digest, entry.before);
    }

    // Still at the old place with the after content, the rename is yet to do; otherwise it is Done
    // only when the old place is gone and the new place, resolved the same way, holds that
    // content.
    Verdict rename(const Entry& entry, const std::string& target, const std::optional<std::string>& digest) const {
        if (digest && SameDigest(*digest, entry.after)) return {Verdict::Apply};
        const auto moved = digestOf(resolve(entry.renamed));
        if (!exists(target) && moved && SameDigest(*moved, entry.after)) return {Verdict::Done};
        if (!exists(target)) return {Verdict::Fail, "neither the file nor its new place exists"};
        return modified(digest, entry.after);
    }

    // Done only when the target is itself a symlink whose stored text equals renamed exactly; a
    // wrong link, a file or nothing is Apply, never Fail.
    static Verdict createLink(const Entry& entry, const std::string& target) {
        std::error_code ec;
        const bool same =
            fs::is_symlink(fs::symlink_status(target, ec)) && fs::read_symlink(target, ec) == entry.renamed;
        return {same ? Verdict::Done : Verdict::Apply};
    }

    // Compares the target's own permission bits, via lstat, with the manifest's octal text: "755"
    // parses to 0755 and matches st_mode 0100755 masked with 07777. Text that is not wholly octal,
    // an lstat failure or any mismatch gives Apply.
    static Verdict changeMode(const Entry& entry, const std::string& target) {
        if (!exists(target)) return {Verdict::Fail, "the file is missing"};
        struct stat st {};
        unsigned mode = 0;
        const char* end = entry.permission.data() + entry.permission.size();
        const bool parsed = std::from_chars(entry.permission.data(), end, mode, 8).ptr == end;
        const bool same = parsed && lstat(target.c_str(), &st) == 0 && (st.st_mode & 07777) == mode;
        return {same ? Verdict::Done : Verdict::Apply};
    }

    // Checks run cheapest first, presence, already patched, expected starting content, and only
    // then is the patch run in full to prove it yields the after checksum.
    Verdict patch(const Entry& entry, const std::string& target, const std::optional<std::string>& digest) const {
        if (!exists(target)) return {Verdict::Fail, "the file to patch is missing"};
        if (digest && SameDigest(*digest, entry.after)) return {Verdict::Done};
        if (!digest || !SameDigest(*digest, entry.before)) return modified(digest, entry.before);
        auto member = payload_.find(entry.objectName);
        const platform::UniqueFd old(open(target.c_str(), O_RDONLY | O_CLOEXEC));
        if (member == payload_.end() || !old) return {Verdict::Fail, "the patch or the file cannot be read"};
        // The patched content goes straight into its digest: nothing of either file is held whole.
        platform::Digest md5(platform::DigestKind::Md5);
        const auto format = delta::ParsePatchFormat(entry.patchFormat);
        if (!format) return {Verdict::Fail, "the patch's format is unknown"};
        // Each output piece is added to the digest and the callback returns true to keep going;
        // the patched file is never written.
        const auto error = delta::ApplyPatchStream(*format, old.get(), Bytes(member->second.bytes.value_or("")),
                                                   [&md5](std::span<const std::uint8_t> piece) {
                                                       md5.add(piece.data(), piece.size());
                                                       return true;
                                                   });
        if (error != delta::PatchError::None) return {Verdict::Fail, delta::Describe(error)};
        // A patch that runs cleanly but produces other content fails here.
        if (!SameDigest(md5.finishHex().value_or(""), entry.after)) {
            return {Verdict::Fail, "the patch does not give the expected file"};
        }
        return {Verdict::Apply};
    }

    const std::function<std::string(const std::string&)>& resolve_;
    const Payload& payload_;
};

}  // namespace

// A fresh Judging per entry means nothing carries over between entries.
Verdict Judge::judge(const Entry& entry) const {
    return Judging(resolve_, payload_).judge(entry);
}

WholeUpdate JudgeWholeUpdate(const std::string& manifestPath, const std::string& archivePath,
                             const std::function<std::string(const std::string&)>& resolve) {
    // First pass: the manifest must open, have a Manifest root and be walkable; it also gathers
    // the object names of patch entries, the only members whose bytes ReadPayload keeps.
    const std::optional<ManifestFile> manifest = ManifestFile::open(manifestPath);
    std::set<std::string> patches;
    if (!manifest || manifest->root().name() != "Manifest" || !ForEachFileEntry(*manifest, [&](const Entry& entry) {
            if (entry.kind == FileOperation::Patch) patches.insert(entry.objectName);
        })) {
        NSLevelledLog(0, "Check: the manifest cannot be read");
        NoteFailureReason("the manifest cannot be read");
        // A default WholeUpdate has readable false and zero counts, so wouldApply and applied are
        // both false.
        return {};
    }
    const std::optional<Payload> payload = ReadPayload(archivePath, patches);
    if (!payload) {
        NSLevelledLog(0, "Check: the payload archive is damaged");
        NoteFailureReason("the payload archive is damaged");
        return {};
    }
    const Judge judge(resolve, *payload);
    WholeUpdate counts;
    std::string firstFailure;
    // Second pass: a payload problem takes precedence, so such an entry fails without the
    // installed file being looked at.
    const bool whole = ForEachFileEntry(*manifest, [&](const Entry& entry) {
        Verdict verdict{Verdict::Apply};
        if (std::optional<std::string> problem = PayloadProblem(entry, *payload)) {
            verdict = {Verdict::Fail, *problem};
        } else {
            verdict = judge.judge(entry);
        }
        // Selects the counter for the verdict's kind and increments it, so each entry is counted
        // once.
        ++(verdict.kind == Verdict::Apply ? counts.apply : verdict.kind == Verdict::Done ? counts.done : counts.fail);
        if (verdict.kind == Verdict::Fail) {
            NSLevelledLog(0, "Check: %@ %@ would fail: %@", entry.operation, entry.path, verdict.reason);
            // Only the first failure's text is kept; later ones are logged only.
            if (firstFailure.empty())
                firstFailure = platform::Format("%@ %@ would fail: %@", entry.operation, entry.path, verdict.reason);
        }
    });
    // If the manifest could not be walked to its end the partial counts are discarded.
    if (!whole) {
        NSLevelledLog(0, "Check: the manifest cannot be read");
        NoteFailureReason("the manifest cannot be read");
        return {};
    }
    // E.g. three failing entries give the first message followed by " (and 2 more entries would
    // fail)".
    if (counts.fail > 1) firstFailure += platform::Format(" (and %d more entries would fail)", counts.fail - 1);
    NoteFailureReason(firstFailure);
    // Set only after both passes and the payload read succeeded.
    counts.readable = true;
    NSLevelledLog(0, "Check: %d would apply, %d already applied, %d would fail", counts.apply, counts.done,
                  counts.fail);
    return counts;
}

}  // namespace package_inspection
