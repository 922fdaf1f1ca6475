// The file and directory operations of one manifest walk.
//
// Each operation checks the installed file's MD5 against the entry's checksums before it
// changes anything: an entry already applied is recognised and skipped, a file that is not the
// expected one is never replaced (BLINDOVERWRITE may still replace it when the file versions
// allow it). New content is written beside its destination under a temporary name, flushed,
// checked against AfterPatch and only then renamed over the destination, so every file is at
// every moment either wholly old or wholly new, and a check that fails leaves the old file.
//
// With a backup folder, each operation, right before its first change, has the files it will
// replace backed up and the entries that undo it written to the journal (RollBackHandler,
// write-ahead); folders it creates are journaled before they are made. Without one nothing is
// journaled; the rollback replay also leaves empty folders alone (the journal names the ones
// to remove) and applies the journal's numeric owners and modes. Operations answer 0 on
// success, also when nothing had to be done, and 1 on failure, after logging why.
//
// An update writes as root in trees that other users may be able to change. The folders an
// entry works in are opened beneath the entry's root folder without following links and held
// open for the entry (ConfinedFolder); every access to the entry's files goes through them, so
// a folder on the way that is swapped for a link, before or during the entry, cannot carry a
// write elsewhere. The entry's own file is never written through: a link there is the link.
//
// New content is on disk before it takes its name, but a forward walk syncs each folder that
// took new copies once for all of them, at the latest in syncChangedFolders(), instead of once
// per file: until then a power cut may lose a new name, which leaves the old file, and the
// journal undoes that change or finds it not made. The walk is not done before that sync.
#pragma once

#include <sys/types.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "patcher/manifest/FileOperationInfo.h"
#include "platform/foundation/ConfinedFolder.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/TemporaryFile.h"
#include "platform/foundation/UniqueFd.h"

class RollBackHandler;

class CmdInterface {
public:
    // init:withResDir:withBackupDir:
    CmdInterface(std::string payloadDir, std::string resourceDir, std::optional<std::string> backupDir);
    ~CmdInterface();
    CmdInterface(const CmdInterface&) = delete;
    CmdInterface& operator=(const CmdInterface&) = delete;

    // The dispatcher for file entries: backup, the operation, the touch, owner and mode.
    int performFileUpdationWithInfo(const FileOperationInfo& info);

    int addFileOperation(const FileOperationInfo& info);
    int removeFileOperation(const FileOperationInfo& info);
    int overwriteFileOperation(const FileOperationInfo& info);
    int blindOverwriteFileOperation(const FileOperationInfo& info);
    int patchFileOperation(const FileOperationInfo& info);
    int renameFileOperation(const FileOperationInfo& info);
    int createLinkOperation(const FileOperationInfo& info);
    int touchFileOperation(const FileOperationInfo& info);

    // Directory entries; the inverse is journaled before the operation, whatever its outcome.
    int performDirectoryUpdationWithInfo(const DirectoryOperationInfo& info);
    int addDirectoryOperation(const DirectoryOperationInfo& info);
    int removeDirectoryOperation(const DirectoryOperationInfo& info);

    void setWriteUndo(bool flag) { _writeUndo = flag && _rollBackHandler; }
    // Marks this walk as the replay of a rollback journal.
    void setRollbackReplay(bool flag) { replaying_ = flag; }
    // Whether the last file entry found a folder of its paths missing when it opened them.
    bool foundFolderMissing() const { return !missingFolders_.empty(); }
    // Told the bytes each piece of an entry's long steps (digests, copies, patched content) reads
    // or writes, as they go: what a progress display follows. Answering false stops the step,
    // which fails its entry (a partial file goes, the journal undoes what the entry changed).
    void setWorkSink(std::function<bool(std::uint64_t bytes)> sink) { workSink_ = std::move(sink); }

    // Syncs every folder that took new copies without a sync of its own; false when one could
    // not be synced. The destructor does it too, without an answer.
    bool syncChangedFolders();

    // The temporary name beside `path` under which its new content is written.
    static std::string partialPath(const std::string& path);

    // Removes the empty folders an operation left behind, from `dir` upwards: inside a bundle
    // up to and including the bundle folder (".lproj" folders do not count as bundles), and
    // never one of the top folders of the machine, `root` (the entry's root) or a folder above
    // it. Every folder is reached from `root` without following links. Always true.
    static bool cleanupEmptyParentDir(const std::string& root, const std::string& dir, bool removeDS_Store,
                                      bool onlyDirsInBundle);
    // Sets the modification time of an existing path to now.
    static bool touchFile(const std::string& path);
    // Applies the entry's owner, group and mode to its destination, `held` (numeric ones when
    // the entry comes from a rollback journal). 1 when it must not: the entry would give a file
    // a user owns, which it did not make, another owner or group.
    int setAttributeForFile(const FileOperationInfo& info, const platform::FileManager::HeldItem& held) const;
    // Whether giving the file with `current` attributes another owner or group would hand a
    // user's file that this run did not make to another account (logged).
    bool givesAway(const FileOperationInfo& info, const platform::FileManager::ItemAttributes& current,
                   bool ownerChanges) const;
    // Applies an owner and a group account name and a mode (0: leave it) on the held entry, the
    // mode last so that set-id bits survive the change of owner.
    static bool setAttribute(const platform::FileManager::HeldItem& held, mode_t perms,
                             const std::optional<std::string>& userName, const std::optional<std::string>& groupName);

private:
    enum class Install { Done, CopyFailed, ChecksumFailed, ReplaceFailed };
    // What new content takes over from the file it replaces.
    enum class Keep { Owner, OwnerAndMode };
    struct Installed {
        Install result;
        std::optional<std::string> digest;  // of the new content, when it was checked
    };

    std::string sourcePath(const FileOperationInfo& info) const;
    // The path by which the entry reaches `source` inside the payload folder: its folder is
    // opened from the payload folder without following links (the payload's own links are
    // members, not ways); none, after logging why, when a link is on the way.
    std::optional<std::string> reachSource(const std::string& source);
    int touchAndSetAttributes(const FileOperationInfo& info, bool touch);
    // Backs up and journals right before the entry's first change; 0 when it may go ahead.
    // `digestNow`: the destination's MD5, when the entry has just taken it.
    int prepareChange(const FileOperationInfo& info, FileOperation operation,
                      const std::optional<std::string>& digestNow = std::nullopt);
    // Opens the folder of `path` beneath `root` for the current entry (see ConfinedFolder);
    // logs at level 0 when a link, a file or ".." is on the way (Refused) or it cannot be
    // opened. A folder that does not exist yet (Missing) is left to createFolder.
    platform::ConfinedFolder::Status openFolderOf(const std::string& root, const std::string& path);
    // Creates `folder` beneath `root` and every missing folder on the way, each journaled
    // first, and opens it for the current entry.
    bool createFolder(const std::string& root, const std::string& folder);
    // The path by which the system reaches `path`: through its open folder when the entry has
    // opened it; a place that never exists when its folder was missing then and the entry has
    // not made it since; else `path` itself.
    std::string reach(const std::string& path) const;
    // Forgets the folders of the last entry, before the next one opens its own.
    void forgetFolders();
    // Puts a copy of `source` in place of `destination` once its MD5 is `afterPatch`; with
    // `keepAttributesOf`, the new file takes that file's owner and group, and with
    // Keep::OwnerAndMode its mode too (else it keeps the source's).
    Installed installFile(const std::string& source, const std::string& destination, const std::string& afterPatch,
                          const std::optional<std::string>& keepAttributesOf = std::nullopt,
                          Keep keep = Keep::OwnerAndMode);
    // Told the bytes of new content written so far: passes the "copy" crash point for each MiB,
    // tells the work sink and says whether to go on.
    std::function<bool(std::uint64_t)> writingNewContent();
    // The MD5 of the file at `reached`, read with the work sink told of it.
    std::optional<std::string> digestOf(const std::string& reached,
                                        const std::optional<std::string>& shown = std::nullopt) const;
    // Puts finished, flushed new content in its destination's place: renamed, and its folder
    // synced at once on a replay, else with the walk's other folders (deferFolderSync).
    bool commitNewContent(platform::TemporaryFile& partial, const std::string& destination);
    // Gives the file open at `fd` the owner and group of `of`, and with Keep::OwnerAndMode its mode.
    bool keepAttributes(int fd, const std::string& of, Keep keep) const;
    // The entry's file at `path` held open for its time, owner and mode: the very file the entry
    // made, or else found when it began; none (logged) when another took its name meanwhile.
    std::optional<platform::FileManager::HeldItem> holdEntryFile(const std::string& path) const;
    // Logs why new content did not take its destination's place, at the entry's levels; false
    // when it did.
    static bool installFailed(const Installed& installed, const std::string& destination, const std::string& afterPatch,
                              int checksumLevel, int copyLevel);

    std::optional<std::string> _backupDir;
    std::string _payloadDir;
    std::string _resourceDir;
    std::unique_ptr<RollBackHandler> _rollBackHandler;
    bool _writeUndo = false;
    bool replaying_ = false;
    bool destinationExisted_ = false;  // of the file entry being performed, before it ran
    // Of the entry being performed: the file at its destination when it began, and the new file
    // it put there (device, inode).
    std::optional<std::pair<dev_t, ino_t>> found_;
    std::optional<std::pair<dev_t, ino_t>> made_;
    std::function<bool(std::uint64_t)> workSink_;
    std::vector<platform::ConfinedFolder> openFolders_;  // of the entry being performed
    std::vector<std::string> missingFolders_;            // of the entry, found missing when opened
    // Leaves the sync of the folder at `reached` (a new name in it) to syncChangedFolders();
    // false when it cannot, and the caller syncs it now.
    bool deferFolderSync(const std::string& reached);
    // Held open, by the folder's device and inode, until they are synced.
    std::map<std::pair<dev_t, ino_t>, platform::UniqueFd> unsyncedFolders_;
};
