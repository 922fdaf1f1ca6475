// Where the backups and the rollback journal of each update run live, and what happens to a run
// that never finished.
//
// A run's folder sits on persistent storage, so a reboot does not take the only copy of what
// the run replaced: "/Library/Application Support/Zelvan/Mendor/Run-<pid>-<time>", root-owned
// and closed to others (0700), like the folder that holds them. A run's folder exists exactly
// while the application may be half updated: it is removed once the run has updated the
// application or rolled it back. One found at start-up therefore belongs to a run that was
// stopped (killed, crashed, a power cut) and is replayed, newest change first, before anything
// else happens; a folder that cannot be replayed is kept and reported, never deleted.
//
// The lock file "Mendor.lock" in the same folder (an exclusive flock held for the whole run,
// released by the system when the process ends in any way) keeps two patchers from running
// at once, and tells a run's folder from the folder of a run still going.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/UniqueFd.h"

inline constexpr const char* kRunJournalsFolder = "/Library/Application Support/Zelvan/Mendor";

class RunJournalFolders {
public:
    explicit RunJournalFolders(std::string root = kRunJournalsFolder);
    ~RunJournalFolders();
    RunJournalFolders(const RunJournalFolders&) = delete;
    RunJournalFolders& operator=(const RunJournalFolders&) = delete;

    enum class Lock { Taken, Busy, Failed };
    // Makes the folder if needed (refusing one that others could write to) and takes the lock.
    Lock lock();
    // Lets the lock go: the run has changed all it will.
    void unlock() { lockFd_.reset(); }

    // Replays the journal of every run that did not finish and removes its folder. False when
    // one could not be replayed (its folder is kept). Needs the lock.
    bool recoverUnfinishedRuns(const std::string& resourceDir);

    // What a check learns without taking the lock, making or removing anything (it reads the
    // folder's list, the journals of unfinished runs and the system's list of file locks):
    // whether another patcher holds the lock now,
    bool lockedByAnotherRun() const;
    // and the unfinished runs the next start would recover, each with the number of changes
    // its replay would undo (none when its journal cannot be read: that run would be kept).
    struct PendingRun {
        std::string folder;
        std::optional<std::size_t> changes;
    };
    std::vector<PendingRun> pendingRuns() const;

    // A new, empty folder for this run's backups and journal; none when it cannot be made.
    std::optional<std::string> createRunFolder();
    // The run is over and the application whole: its folder goes, first renamed out of the way
    // in one step, so a stop while it is being removed never looks like an unfinished run.
    static bool finishRun(const std::string& runFolder);
    // Says (level 0) that the run in the folder could not be undone and its folder is kept for
    // the next start.
    static void reportKeptRun(const std::string& runFolder);

    const std::string& root() const { return root_; }

private:
    std::string root_;
    platform::UniqueFd lockFd_;
};
