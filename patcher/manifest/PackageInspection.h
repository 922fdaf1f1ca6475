// Looking at an update package without changing anything: its payload's members as the archive
// streams by, its manifest's file entries, and how each entry would fare against an installed
// application ("apply", already "done", or "fail" with the reason). mkpatch's verify and the
// patcher's check mode both judge a package this way.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "patcher/manifest/FileOperationInfo.h"
#include "patcher/manifest/ManifestFile.h"

namespace package_inspection {

// A payload member as the checks need it: its digest is taken while the archive streams by, so
// a package of any size is checked in little memory; only patches are kept, to be applied.
struct Member {
    std::uint64_t size = 0;
    std::string md5;
    std::optional<std::string> bytes;
};
using Payload = std::map<std::string, Member>;  // by member name

// The members of the archive, the contents of those named in `keep` in memory; an absent
// archive is an empty payload; none when it cannot be read to its end.
std::optional<Payload> ReadPayload(const std::string& archivePath, const std::set<std::string>& keep);

// One File entry as the manifest holds it.
struct Entry {
    std::string operation;  // as written, for messages
    FileOperation kind = FileOperation::Other;
    std::string objectName;
    std::string path;     // DestinationPath, with the token
    std::string renamed;  // RenamePath, with the token; a link's content for CREATELINK
    std::string before;
    std::string after;
    std::string permission;   // octal digits
    std::string patchFormat;  // PatchFormat, empty when the entry names none
};

// Hands `visit` the File entries of the file set and of the bundle set, in that order, one at a
// time; false when the manifest could not be read to its end again.
bool ForEachFileEntry(const ManifestFile& manifest, const std::function<void(const Entry&)>& visit);

// The new size the patch of a PATCH entry announces, or none.
std::optional<std::uint64_t> PatchedSize(const Entry& entry, const std::string& patch);

// What is wrong with the payload for one entry, or none.
std::optional<std::string> PayloadProblem(const Entry& entry, const Payload& payload);

struct Verdict {
    enum Kind { Apply, Done, Fail } kind;
    std::string reason = {};
};

// Judges entries against the installed files, reading only.
class Judge {
public:
    // `resolve` turns a manifest path (with its token) into the path on this machine.
    Judge(std::function<std::string(const std::string&)> resolve, const Payload& payload)
        : resolve_(std::move(resolve)), payload_(payload) {}

    Verdict judge(const Entry& entry) const;

private:
    std::function<std::string(const std::string&)> resolve_;
    const Payload& payload_;
};

// How the file entries of a whole update fare against the installed files.
struct WholeUpdate {
    bool readable = false;  // the manifest and the payload could be read to their ends
    int apply = 0;
    int done = 0;
    int fail = 0;

    bool wouldApply() const { return readable && fail == 0; }
    // Every file change is in place already: running the update again would change nothing.
    bool applied() const { return readable && apply == 0 && fail == 0 && done > 0; }
};

// Judges every file entry of the manifest at `manifestPath` against the installed files, with
// the payload archive at `archivePath`, paths resolved by `resolve`, changing nothing. Each
// entry that would fail is logged at level 0 with its reason, and a count at the end; the first
// becomes the run's failure reason (FailureReason.h).
WholeUpdate JudgeWholeUpdate(const std::string& manifestPath, const std::string& archivePath,
                             const std::function<std::string(const std::string&)>& resolve);

}  // namespace package_inspection
