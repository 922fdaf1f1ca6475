/*
 * Keeps each update run's backups in its own folder under one root, and guards that root with an
 * exclusive flock on a lock file inside it. A caller takes lock() first. recoverUnfinishedRuns
 * then replays, in sorted name order, each private "Run-" folder through a ProcessManifest
 * rollback and retires it with finishRun, while ".finished-" leftovers from an interrupted removal
 * are simply deleted. createRunFolder makes the new run's folder, and finishRun retires it once
 * the run is over. lockedByAnotherRun and pendingRuns take no lock and change nothing: they read
 * /proc and count what each journal still has to undo.
 */
#include "patcher/manifest/RunJournalFolders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "patcher/core/LoggerUtility.h"
#include "patcher/manifest/ProcessManifest.h"
#include "patcher/manifest/RollBackHandler.h"
#include "patcher/manifest/RollBackJournalFile.h"
#include "patcher/system/TrustedFolder.h"
#include "platform/foundation/FileManager.h"

namespace fm = platform::FileManager;

namespace {

// Name prefix of a live run's folder; createRunFolder appends "<pid>-<seconds>", so pid 4120 gives
// "Run-4120-<seconds>".
constexpr std::string_view kRunPrefix = "Run-";
// A folder gets this prefix when finishRun renames it before removal; it can never match
// kRunPrefix, so recovery deletes such a folder rather than replaying it.
constexpr std::string_view kFinishedPrefix = ".finished-";

// A plain join with one '/'; no normalisation is done.
std::string Join(const std::string& folder, std::string_view name) {
    return folder + "/" + std::string(name);
}

// Whether process `pid` has the file `file` open.
bool HasOpen(const std::string& pid, const struct stat& file) {
    // If the process is gone or its fd folder cannot be read, ec is set and the loop runs zero
    // times, which reads as "not open".
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + pid + "/fd", ec)) {
        struct stat st {};
        // stat follows each /proc fd link to the file itself; device and inode must both match, so
        // a file on another volume with the same inode number is not taken for this one.
        if (::stat(fd.path().c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino) return true;
    }
    return false;
}

// The holders of whole-file locks ("FLOCK") on inode `inode`, as the kernel lists them: "1: FLOCK
// ADVISORY WRITE <pid> <major>:<minor>:<inode> 0 EOF" (a waiting request has "->" after the number).
std::vector<std::string> FlockHolders(ino_t inode) {
    std::vector<std::string> holders;
    // Each line is one lock or waiting request; an unreadable file yields no holders.
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, pid, device;
        // On a waiting request the second token is "->", so it fails the "FLOCK" test and is
        // skipped; POSIX and other lock kinds are skipped too.
        if (!(fields >> number >> kind >> advisory >> access >> pid >> device) || kind != "FLOCK") continue;
        const std::size_t colon = device.rfind(':');
        // Only the inode after the last colon is compared, so "08:02:131075" matches inode 131075;
        // the device is checked afterwards through HasOpen.
        if (colon != std::string::npos && device.substr(colon + 1) == std::to_string(inode)) holders.push_back(pid);
    }
    return holders;
}

// Counts the records a replay would still undo: file records not yet marked undone, plus every
// directory record. A run with no journal gives 0; a journal that exists but cannot be opened
// gives nullopt.
std::optional<std::size_t> ChangesToUndo(const std::string& journal) {
    if (!fm::EntryExists(journal)) return 0;
    const RollBackJournalReader reader(journal);
    if (!reader.isOpen()) return std::nullopt;
    std::size_t changes = 0;
    for (std::size_t i = 0; i < reader.records().size(); ++i) {
        const RollBackJournalReader::Kind kind = reader.records()[i].kind;
        if ((kind == RollBackJournalReader::Kind::File && !reader.isUndone(i)) ||
            kind == RollBackJournalReader::Kind::Directory) {
            ++changes;
        }
    }
    return changes;
}

}  // namespace

RunJournalFolders::RunJournalFolders(std::string root) : root_(std::move(root)) {}

RunJournalFolders::~RunJournalFolders() = default;

RunJournalFolders::Lock RunJournalFolders::lock() {
    // A second call while the descriptor is held returns Taken without reopening anything.
    if (lockFd_) return Lock::Taken;
    // The root is made, or checked, as a 0700 folder before anything is created inside it; if that
    // fails, nothing further is touched.
    if (!MakeTrustedFolder(root_, 0700)) {
        NSLevelledLog(0, "The run folder %@ cannot be made private to the patcher; nothing is changed", root_);
        return Lock::Failed;
    }
    const std::string lockFile = Join(root_, "Mendor.lock");
    // O_NOFOLLOW refuses a symlink placed at the lock path, O_CREAT with 0600 makes the file on
    // first use, and O_CLOEXEC keeps the descriptor, and with it the lock, out of programs this
    // process executes.
    platform::UniqueFd fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        NSLevelledLog(0, "The lock file %@ cannot be opened; nothing is changed", lockFile);
        return Lock::Failed;
    }
    // LOCK_NB makes a held lock fail at once with Busy instead of waiting; fd is then closed on
    // return without affecting the other holder.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        NSLevelledLog(0, "Another update is running (it holds %@); try again once it has finished", lockFile);
        return Lock::Busy;
    }
    // The lock lasts exactly as long as lockFd_: unlock() or destruction closes it, and the kernel
    // drops the flock.
    lockFd_ = std::move(fd);
    return Lock::Taken;
}

bool RunJournalFolders::recoverUnfinishedRuns(const std::string& resourceDir) {
    // Without the lock, another patcher could be writing the folders being replayed, so nothing is
    // done.
    if (!lockFd_) return false;
    auto names = fm::DirectoryContents(root_);
    if (!names) return false;
    // Sorting gives a fixed order: ".finished-" entries come before "Run-" ones, and runs are
    // ordered by the pid text, not by time.
    std::ranges::sort(*names);
    bool recovered = true;
    for (const std::string& name : *names) {
        const std::string folder = Join(root_, name);
        if (name.starts_with(kFinishedPrefix)) {
            // Leftover of a finishRun cut short after its rename; that run was already complete,
            // so it is only removed, and a failed removal is met again at the next start.
            fm::RemoveItem(folder);
            continue;
        }
        // Other entries, and run folders that others could write to, are left untouched.
        if (!name.starts_with(kRunPrefix) || !IsTrustedFolder(folder)) continue;
        NSLevelledLog(0, "Recovering the update run that did not finish: %@", folder);
        // The run folder is passed in two positions and the other paths are empty; this object
        // serves only to call performRollback.
        ProcessManifest replay("", folder, "", resourceDir, folder);
        if (replay.performRollback() != kUpdateResultSuccessful) {
            // A failed replay keeps the folder for a later attempt; the loop still goes on to the
            // remaining runs, and the overall result becomes false.
            reportKeptRun(folder);
            recovered = false;
            continue;
        }
        NSLevelledLog(0, "Recovered: the application is as it was before that run");
        // The result is not checked: a folder left behind is met again at the next start.
        finishRun(folder);
    }
    return recovered;
}

bool RunJournalFolders::lockedByAnotherRun() const {
    struct stat lockFile {};
    // lstat first rejects a symlink or non-regular entry at the lock path; the stat after it
    // supplies the device and inode that holders are matched against.
    const std::string path = Join(root_, "Mendor.lock");
    // Found by name, then proven by the holder having this very file open: a lock on another file
    // system's inode of the same number is not ours.
    if (::lstat(path.c_str(), &lockFile) != 0 || !S_ISREG(lockFile.st_mode) || ::stat(path.c_str(), &lockFile) != 0)
        return false;
    // Our own pid is skipped, so a process holding the lock itself gets false.
    const std::string self = std::to_string(::getpid());
    for (const std::string& pid : FlockHolders(lockFile.st_ino)) {
        if (pid != self && HasOpen(pid, lockFile)) return true;
    }
    // A missing lock file, no other holder, or an unreadable /proc all read as "not locked".
    return false;
}

std::vector<RunJournalFolders::PendingRun> RunJournalFolders::pendingRuns() const {
    std::vector<PendingRun> runs;
    // A missing root, or one that others could write to, reports no runs rather than trusting its
    // contents.
    if (!IsTrustedFolder(root_)) return runs;
    // An unreadable listing counts as empty.
    auto names = fm::DirectoryContents(root_).value_or(std::vector<std::string>{});
    std::ranges::sort(names);
    for (const std::string& name : names) {
        const std::string folder = Join(root_, name);
        // The ones recoverUnfinishedRuns would replay.
        if (!name.starts_with(kRunPrefix) || !IsTrustedFolder(folder)) continue;
        // Each entry pairs the folder with ChangesToUndo of its journal: 0 when the run has no
        // journal, nullopt when it cannot be read.
        runs.push_back({folder, ChangesToUndo(Join(folder, kRollBackFileName))});
    }
    return runs;
}

void RunJournalFolders::reportKeptRun(const std::string& runFolder) {
    NSLevelledLog(0, "The run in %@ could not be undone; its folder is kept for another attempt", runFolder);
    NSLevelledLog(0,
                  "To finish undoing it: clear what stopped the changes listed above (make room or make the "
                  "volume writable, move aside what another program put in their way), then run Mendor "
                  "with -RecoverOnly; it undoes only what is left. Do not delete the folder: it holds the "
                  "only copies of the replaced files.");
}

std::optional<std::string> RunJournalFolders::createRunFolder() {
    // Pid plus seconds makes a name unique per process per second; a second call from the same
    // process within one second collides, and mkdir fails.
    const std::string folder = Join(root_, std::string(kRunPrefix) + std::to_string(::getpid()) + "-" +
                                               std::to_string(static_cast<long long>(::time(nullptr))));
    // mkdir with 0700 fails if the name already exists. The new folder is then checked to be
    // private, and the root is synced so the new entry survives a power cut before the journal is
    // written into it.
    if (::mkdir(folder.c_str(), 0700) != 0 || !IsTrustedFolder(folder) || !fm::SyncDirectory(root_)) {
        NSLevelledLog(0, "Failed to create directory: %@", folder);
        return std::nullopt;
    }
    return folder;
}

bool RunJournalFolders::finishRun(const std::string& runFolder) {
    const std::filesystem::path path(runFolder);
    const std::string finished =
        Join(path.parent_path().string(), std::string(kFinishedPrefix) + path.filename().string());
    // rename is a single step: after it no "Run-" folder exists, so a stop during the slower
    // removal leaves only a ".finished-" folder, which recovery deletes. If rename fails, the
    // folder keeps its "Run-" name and is replayed at the next start.
    if (::rename(runFolder.c_str(), finished.c_str()) != 0) return false;
    // Syncing the parent makes the rename durable before the contents start disappearing.
    fm::SyncDirectory(path.parent_path().string());
    // The result reports whether the removal succeeded.
    return fm::RemoveItem(finished);
}
