#include "patcher/manifest/RunJournalFolders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <vector>

#include "patcher/core/LoggerUtility.h"
#include "patcher/manifest/ProcessManifest.h"
#include "patcher/manifest/RollBackHandler.h"
#include "patcher/system/TrustedFolder.h"
#include "platform/foundation/FileManager.h"

namespace fm = platform::FileManager;

namespace {

constexpr std::string_view kRunPrefix = "Run-";
constexpr std::string_view kFinishedPrefix = ".finished-";

std::string Join(const std::string& folder, std::string_view name) {
    return folder + "/" + std::string(name);
}

}  // namespace

RunJournalFolders::RunJournalFolders(std::string root) : root_(std::move(root)) {}

RunJournalFolders::~RunJournalFolders() = default;

RunJournalFolders::Lock RunJournalFolders::lock() {
    if (lockFd_) return Lock::Taken;
    if (!MakeTrustedFolder(root_, 0700)) {
        NSLevelledLog(0, "The run folder %@ cannot be made private to the patcher; nothing is changed", root_);
        return Lock::Failed;
    }
    const std::string lockFile = Join(root_, "Mendor.lock");
    platform::UniqueFd fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        NSLevelledLog(0, "The lock file %@ cannot be opened; nothing is changed", lockFile);
        return Lock::Failed;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        NSLevelledLog(0, "Another update is running (it holds %@); try again once it has finished", lockFile);
        return Lock::Busy;
    }
    lockFd_ = std::move(fd);
    return Lock::Taken;
}

bool RunJournalFolders::recoverUnfinishedRuns(const std::string& resourceDir) {
    if (!lockFd_) return false;
    auto names = fm::DirectoryContents(root_);
    if (!names) return false;
    std::ranges::sort(*names);
    bool recovered = true;
    for (const std::string& name : *names) {
        const std::string folder = Join(root_, name);
        if (name.starts_with(kFinishedPrefix)) {
            fm::RemoveItem(folder);
            continue;
        }
        if (!name.starts_with(kRunPrefix) || !IsTrustedFolder(folder)) continue;
        NSLevelledLog(0, "Recovering the update run that did not finish: %@", folder);
        ProcessManifest replay("", folder, "", resourceDir, folder);
        if (replay.performRollback() != kUpdateResultSuccessful) {
            reportKeptRun(folder);
            recovered = false;
            continue;
        }
        NSLevelledLog(0, "Recovered: the application is as it was before that run");
        finishRun(folder);
    }
    return recovered;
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
    const std::string folder = Join(root_, std::string(kRunPrefix) + std::to_string(::getpid()) + "-" +
                                               std::to_string(static_cast<long long>(::time(nullptr))));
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
    if (::rename(runFolder.c_str(), finished.c_str()) != 0) return false;
    fm::SyncDirectory(path.parent_path().string());
    return fm::RemoveItem(finished);
}
