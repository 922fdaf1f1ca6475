/*
 * Checks that RunJournalFolders guards a root folder with a lock owned by one process, keeps the
 * root and each run folder at mode 0700, and removes a run folder once the run finishes. It also
 * checks that the next start replays the rollback journal CmdInterface left in an unfinished run
 * folder, and that a read-only check reports pending runs and other lock holders. The expected
 * order is lock, then createRunFolder, then changes through CmdInterface, then finishRun or
 * recovery on a later start. Forked children act as a second patcher, because the lock is held per
 * process.
 */
#include "patcher/manifest/RunJournalFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>

#include "ManifestFixture.h"
#include "StderrCapture.h"
#include "patcher/manifest/CmdInterface.h"

namespace fs = std::filesystem;
using namespace manifest_test;

namespace {

TEST(RunJournalFolders, OnePatcherAtATimeAndFoldersPrivateToIt) {
    TempDir tmp;
    // Neither level of this path exists yet, so lock has to create both, and the last one must end
    // up at 0700.
    const std::string root = tmp / "Zelvan/Mendor";
    RunJournalFolders first(root);
    ASSERT_EQ(first.lock(), RunJournalFolders::Lock::Taken);
    struct stat st {};
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The lock belongs to the process: a second patcher is turned away until the first ends.
    const pid_t child = fork();
    // The child is a separate process, so its own RunJournalFolders on the same root must get
    // Busy. It reports through its exit code, 0 for Busy, because a gtest assertion in a forked
    // child never reaches the parent.
    if (child == 0) {
        RunJournalFolders second(root);
        _exit(second.lock() == RunJournalFolders::Lock::Busy ? 0 : 1);
    }
    int status = 0;
    // The parent waits for the child here, so the child's attempt happens while this process still
    // holds the lock.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto run = first.createRunFolder();
    ASSERT_TRUE(run);
    ASSERT_EQ(::stat(run->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(RunJournalFolders::finishRun(*run));
    // After finishRun the root may still hold the lock file, named after the root's last component
    // plus ".lock", but nothing else; the run folder itself is gone.
    EXPECT_TRUE(fs::is_empty(root) || fs::directory_iterator(root)->path().filename() == "Mendor.lock");
}

TEST(RunJournalFolders, AFolderOthersCouldWriteToIsMadePrivateFirst) {
    TempDir tmp;
    const std::string root = tmp / "Mendor";
    fs::create_directories(root);
    ::chmod(root.c_str(), 0777);
    // Captures stderr while the lock widens nothing and tightens the folder's mode.
    testsupport::StderrCapture log;
    RunJournalFolders folders(root);
    // Ours, so it is closed to others before anything is kept in it.
    EXPECT_EQ(folders.lock(), RunJournalFolders::Lock::Taken);
    struct stat st {};
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A run stopped after its first changes: the next start undoes them, and a run whose journal
// cannot be replayed is kept for another attempt.
TEST(RunJournalFolders, UnfinishedRunsAreUndoneAndOnesThatCannotBeAreKept) {
    TempDir tmp;
    const std::string root = tmp / "Mendor";
    const std::string app = tmp / "App";
    WriteFile(app + "/kept.txt", "old\n");
    WriteFile(tmp / "payload/new.txt", "new\n");
    const auto before = TreeFingerprint(app);

    RunJournalFolders folders(root);
    ASSERT_EQ(folders.lock(), RunJournalFolders::Lock::Taken);
    auto run = folders.createRunFolder();
    ASSERT_TRUE(run);
    {
        // Journals each change into the run folder. The enclosing block ends cmd before recovery,
        // as a stopped patcher would leave things.
        CmdInterface cmd(tmp / "payload", "/usr/bin", *run);
        FileOperationInfo add;
        add.operation = "ADD";
        add.objectName = "new.txt";
        // The Sub/Folder parents do not exist yet. The fingerprint compared at the end covers the
        // whole app tree, so undoing the add must leave no trace of them.
        add.destinationPath = app + "/Sub/Folder/new.txt";
        add.afterPatch = Md5Of("new\n");
        ASSERT_EQ(cmd.performFileUpdationWithInfo(add), 0);
        FileOperationInfo remove;
        remove.operation = "REMOVE";
        remove.destinationPath = app + "/kept.txt";
        ASSERT_EQ(cmd.performFileUpdationWithInfo(remove), 0);
    }
    // A second, hand-made run folder whose journal cannot be read; recovery has to fail on it and
    // keep it.
    const std::string broken = root + "/Run-1-1";
    fs::create_directories(broken);
    ::chmod(broken.c_str(), 0700);
    WriteFile(broken + "/RollBack.journal", "\x01 not a journal");

    testsupport::StderrCapture log;
    // Returns false because one run could not be undone, even though the other run was rolled
    // back.
    EXPECT_FALSE(folders.recoverUnfinishedRuns("/usr/bin"));
    EXPECT_EQ(FingerprintDifferences(TreeFingerprint(app), before), "");
    EXPECT_FALSE(fs::exists(*run));
    EXPECT_TRUE(fs::exists(broken + "/RollBack.journal"));
    EXPECT_NE(log.text().find("could not be undone; its folder is kept"), std::string::npos);
}

}  // namespace

// What a check learns: the runs a start would recover and whether another patcher runs, with
// nothing made, locked or removed on the way.
TEST(RunJournalFolders, ACheckSeesUnfinishedRunsAndTheLockWithoutTouchingThem) {
    TempDir tmp;
    const std::string root = tmp / "Mendor";
    const std::string app = tmp / "App";
    WriteFile(app + "/kept.txt", "old\n");
    // Holds the run folder's path after folders is gone, so it can be compared with what
    // pendingRuns reports.
    std::string run;
    {
        RunJournalFolders folders(root);
        ASSERT_EQ(folders.lock(), RunJournalFolders::Lock::Taken);
        run = folders.createRunFolder().value_or("");
        CmdInterface cmd(tmp / "payload", "/usr/bin", run);
        FileOperationInfo remove;
        remove.operation = "REMOVE";
        remove.destinationPath = app + "/kept.txt";
        ASSERT_EQ(cmd.performFileUpdationWithInfo(remove), 0);
    }
    const std::string broken = root + "/Run-1-1";
    fs::create_directories(broken);
    ::chmod(broken.c_str(), 0700);
    WriteFile(broken + "/RollBack.journal", "\x01 not a journal");
    fs::remove(root + "/Mendor.lock");
    const auto before = TreeFingerprint(root);

    const RunJournalFolders check(root);
    const std::vector<RunJournalFolders::PendingRun> pending = check.pendingRuns();
    ASSERT_EQ(pending.size(), 2u);
    // The test expects the hand-made folder first. Its changes count is empty because its journal
    // cannot be read, while the real run reports 1 change for its single REMOVE.
    EXPECT_EQ(pending[0].folder, broken);
    EXPECT_FALSE(pending[0].changes);
    EXPECT_EQ(pending[1].folder, run);
    EXPECT_EQ(pending[1].changes, std::optional<std::size_t>(1));
    EXPECT_FALSE(check.lockedByAnotherRun());
    EXPECT_EQ(FingerprintDifferences(TreeFingerprint(root), before), "");

    // Another patcher holding the lock is seen; this process's own lock is not another's.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The child takes the lock, writes 'y' through the pipe and then pauses. The parent
        // therefore checks while another process surely holds the lock.
        RunJournalFolders other(root);
        const char locked = other.lock() == RunJournalFolders::Lock::Taken ? 'y' : 'n';
        if (::write(ready[1], &locked, 1) != 1) _exit(1);
        ::pause();
        _exit(0);
    }
    char locked = 0;
    ASSERT_EQ(::read(ready[0], &locked, 1), 1);
    EXPECT_EQ(locked, 'y');
    EXPECT_TRUE(check.lockedByAnotherRun());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // Once the child is killed and reaped, its lock no longer counts.
    EXPECT_FALSE(check.lockedByAnotherRun());
    // This process now takes the lock itself, and lockedByAnotherRun does not count its own lock.
    RunJournalFolders own(root);
    ASSERT_EQ(own.lock(), RunJournalFolders::Lock::Taken);
    EXPECT_FALSE(own.lockedByAnotherRun());
}
