#include "patcher/manifest/CmdInterface.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "patcher/core/CrashPoint.h"
#include "patcher/core/LoggerUtility.h"
#include "patcher/manifest/Delta.h"
#include "patcher/manifest/FileVersionCompare.h"
#include "patcher/manifest/MD5cksum.h"
#include "patcher/manifest/RollBackHandler.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/TemporaryFile.h"

namespace fm = platform::FileManager;

namespace {

constexpr const char* kSuccessMessage = "Successfully performed \"%@\" file Operation";
constexpr const char* kNoNeedMessage = "No need to perform \"%@\" file Operation";
constexpr const char* kCopyingMessage = "Copying file \"%@\" to \"%@\" during perform.";
constexpr const char* kMissingDestinationMessage = "Destination file does not exist. Simply adding the new file...";
constexpr const char* kChecksumFailMessage = "CheckSum verification fail for file %@";
// OVERWRITE's and BLINDOVERWRITE's check of the installed file spell it this way.
constexpr const char* kInstalledChecksumFailMessage = "Checksum verification fail for file %@";
constexpr const char* kChecksumDetailMessage = "File Checksum \"%@\", checksum from manifest \"%@\".";
constexpr const char* kRefusedFolderMessage = "Refused path \"%@\": the folder \"%@\" on its way is a link";

// Without trailing slashes, which a manifest's folder may carry.
std::string Trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string Folder(const std::string& path) {
    return std::filesystem::path(Trimmed(path)).parent_path().string();
}

std::string LastComponent(const std::string& path) {
    std::filesystem::path p(path);
    if (!p.has_filename()) p = p.parent_path();
    return p.filename().string();
}

std::string Join(const std::string& folder, const std::string& name) {
    return (std::filesystem::path(folder) / name).string();
}

// A digest that could not be computed matches nothing.
bool Matches(const std::optional<std::string>& digest, const std::string& manifestValue) {
    return digest && EqualsIgnoringCase(*digest, manifestValue);
}

std::optional<std::string> Present(const std::string& value) {
    if (IsAbsentValue(value)) return std::nullopt;
    return value;
}

// The manifest writes modes as octal digits read as a decimal number: "755" is 0755.
mode_t ModeFromManifest(const std::string& text) {
    mode_t mode = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        mode = static_cast<mode_t>((mode * 8 + static_cast<mode_t>(c - '0')) & 0777777);
    }
    return mode & 07777;
}

// What BLINDOVERWRITE may do with an installed file that is not already the new one.
enum class Replacement { NotNeeded, Allowed };

// For BLINDOVERWRITE: the installed file may be replaced unless it already has the new content
// or the file versions say the installed one is newer.
Replacement ReplacementOf(const std::string& source, const std::string& installed, const std::string& reached,
                          const FileOperationInfo& info, const std::optional<std::string>& digest) {
    if (Matches(digest, info.afterPatch)) {
        NSLevelledLog(0, kNoNeedMessage, info.operation);
        return Replacement::NotNeeded;
    }
    NSLevelledLog(0, kInstalledChecksumFailMessage, installed);
    NSLevelledLog(3, "File Checksum \"%@\", postChecksum from manifest \"%@\".", digest, info.afterPatch);
    if (!FileVersionCompareAllowsReplace(source, reached)) {
        NSLevelledLog(0, kNoNeedMessage, info.operation);
        return Replacement::NotNeeded;
    }
    return Replacement::Allowed;
}

constexpr std::uint64_t kCrashPointChunk = 1 << 20;

// The device and inode of the entry at `path` itself; none when nothing is there.
std::optional<std::pair<dev_t, ino_t>> IdentityOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return std::pair(st.st_dev, st.st_ino);
}

// Where a path leads whose folder was missing when the entry opened its folders: a place that
// never exists and where nothing can be made.
constexpr const char* kNowhere = "/proc/self/fd/-1";
constexpr std::size_t kMaxUnsyncedFolders = 64;

}  // namespace

CmdInterface::CmdInterface(std::string payloadDir, std::string resourceDir, std::optional<std::string> backupDir)
    : _backupDir(std::move(backupDir)), _payloadDir(std::move(payloadDir)), _resourceDir(std::move(resourceDir)) {
    NSLevelledLog(3, "init CmdInterface");
    if (_backupDir) {
        _rollBackHandler =
            std::make_unique<RollBackHandler>(*_backupDir, [this](const std::string& path) { return reach(path); });
        _writeUndo = true;
    }
}

CmdInterface::~CmdInterface() {
    (void)syncChangedFolders();
    NSLevelledLog(3, "dealloc CmdInterface");
}

bool CmdInterface::deferFolderSync(const std::string& reached) {
    struct stat st {};
    if (::stat(reached.c_str(), &st) != 0) return false;
    if (unsyncedFolders_.contains({st.st_dev, st.st_ino})) return true;
    // A bounded number held open: an update of many folders syncs them in groups.
    if (unsyncedFolders_.size() >= kMaxUnsyncedFolders && !syncChangedFolders()) return false;
    platform::UniqueFd folder(::open(reached.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder || ::fstat(folder.get(), &st) != 0) return false;
    unsyncedFolders_.try_emplace({st.st_dev, st.st_ino}, std::move(folder));
    return true;
}

bool CmdInterface::syncChangedFolders() {
    bool synced = true;
    for (const auto& [identity, folder] : unsyncedFolders_) synced = ::fsync(folder.get()) == 0 && synced;
    unsyncedFolders_.clear();
    if (!synced) NSLevelledLog(0, "The folders the update changed could not be written to disk");
    return synced;
}

std::string CmdInterface::sourcePath(const FileOperationInfo& info) const {
    return Join(_payloadDir, info.objectName);
}

std::optional<std::string> CmdInterface::reachSource(const std::string& source) {
    // The payload's own links are never followed on the way to a source, so a package cannot
    // have root copy a file from elsewhere into the application.
    if (const auto opened = openFolderOf(_payloadDir, source);
        opened == platform::ConfinedFolder::Status::Refused || opened == platform::ConfinedFolder::Status::Failed) {
        return std::nullopt;
    }
    return reach(source);
}

std::string CmdInterface::partialPath(const std::string& path) {
    return Join(Folder(path), "." + LastComponent(path) + ".mendor-partial");
}

int CmdInterface::prepareChange(const FileOperationInfo& info, FileOperation operation,
                                const std::optional<std::string>& digestNow) {
    return _writeUndo ? _rollBackHandler->backupFileOperation(info, operation, digestNow) : 0;
}

platform::ConfinedFolder::Status CmdInterface::openFolderOf(const std::string& root, const std::string& path) {
    auto folder = platform::ConfinedFolder::Open(root.empty() ? "/" : root, Folder(path));
    const auto status = folder.status();
    switch (status) {
        case platform::ConfinedFolder::Status::Open: openFolders_.push_back(std::move(folder)); break;
        // Until the entry makes the folder itself (createFolder), it must not be reached by name:
        // another user may put it, or a link to elsewhere, there meanwhile.
        case platform::ConfinedFolder::Status::Missing: missingFolders_.push_back(Folder(path)); break;
        case platform::ConfinedFolder::Status::Refused:
            NSLevelledLog(0, kRefusedFolderMessage, path, folder.stoppedAt());
            break;
        case platform::ConfinedFolder::Status::Failed:
            NSLevelledLog(0, "Failed to open the folder \"%@\"", folder.stoppedAt());
            break;
    }
    return status;
}

bool CmdInterface::createFolder(const std::string& root, const std::string& folder) {
    auto journaled = [this](const std::string& missing) {
        return !_writeUndo || _rollBackHandler->folderWillBeCreated(missing);
    };
    auto created = platform::ConfinedFolder::Open(root.empty() ? "/" : root, Trimmed(folder), journaled);
    if (created.isOpen()) {
        openFolders_.push_back(std::move(created));
        return true;
    }
    if (created.status() == platform::ConfinedFolder::Status::Refused) {
        NSLevelledLog(0, kRefusedFolderMessage, folder, created.stoppedAt());
    }
    NSLevelledLog(3, "Failed to create directory: %@", created.stoppedAt());
    return false;
}

void CmdInterface::forgetFolders() {
    openFolders_.clear();
    missingFolders_.clear();
}

std::string CmdInterface::reach(const std::string& path) const {
    const std::string trimmed = Trimmed(path);
    const std::string folder = Folder(trimmed);
    for (const platform::ConfinedFolder& open : openFolders_) {
        if (open.path() == trimmed) return open.self();
        if (open.path() == folder) return open.at(LastComponent(trimmed));
    }
    for (const std::string& missing : missingFolders_) {
        if (missing == trimmed || missing == folder) return Join(kNowhere, LastComponent(trimmed));
    }
    return path;
}

CmdInterface::Installed CmdInterface::installFile(const std::string& source, const std::string& destination,
                                                  const std::string& afterPatch,
                                                  const std::optional<std::string>& keepAttributesOf, Keep keep) {
    std::string expected = afterPatch;
    if (replaying_) {
        // Undoing: the backup goes back by a rename, which needs no room on a volume that may be
        // full. A backup that is a second name of the old file changes when a program that still
        // had the old file open writes to it; it then holds that file's newest data and goes
        // back as it is.
        auto digest = digestOf(source);
        if (digest && !Matches(digest, afterPatch)) {
            NSLevelledLog(0,
                          "The backup of \"%@\" changed after it was taken (a program wrote to the old file); "
                          "it is restored as it is now",
                          destination);
            expected = *digest;
        }
        const auto backup = IdentityOf(source);
        if (digest && fm::ReplaceItem(source, reach(destination))) {
            made_ = backup;
            return {Install::Done, digest};
        }
    }
    // Made beside the destination, with its final owner and mode, flushed, and put in its place
    // only once complete and verified. The commit renames it alone: the copy flushed it, and the
    // folder is synced below, or later for a forward walk (a replay syncs each restored name at
    // once, since its journal goes when it ends).
    platform::TemporaryFile partial = platform::TemporaryFile::Named(
        reach(partialPath(destination)), reach(destination), platform::TemporaryFile::Sync::None);
    fm::CopyOptions options;
    options.flush = fm::CopyOptions::Flush::Content;
    options.keepGoing = writingNewContent();
    if (keepAttributesOf) {
        if (const auto kept = fm::AttributesOfItem(reach(*keepAttributesOf))) {
            options.owner = kept->ownerID;
            options.group = kept->groupID;
            if (keep == Keep::OwnerAndMode) options.mode = kept->permissions;
        }
    }
    // The copy is checked by the digest of what was written to it, taken as it is written.
    platform::Digest written(platform::DigestKind::Md5);
    bool wroteContent = false;
    options.written = [&written, &wroteContent](std::string_view piece) {
        written.add(piece);
        wroteContent = true;
    };
    platform::UniqueFd made;
    options.made = &made;
    if (!fm::CopyItem(source, partial.path(), options)) return {Install::CopyFailed, std::nullopt};
    partial.hold(std::move(made));
    // An empty file or a link wrote nothing through the copy and is read once more.
    auto digest = wroteContent ? written.finishHex() : digestOf(partial.path());
    if (!Matches(digest, expected)) return {Install::ChecksumFailed, digest};
    if (!commitNewContent(partial, destination)) return {Install::ReplaceFailed, digest};
    return {Install::Done, digest};
}

bool CmdInterface::commitNewContent(platform::TemporaryFile& partial, const std::string& destination) {
    if (!partial.commit()) {
        if (errno == ESTALE) {
            NSLevelledLog(0, "The new \"%@\" was replaced by another file before it took its place", destination);
        }
        return false;
    }
    made_ = partial.identity();
    const std::string folder = Folder(reach(destination));
    return (!replaying_ && deferFolderSync(folder)) || fm::SyncDirectory(folder);
}

std::function<bool(std::uint64_t)> CmdInterface::writingNewContent() {
    return [this, reported = std::uint64_t{0}, told = std::uint64_t{0}](std::uint64_t written) mutable {
        for (; written - reported >= kCrashPointChunk; reported += kCrashPointChunk) CrashPointReached("copy");
        const std::uint64_t piece = written - told;
        told = written;
        return !workSink_ || workSink_(piece);
    };
}

std::optional<std::string> CmdInterface::digestOf(const std::string& reached,
                                                  const std::optional<std::string>& shown) const {
    return MD5cksum::getMD5cksumOfFile(reached, shown, workSink_);
}

bool CmdInterface::keepAttributes(int fd, const std::string& of, Keep keep) const {
    // The owner goes first: changing it clears the set-id bits, which the mode then sets.
    auto kept = fm::AttributesOfItem(reach(of));
    struct stat own {};
    if (!kept || ::fstat(fd, &own) != 0) return false;
    return ::fchown(fd, kept->ownerID, kept->groupID) == 0 &&
           ::fchmod(fd, keep == Keep::OwnerAndMode ? kept->permissions : own.st_mode & 07777) == 0;
}

bool CmdInterface::installFailed(const Installed& installed, const std::string& destination,
                                 const std::string& afterPatch, int checksumLevel, int copyLevel) {
    if (installed.result == Install::ChecksumFailed) {
        NSLevelledLog(checksumLevel, kChecksumFailMessage, destination);
        NSLevelledLog(3, kChecksumDetailMessage, installed.digest, afterPatch);
        return true;
    }
    if (installed.result == Install::Done) return false;
    NSLevelledLog(copyLevel, "File copy operation failed.");
    return true;
}

int CmdInterface::performFileUpdationWithInfo(const FileOperationInfo& info) {
    bool touch = EqualsIgnoringCase(info.touch, "TRUE");
    const FileOperation operation = ParseFileOperation(info.operation);
    if (_writeUndo) _rollBackHandler->beginFileEntry(info);
    forgetFolders();
    using Status = platform::ConfinedFolder::Status;
    Status opened = openFolderOf(info.destinationRoot, info.destinationPath);
    // A link's content is not a place the entry writes to.
    const bool renamePathIsPlace = !IsAbsentValue(info.renamePath) && operation != FileOperation::CreateLink;
    if (renamePathIsPlace && (opened == Status::Open || opened == Status::Missing)) {
        opened = openFolderOf(info.renameRoot, info.renamePath);
    }
    const bool removal = operation == FileOperation::Remove || operation == FileOperation::RemoveLink;
    // A rollback cannot leave a file behind, so its replay fails instead and is kept for later.
    if (opened == Status::Refused && removal && !replaying_) {
        NSLevelledLog(3, "Do not remove because intermediate path contains symlink.");
        NSLevelledLog(0, kNoNeedMessage, info.operation);
        return 0;
    }
    if (opened == Status::Refused || opened == Status::Failed) {
        NSLevelledLog(0, "Failed to perform \"%@\" file Operation", info.operation);
        return 1;
    }
    found_ = IdentityOf(reach(info.destinationPath));
    made_.reset();
    destinationExisted_ = found_.has_value();
    // A run stopped while writing new content leaves it under its temporary name.
    if (replaying_) fm::RemoveItem(reach(partialPath(info.destinationPath)));

    const std::string& op = info.operation;
    int result = 0;
    switch (operation) {
        case FileOperation::Add: result = addFileOperation(info); break;
        case FileOperation::Remove:
        case FileOperation::RemoveLink: result = removeFileOperation(info); break;
        case FileOperation::Overwrite: result = overwriteFileOperation(info); break;
        case FileOperation::BlindOverwrite: result = blindOverwriteFileOperation(info); break;
        case FileOperation::Patch: result = patchFileOperation(info); break;
        case FileOperation::Rename: result = renameFileOperation(info); break;
        case FileOperation::ChangePerm:
        case FileOperation::Ignore: NSLevelledLog(3, "TBD"); break;
        case FileOperation::CreateLink:
            // The link replaces whatever is there in one step (createLinkOperation).
            NSLevelledLog(3, "Dont care if remove operation failed here.");
            result = createLinkOperation(info);
            break;
        case FileOperation::Touch:
            result = touchFileOperation(info);
            touch = false;
            break;
        case FileOperation::Other: break;
    }
    if (result != 0) {
        NSLevelledLog(0, "Failed to perform \"%@\" file Operation", op);
        return result;
    }
    result = touchAndSetAttributes(info, touch);
    // The folders close; what was missing is kept for foundFolderMissing().
    openFolders_.clear();
    return result;
}

int CmdInterface::touchAndSetAttributes(const FileOperationInfo& info, bool touch) {
    CrashPointReached("attributes");
    if (touch) {
        const std::optional<fm::HeldItem> held = holdEntryFile(info.destinationPath);
        if (!held || !fm::SetModificationDateToNow(*held, reach(info.destinationPath))) {
            NSLevelledLog(0, "Failed to perform touch file Operation");
            return 1;
        }
        NSLevelledLog(0, "Successfully performed touch file Operation");
    }
    const bool changesAttributes =
        !IsAbsentValue(info.permission) || !IsAbsentValue(info.userID) || !IsAbsentValue(info.groupID);
    const std::string reached = reach(info.destinationPath);
    if (!changesAttributes || !fm::EntryExists(reached)) return 0;
    std::optional<fm::HeldItem> held = holdEntryFile(info.destinationPath);
    return held ? setAttributeForFile(info, *held) : 1;
}

int CmdInterface::addFileOperation(const FileOperationInfo& info) {
    const std::string source = sourcePath(info);
    const std::optional<std::string> from = reachSource(source);
    if (!from) return 1;
    const std::string& d = info.destinationPath;
    NSLevelledLog(3, kCopyingMessage, source, d);
    const bool folderExists = fm::IsDirectory(reach(Folder(d)));
    if (folderExists && fm::Exists(reach(d))) {
        if (Matches(digestOf(reach(d), d), info.afterPatch)) {
            NSLevelledLog(3, "File to add already exists. Need not add.");
            NSLevelledLog(0, kNoNeedMessage, info.operation);
            return 0;
        }
        NSLevelledLog(3, "File copy operation failed.");
        return 1;
    }
    if (prepareChange(info, FileOperation::Add) != 0) return 1;
    if (!folderExists && !createFolder(info.destinationRoot, Folder(d))) {
        NSLevelledLog(3, "File copy operation failed.");
        return 1;
    }
    if (installFailed(installFile(*from, d, info.afterPatch), d, info.afterPatch, 3, 3)) return 1;
    NSLevelledLog(3, kSuccessMessage, info.operation);
    return 0;
}

int CmdInterface::removeFileOperation(const FileOperationInfo& info) {
    const std::string& d = info.destinationPath;
    const std::string reached = reach(d);
    if (!fm::EntryExists(reached)) {
        NSLevelledLog(1, "File to delete does not exist");
        NSLevelledLog(0, kNoNeedMessage, info.operation);
        return 0;
    }
    NSLevelledLog(3, "Removing File \"%@\".", d);
    // A file entry never takes a folder with it, and never a file that is not the one expected.
    if (fm::IsDirectory(reached) && !fm::IsSymlink(reached)) {
        NSLevelledLog(0, "\"%@\" is a folder, which a file entry does not remove", d);
        NSLevelledLog(3, "File remove operation failed.");
        return 1;
    }
    if (!replaying_ && !IsAbsentValue(info.beforePatch) && !fm::IsSymlink(reached)) {
        auto digest = digestOf(reached, d);
        if (!Matches(digest, info.beforePatch)) {
            NSLevelledLog(0, kChecksumFailMessage, d);
            NSLevelledLog(3, kChecksumDetailMessage, digest, info.beforePatch);
            return 1;
        }
    }
    if (prepareChange(info, ParseFileOperation(info.operation)) != 0 || !fm::RemoveItem(reached)) {
        NSLevelledLog(3, "File remove operation failed.");
        return 1;
    }
    if (!replaying_) cleanupEmptyParentDir(info.destinationRoot, Folder(d), true, true);
    NSLevelledLog(3, kSuccessMessage, info.operation);
    return 0;
}

int CmdInterface::overwriteFileOperation(const FileOperationInfo& info) {
    const std::string source = sourcePath(info);
    const std::optional<std::string> from = reachSource(source);
    if (!from) return 1;
    const std::string& d = info.destinationPath;
    NSLevelledLog(3, "Overwriting file \"%@\" ", d);
    std::optional<std::string> digest;
    if (fm::Exists(reach(d))) {
        digest = digestOf(reach(d), d);
        if (!Matches(digest, info.beforePatch)) {
            if (Matches(digest, info.afterPatch)) {
                NSLevelledLog(0, kNoNeedMessage, info.operation);
                return 0;
            }
            NSLevelledLog(0, kInstalledChecksumFailMessage, d);
            NSLevelledLog(3,
                          "File Checksum \"%@\", preChecksum from manifest \"%@\", postChecksum from manifest \"%@\".",
                          digest, info.beforePatch, info.afterPatch);
            return 1;
        }
    } else {
        NSLevelledLog(3, kMissingDestinationMessage);
    }
    if (prepareChange(info, FileOperation::Overwrite, digest) != 0) return 1;
    if (!fm::IsDirectory(reach(Folder(d))) && !createFolder(info.destinationRoot, Folder(d))) return 1;
    NSLevelledLog(3, kCopyingMessage, source, d);
    // The new content keeps the replaced file's owner and group; its mode is the package's.
    const std::optional<std::string> replaced = fm::Exists(reach(d)) ? std::optional(d) : std::nullopt;
    if (installFailed(installFile(*from, d, info.afterPatch, replaced, Keep::Owner), d, info.afterPatch, 0, 0)) {
        return 1;
    }
    NSLevelledLog(3, kSuccessMessage, info.operation);
    return 0;
}

int CmdInterface::blindOverwriteFileOperation(const FileOperationInfo& info) {
    const std::string source = sourcePath(info);
    const std::optional<std::string> from = reachSource(source);
    if (!from) return 1;
    const std::string& d = info.destinationPath;
    const std::string& r = info.renamePath;
    const bool useRenamePath = !IsAbsentValue(r) && !EqualsIgnoringCase(r, d);
    const bool destinationExists = fm::Exists(reach(d));
    NSLevelledLog(3, "Blind Overwriting file \"%@\" ", d);

    // Everything is decided before anything changes, so an entry that turns out to have nothing
    // to do leaves both files where they are.
    bool removeAlternate = false;
    if (!useRenamePath) {
        if (destinationExists) {
            if (ReplacementOf(*from, d, reach(d), info, digestOf(reach(d), d)) == Replacement::NotNeeded) return 0;
        } else {
            NSLevelledLog(3, kMissingDestinationMessage);
        }
    } else if (fm::Exists(reach(r))) {
        if (ReplacementOf(*from, r, reach(r), info, digestOf(reach(r), r)) == Replacement::NotNeeded) return 0;
        removeAlternate = true;
    } else {
        NSLevelledLog(3, kMissingDestinationMessage);
    }
    const bool changed = destinationExists || removeAlternate;

    if (prepareChange(info, FileOperation::BlindOverwrite) != 0) return 1;
    if (removeAlternate && !fm::RemoveItem(reach(r))) return 1;
    NSLevelledLog(3, kCopyingMessage, source, d);
    if (!fm::IsDirectory(reach(Folder(d))) && !createFolder(info.destinationRoot, Folder(d))) return 1;
    const std::optional<std::string> replaced = destinationExists ? std::optional(d) : std::nullopt;
    if (installFailed(installFile(*from, d, info.afterPatch, replaced, Keep::Owner), d, info.afterPatch, 0, 3)) {
        return 1;
    }
    NSLevelledLog(changed ? 3 : 0, changed ? kSuccessMessage : kNoNeedMessage, info.operation);
    return 0;
}

int CmdInterface::patchFileOperation(const FileOperationInfo& info) {
    const std::string& f = info.destinationPath;
    const std::string patch = sourcePath(info);
    const std::optional<std::string> from = reachSource(patch);
    if (!from) return 1;
    // An unknown format was refused when the entry was read.
    const auto format = delta::ParsePatchFormat(info.patchFormat);
    if (!format) return 1;
    NSLevelledLog(3, "PatchTool : %@", delta::EngineName(*format));
    NSLevelledLog(3, "FileToPatch : %@", f);
    NSLevelledLog(3, "OutPutFile : %@", partialPath(f));
    NSLevelledLog(3, "PatchFile : %@", patch);
    if (!fm::Exists(reach(f))) {
        NSLevelledLog(3, "File to patch is not present");
        return 1;
    }
    auto digest = digestOf(reach(f), f);
    if (!Matches(digest, info.beforePatch)) {
        if (Matches(digest, info.afterPatch)) {
            NSLevelledLog(0, kNoNeedMessage, info.operation);
            return 0;
        }
        NSLevelledLog(0, kChecksumFailMessage, f);
        NSLevelledLog(3, kChecksumDetailMessage, digest, info.beforePatch);
        return 1;
    }
    // The patched file is written beside the file it replaces, under the name a replay removes,
    // so it is journaled first; its digest is taken as it is written, and it takes the old
    // file's place only once it matches.
    if (prepareChange(info, FileOperation::Patch, digest) != 0) return 1;
    // The engine flushes what it writes; the commit renames it.
    platform::TemporaryFile patched =
        platform::TemporaryFile::Made(reach(partialPath(f)), reach(f), platform::TemporaryFile::Sync::None);
    if (!patched.ok()) {
        NSLevelledLog(3, "PatchTool error : %@", delta::Describe(delta::PatchError::OutputUnwritable));
        return 1;
    }
    std::optional<std::string> patchedDigest;
    if (const delta::PatchError error =
            delta::ApplyPatchInto(reach(f), *from, patched.fd(), &patchedDigest, *format, writingNewContent());
        error != delta::PatchError::None) {
        NSLevelledLog(3, "PatchTool error : %@", delta::Describe(error));
        NSLevelledLog(3, "Unable to apply patch.");
        return 1;
    }
    if (!Matches(patchedDigest, info.afterPatch)) {
        NSLevelledLog(3, "CheckSum after patch operation not validated for file %@", f);
        NSLevelledLog(3, "Patched file Checksum \"%@\", checksum from manifest \"%@\".", patchedDigest,
                      info.afterPatch);
        return 1;
    }
    // A patch changes the content only: the file keeps its owner and mode, given on its own
    // descriptor, never by its name, which another user may give to a file of hers meanwhile.
    if (!keepAttributes(patched.fd(), f, Keep::OwnerAndMode)) {
        NSLevelledLog(3, "Fail to copy patched file to \"%@\", fileToPatch.", patched.path());
        return 1;
    }
    CrashPointReached("patch");
    if (!commitNewContent(patched, f)) {
        NSLevelledLog(3, "Fail to copy patched file to \"%@\", fileToPatch.", patched.path());
        return 1;
    }
    NSLevelledLog(3, kSuccessMessage, info.operation);
    return 0;
}

int CmdInterface::renameFileOperation(const FileOperationInfo& info) {
    const std::string& f = info.destinationPath;
    const std::string& t = info.renamePath;
    NSLevelledLog(3, "FileToRename : %@", f);
    NSLevelledLog(3, "TargetFile : %@", t);
    if (!fm::Exists(reach(f))) {
        if (!fm::Exists(reach(t))) {
            NSLevelledLog(3, "File to be renamed does not exist.");
            return 1;
        }
        auto digest = digestOf(reach(t), t);
        if (Matches(digest, info.afterPatch)) {
            NSLevelledLog(0, kNoNeedMessage, info.operation);
            return 0;
        }
        NSLevelledLog(0, kChecksumFailMessage, t);
        NSLevelledLog(3, kChecksumDetailMessage, digest, info.afterPatch);
        return 1;
    }
    auto digest = digestOf(reach(f), f);
    const bool contentFailed = !Matches(digest, info.afterPatch);
    if (contentFailed) {
        // Replaying the undo of a rename that never happened: the file is still at its old name.
        if (replaying_ && fm::Exists(reach(t)) && Matches(digestOf(reach(t), t), info.afterPatch)) {
            NSLevelledLog(0, kNoNeedMessage, info.operation);
            return 0;
        }
        NSLevelledLog(3, kChecksumFailMessage, f);
        NSLevelledLog(3, kChecksumDetailMessage, digest, info.afterPatch);
    }
    if (EqualsIgnoringCase(f, t)) {
        if (contentFailed) return 1;
        NSLevelledLog(0, kNoNeedMessage, info.operation);
        return 0;
    }
    if (contentFailed) return 1;
    if (fm::Exists(reach(t)) && Matches(digestOf(reach(t), t), info.afterPatch)) {
        NSLevelledLog(0, kNoNeedMessage, info.operation);
        return 0;
    }
    if (prepareChange(info, FileOperation::Rename) != 0) return 1;
    if (!fm::EntryExists(reach(t)) && !fm::IsDirectory(reach(Folder(t))) && !createFolder(info.renameRoot, Folder(t))) {
        return 1;
    }
    // One rename replaces the target, so the file is at every moment under one of its names.
    if (!fm::ReplaceItem(reach(f), reach(t))) {
        if (fm::EntryExists(reach(t))) fm::RemoveItem(reach(t));
        if (!fm::MoveItem(reach(f), reach(t))) return 1;
    }
    if (!replaying_) cleanupEmptyParentDir(info.destinationRoot, Folder(f), true, true);
    auto moved = digestOf(reach(t), t);
    if (!Matches(moved, info.afterPatch)) {
        NSLevelledLog(0, kChecksumFailMessage, t);
        NSLevelledLog(3, kChecksumDetailMessage, moved, info.afterPatch);
        return 1;
    }
    NSLevelledLog(3, kSuccessMessage, info.operation);
    return 0;
}

int CmdInterface::createLinkOperation(const FileOperationInfo& info) {
    const std::string& d = info.destinationPath;
    const std::string& l = info.renamePath;
    NSLevelledLog(3, "Create link of : %@", l);
    NSLevelledLog(3, "Create link at : %@", d);
    if (prepareChange(info, FileOperation::CreateLink) != 0) return 1;
    if (!fm::IsDirectory(reach(Folder(d))) && !createFolder(info.destinationRoot, Folder(d))) return 1;
    platform::TemporaryFile partial = platform::TemporaryFile::Named(reach(partialPath(d)), reach(d));
    platform::UniqueFd link = fm::MakeSymlink(partial.path(), l);
    const bool made = link.valid();
    partial.hold(std::move(link));
    if (!made || !partial.commit()) {
        NSLevelledLog(0, "Failed to create the symlink");
        return 1;
    }
    NSLevelledLog(3, "Link created successfully");
    NSLevelledLog(3, kSuccessMessage, info.operation);
    return 0;
}

int CmdInterface::touchFileOperation(const FileOperationInfo& info) {
    const std::string reached = reach(info.destinationPath);
    if (!fm::Exists(reached)) return 1;
    if (prepareChange(info, FileOperation::Touch) != 0) return 1;
    const std::optional<fm::HeldItem> held = holdEntryFile(info.destinationPath);
    if (!held || !fm::SetModificationDateToNow(*held, reached)) return 1;
    NSLevelledLog(3, kSuccessMessage, info.operation);
    return 0;
}

bool CmdInterface::touchFile(const std::string& path) {
    const std::optional<fm::HeldItem> held = fm::HoldItem(path);
    return held && fm::SetModificationDateToNow(*held, path);
}

std::optional<platform::FileManager::HeldItem> CmdInterface::holdEntryFile(const std::string& path) const {
    std::optional<fm::HeldItem> held = fm::HoldItem(reach(path));
    if (!held) return std::nullopt;
    // The file this entry made, or else the one it found when it began.
    const auto expected = made_ ? made_ : found_;
    if (expected && held->identity() != *expected) {
        NSLevelledLog(
            0, "\"%@\" was replaced by another file during the update: its time, owner and mode are left alone", path);
        return std::nullopt;
    }
    return held;
}

namespace {

std::optional<unsigned long> Number(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoul(text);
}

}  // namespace

int CmdInterface::setAttributeForFile(const FileOperationInfo& info,
                                      const platform::FileManager::HeldItem& held) const {
    const fm::ItemAttributes current = fm::AttributesOf(held.status);
    if (current.permissions != 0) NSLevelledLog(0, "Old Permission: %o", static_cast<unsigned>(current.permissions));
    if (current.ownerName) NSLevelledLog(0, "Old UserID: %@", current.ownerName);
    if (current.groupName) NSLevelledLog(0, "Old GroupID: %@", current.groupName);

    if (info.numericOwner) {
        // A journal restores exactly what was there, also owners without an account name.
        auto owner = Number(info.userID);
        auto group = Number(info.groupID);
        const mode_t mode = IsAbsentValue(info.permission) ? current.permissions : ModeFromManifest(info.permission);
        const uid_t uid = owner ? static_cast<uid_t>(*owner) : current.ownerID;
        const gid_t gid = group ? static_cast<gid_t>(*group) : current.groupID;
        if (uid == current.ownerID && gid == current.groupID && mode == current.permissions) return 0;
        if (givesAway(info, current, uid != current.ownerID || gid != current.groupID)) return 1;
        fm::SetOwnerAndMode(held, uid, gid, mode);
        return 0;
    }

    bool changed = false;
    mode_t mode = current.permissions;
    if (auto permission = Present(info.permission)) {
        if (mode_t requested = ModeFromManifest(*permission)) {
            mode = requested;
            changed = true;
        }
    }
    std::optional<std::string> owner = current.ownerName;
    if (auto user = Present(info.userID)) {
        owner = user;
        changed = true;
    }
    std::optional<std::string> group = current.groupName;
    auto requestedGroup = Present(info.groupID);
    if (requestedGroup) group = requestedGroup;
    if (!requestedGroup && !changed) return 0;
    // Already so, as a package that names every file's owner and mode mostly finds them.
    if (owner == current.ownerName && group == current.groupName && mode == current.permissions) return 0;
    if (givesAway(info, current, owner != current.ownerName || group != current.groupName)) return 1;
    // A file the entry created goes away on undo; only one that was there keeps old attributes.
    if (_writeUndo && destinationExisted_ && !_rollBackHandler->attributesWillChange(info.destinationPath)) return 1;
    setAttribute(held, mode, owner, group);
    return 0;
}

bool CmdInterface::givesAway(const FileOperationInfo& info, const platform::FileManager::ItemAttributes& current,
                             bool ownerChanges) const {
    // A user's file that this run did not make keeps its user: its content is hers to change, so
    // it never becomes root's or another account's (and so never set-id for them).
    if (made_ || current.ownerID == 0 || !ownerChanges) return false;
    NSLevelledLog(0, "\"%@\" belongs to %@ and was not made by this update: its owner and group are left alone",
                  info.destinationPath, current.ownerName.value_or(std::to_string(current.ownerID)));
    return true;
}

bool CmdInterface::setAttribute(const platform::FileManager::HeldItem& held, mode_t perms,
                                const std::optional<std::string>& userName,
                                const std::optional<std::string>& groupName) {
    // Owner and group first: changing them clears the set-id bits, which the mode then sets.
    const std::optional<uid_t> uid = userName ? fm::UserIdNamed(*userName) : std::nullopt;
    const std::optional<gid_t> gid = groupName ? fm::GroupIdNamed(*groupName) : std::nullopt;
    return fm::SetOwnerAndMode(held, uid.value_or(held.status.st_uid), gid.value_or(held.status.st_gid),
                               perms != 0 ? perms : held.status.st_mode & 07777);
}

int CmdInterface::performDirectoryUpdationWithInfo(const DirectoryOperationInfo& info) {
    const DirectoryOperation operation = ParseDirectoryOperation(info.operation);
    forgetFolders();
    if (const auto opened = openFolderOf(info.root, info.directoryBase);
        opened == platform::ConfinedFolder::Status::Refused || opened == platform::ConfinedFolder::Status::Failed) {
        NSLevelledLog(0, "Failed to perform \"%@\" directory Operation", info.operation);
        return 1;
    }
    if (_writeUndo && !_rollBackHandler->addUndoDirectoryCommand(info, operation)) {
        NSLevelledLog(0, "Failed to perform \"%@\" directory Operation", info.operation);
        return 1;
    }
    int result = 0;
    if (operation == DirectoryOperation::Add) {
        result = addDirectoryOperation(info);
    } else if (operation == DirectoryOperation::Remove) {
        result = removeDirectoryOperation(info);
    }
    if (result != 0) {
        NSLevelledLog(0, "Failed to perform \"%@\" directory Operation", info.operation);
        return result;
    }
    NSLevelledLog(0, "Successfully performed \"%@\" directory Operation", info.operation);
    return 0;
}

int CmdInterface::addDirectoryOperation(const DirectoryOperationInfo& info) {
    // The entry's own inverse covers the folder itself; its missing parents are journaled here.
    return createFolder(info.root, info.directoryBase) ? 0 : 1;
}

int CmdInterface::removeDirectoryOperation(const DirectoryOperationInfo& info) {
    const std::string& b = info.directoryBase;
    const std::string reached = reach(b);
    NSLevelledLog(3, "Remove Directory \"%@\".", b);
    if (!fm::EntryExists(reached)) {
        NSLevelledLog(1, "Minor Error. Directory \"%@\" to be deleted does not exist", b);
        return 0;
    }
    if (!fm::IsDirectory(reached)) NSLevelledLog(1, "Minor Error. Directory base is actually pointing to a file.");
    auto contents = fm::DirectoryContents(reached);
    if (contents && !contents->empty()) {
        NSLevelledLog(3, "Directory \"%@\" is not empty.", LastComponent(b));
        return 0;
    }
    NSLevelledLog(3, "Removing Directory \"%@\".", LastComponent(b));
    if (!fm::RemoveItem(reached)) {
        NSLevelledLog(0, "Directory remove operation failed.");
        return 1;
    }
    if (!replaying_) cleanupEmptyParentDir(info.root, Folder(b), true, true);
    return 0;
}

namespace {

constexpr std::array<std::string_view, 7> kTopFolders = {"/",        "/Applications", "/Library",  "/Users",
                                                         "/Volumes", "/System",       "/Developer"};

bool IsTopFolder(const std::string& path) {
    if (path.empty()) return true;
    for (auto top : kTopFolders) {
        if (EqualsIgnoringCase(path, top)) return true;
    }
    return false;
}

// A folder whose name has an extension other than ".lproj" is a bundle (an application,
// a plug-in, a framework).
bool IsBundleFolder(const std::string& path) {
    const std::string name = LastComponent(path);
    const size_t dot = name.find('.');
    return dot != std::string::npos && !EqualsIgnoringCase(name.substr(dot + 1), "lproj");
}

// How many folders, from `start` upwards, the cleanup may remove.
int CleanupBudget(const std::string& start, bool onlyDirsInBundle) {
    int budget = 0;
    for (std::string folder = start;; folder = Folder(folder)) {
        if (onlyDirsInBundle && IsBundleFolder(folder)) return budget + 1;
        if (IsTopFolder(folder)) return onlyDirsInBundle ? 0 : budget;
        ++budget;
    }
}

}  // namespace

bool CmdInterface::cleanupEmptyParentDir(const std::string& root, const std::string& dir, bool removeDS_Store,
                                         bool onlyDirsInBundle) {
    const std::string base = root.empty() ? "/" : root;
    std::string folder = Trimmed(dir);
    for (int budget = CleanupBudget(folder, onlyDirsInBundle); budget > 0; --budget, folder = Folder(folder)) {
        // Each folder and the one holding it are reached from the entry's root without following
        // links and held, so a folder swapped for a link meanwhile takes nothing outside with it.
        const auto opened = platform::ConfinedFolder::Open(base, folder);
        const auto parent = platform::ConfinedFolder::Open(base, Folder(folder));
        if (!opened.isOpen() || !parent.isOpen()) break;
        auto contents = fm::DirectoryContents(opened.self());
        if (!contents) break;
        if (contents->size() == 1 && removeDS_Store && contents->front() == ".DS_Store") {
            NSLevelledLog(3, "Removing .DS_Store file at %@", folder);
            if (!opened.removeEntry(".DS_Store")) break;
        } else if (!contents->empty()) {
            break;
        }
        CrashPointReached("cleanup");
        NSLevelledLog(3, "Also removing empty Directory \"%@\".", LastComponent(folder));
        if (!parent.removeEmptyFolder(LastComponent(folder))) {
            NSLevelledLog(3, "Minor Error - Failed to remove directory");
            break;
        }
    }
    return true;
}
