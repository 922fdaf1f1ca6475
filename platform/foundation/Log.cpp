/*
 * Builds log lines with a prefix of timestamp, program name, process id and thread id, and writes
 * each line through a loop of write calls, either to standard error or appended to the update log
 * in the user's home. The ids are cached per thread and refreshed after a fork through a counter
 * that is incremented in the child.
 */
#include "Log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/time.h>
#include <unistd.h>

namespace platform {
namespace {

// The process and thread numbers of the prefix, asked once per thread instead of for every line;
// a forked child asks again.
std::atomic<unsigned> forks{0};

void ForkedChild() {
    forks.fetch_add(1, std::memory_order_relaxed);
}

struct Ids {
    unsigned forks = ~0u;
    pid_t process = 0;
    pid_t thread = 0;
};

const Ids& OwnIds() {
    // Registered on the first prefix any thread builds; the handler runs in the child after a fork
    // and makes the cached ids stale.
    static const bool watched = pthread_atfork(nullptr, nullptr, ForkedChild) == 0;
    (void)watched;
    thread_local Ids ids;
    // The cache starts with forks at ~0u, so the first call on each thread always fills in the
    // ids.
    if (const unsigned now = forks.load(std::memory_order_relaxed); ids.forks != now) ids = {now, getpid(), gettid()};
    return ids;
}

std::string Prefix() {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char prefix[160];
    // Milliseconds come from the microseconds, so 123456 µs gives .123; the thread id prints in
    // hexadecimal.
    std::snprintf(prefix, sizeof prefix, "%s.%03ld %s[%d:%x] ", stamp, static_cast<long>(now.tv_usec / 1000),
                  program_invocation_short_name, static_cast<int>(OwnIds().process),
                  static_cast<unsigned>(OwnIds().thread));
    return prefix;
}

std::string Line(std::string_view text) {
    std::string line = Prefix();
    line.append(text);
    // The prefix makes the line non-empty, so back() is valid; a newline is added only when the
    // text lacks one.
    if (line.back() != '\n') line += '\n';
    return line;
}

bool WriteAll(int fd, const std::string& line) {
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = write(fd, data, left);
        // Interrupted writes are retried and short writes continue from where they stopped; an
        // error or a zero-byte write gives false.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// HOME counts only for an ordinary user: one left by the invoking user must not point root's
// writes into a folder that user controls.
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); geteuid() != 0 && home && *home) return home;
    if (const passwd* account = getpwuid(geteuid()); account && account->pw_dir) return account->pw_dir;
    return "/";
}

}  // namespace

void Log(std::string_view text) {
    WriteAll(STDERR_FILENO, Line(text));
}

bool AppendToPersonsUpdateLog(std::string_view text) {
    // substr(1) drops the '~', so a home of /home/x gives /home/x/Library/Logs/....
    const std::filesystem::path log = HomeFolder() + std::string(kUpdateLogPath.substr(1));
    std::error_code ec;
    // A failure to create the folders is left for the open below to report.
    std::filesystem::create_directories(log.parent_path(), ec);
    const int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = WriteAll(fd, Line(text));
    close(fd);
    return written;
}

}  // namespace platform
