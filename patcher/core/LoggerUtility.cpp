#include "patcher/core/LoggerUtility.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>

#include "patcher/core/CommonUtility.h"
#include "platform/authorization/HandOffFiles.h"
#include "platform/foundation/Confinement.h"
#include "platform/foundation/Log.h"

namespace {

constexpr std::string_view kSeparators[] = {
    "*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*",
    "=================================================================",
    "-----------------------------------------------------------------",
    ".................................................................",
};

// The home of the user the process runs as. HOME counts only for an ordinary user, so a run can
// be pointed at a scratch home; as root it comes from the password database, since a HOME left
// by the invoking user would put root's writes in a folder that user controls.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (geteuid() != 0 && home && *home) return home;
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return "/";
}

// The folders of an absolute path and its file name, ready before any fork: the child that
// writes a person's copy may only make system calls.
struct LogLocation {
    std::vector<std::string> folders;
    std::string name;
    std::vector<std::string> rotated;  // name.1 … name.kKeptLogFiles, oldest last

    explicit LogLocation(const std::string& path) {
        const std::filesystem::path target = std::filesystem::path(path).lexically_normal();
        for (const auto& part : target.relative_path()) folders.push_back(part.string());
        if (folders.empty()) return;
        name = folders.back();
        folders.pop_back();
        for (int i = 1; i <= kKeptLogFiles; ++i) rotated.push_back(name + "." + std::to_string(i));
    }
};

// The log's folder, made where missing (0755) without following any link from "/" on (see
// Confinement.h). System calls only.
platform::BeneathWalk LogFolder(const LogLocation& log) {
    const platform::UniqueFd root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        platform::BeneathWalk none;
        none.error = errno;
        return none;
    }
    const platform::FolderMaker maker{0755};
    return platform::WalkBeneath(root.get(), log.folders, &maker);
}

// When the log in `dir` has grown past kLogRotateBytes, the older runs move aside the way
// logrotate moves them: name.2 to name.3 (the oldest is dropped), name.1 to name.2, the log to
// name.1. System calls only.
void RotateAt(int dir, const LogLocation& log) {
    struct stat info {};
    if (fstatat(dir, log.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uintmax_t>(info.st_size) < kLogRotateBytes) {
        return;
    }
    for (std::size_t i = log.rotated.size() - 1; i > 0; --i) {
        renameat(dir, log.rotated[i - 1].c_str(), dir, log.rotated[i].c_str());
    }
    renameat(dir, log.name.c_str(), dir, log.rotated.front().c_str());
}

// Opens the log file at the absolute `path` for appending (and reading back, for the copy a
// person gets), creating it and its missing folders, so a link planted on the way cannot carry
// the writes elsewhere. -1 on failure.
int OpenWithoutLinks(const std::string& path) {
    const LogLocation log(path);
    if (log.name.empty()) return -1;
    const platform::BeneathWalk folder = LogFolder(log);
    if (!folder.ok()) {
        // Something else (a file, a link) holds the place: the folder below it cannot be made.
        const bool occupied = folder.error == ENOTDIR || folder.error == ELOOP;
        const std::size_t failed = std::min(folder.reached + (occupied ? 2 : 1), log.folders.size());
        std::string named;
        for (std::size_t i = 0; i < failed; ++i) named += "/" + log.folders[i];
        NSLevelledLog(0, "Failed to create directory: %@", named);
        return -1;
    }
    RotateAt(folder.folder.get(), log);
    return openat(folder.folder.get(), log.name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// How long the person's copy may take; a child that takes longer is stopped and the copy left
// as far as it got.
constexpr int kCopyTimeLimitMs = 30'000;

// Appends bytes [from, to) of the log open at `source` to the log at `log` as `user`, in a child
// process that has given up root, so the person's own folders are made and written only with the
// person's rights. It streams through a small buffer, whatever the log's size, and it never waits
// on what the person put at the log's place: the file is opened without waiting (a FIFO there
// fails the open) and must be a regular file. System calls only after the fork.
bool AppendAsUser(const LogLocation& log, uid_t user, gid_t group, int source, off_t from, off_t to) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0) _exit(1);
        const platform::BeneathWalk folder = LogFolder(log);
        if (!folder.ok()) _exit(1);
        RotateAt(folder.folder.get(), log);
        const int file = openat(folder.folder.get(), log.name.c_str(),
                                O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
        struct stat info {};
        if (file < 0 || fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) _exit(1);
        char buffer[1 << 16];
        for (off_t at = from; at < to;) {
            const ssize_t got =
                pread(source, buffer, static_cast<std::size_t>(std::min<off_t>(to - at, sizeof buffer)), at);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) _exit(1);
            for (ssize_t written = 0; written < got;) {
                const ssize_t n = write(file, buffer + written, static_cast<std::size_t>(got - written));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) _exit(1);
                written += n;
            }
            at += got;
        }
        _exit(0);
    }
    int status = 0;
    for (int waited = 0;; waited += 10) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) return false;
        if (waited >= kCopyTimeLimitMs) {
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return false;
        }
        usleep(10'000);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Where this run's part of the log begins, and how much of it the person already has.
struct RunLogShare {
    off_t start = -1;
    off_t copied = -1;
};

RunLogShare& Share() {
    static RunLogShare share;
    return share;
}

std::string ExpandTilde(const std::string& path) {
    if (path == "~" || path.starts_with("~/")) return HomeFolder() + path.substr(1);
    return path;
}

}  // namespace

std::string_view GetSeparatorStringGivenType(int type) {
    if (type < 0 || type > 3) return {};
    return kSeparators[type];
}

void WriteLogEntry(std::string_view text) {
    if (!text.empty()) platform::Log(text);
}

void NSFormatLog(int type) {
    WriteLogEntry(GetSeparatorStringGivenType(type));
}

std::string CenteredHeading(int type, std::string_view heading) {
    const std::string_view separator = GetSeparatorStringGivenType(type);
    const std::size_t length = heading.size();
    if (length + 4 >= separator.size()) return std::string(heading);
    const std::string_view pad = separator.substr(0, (separator.size() - length - 2) / 2);
    return platform::Format("%@ %@ %@", pad, heading, pad);
}

std::string RunLogPath() {
    return ExpandTilde(std::string(kLogFilePath));
}

bool StartLogging(const std::string& path) {
    namespace fs = std::filesystem;
    const std::string file = fs::absolute(ExpandTilde(path)).string();
    const int fd = OpenWithoutLinks(file);
    if (fd < 0) return false;
    const bool redirected = dup2(fd, STDERR_FILENO) >= 0;
    close(fd);
    if (redirected) Share() = {lseek(STDERR_FILENO, 0, SEEK_END), lseek(STDERR_FILENO, 0, SEEK_END)};
    return redirected;
}

std::string ShareRunLog() {
    const uid_t person = platform::InvokingUserId();
    RunLogShare& share = Share();
    const passwd* account = person == geteuid() || share.start < 0 ? nullptr : getpwuid(person);
    if (account == nullptr || account->pw_dir == nullptr || account->pw_dir[0] != '/') return RunLogPath();
    const std::string copy = std::string(account->pw_dir) + std::string(kLogFilePath.substr(1));
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    const off_t end = lseek(STDERR_FILENO, 0, SEEK_END);
    if (end < 0) return RunLogPath();
    if (!AppendAsUser(LogLocation(copy), uid, gid, STDERR_FILENO, share.copied, end)) return RunLogPath();
    share.copied = std::max(share.copied, end);
    return copy;
}

void StartRunLog() {
    if (!StartLogging(std::string(kLogFilePath))) {
        NSLevelledLog(3, "Logging Failed");
        return;
    }
    NSFormatLog(0);
    NSFormatLogWithHeading(0, "Zelvan Software Update");
    NSFormatLog(0);
}
