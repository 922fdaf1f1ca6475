#include "Log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include <pthread.h>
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
    static const bool watched = pthread_atfork(nullptr, nullptr, ForkedChild) == 0;
    (void)watched;
    thread_local Ids ids;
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
    std::snprintf(prefix, sizeof prefix, "%s.%03ld %s[%d:%x] ", stamp, static_cast<long>(now.tv_usec / 1000),
                  program_invocation_short_name, static_cast<int>(OwnIds().process),
                  static_cast<unsigned>(OwnIds().thread));
    return prefix;
}

}  // namespace

void Log(std::string_view text) {
    std::string line = Prefix();
    line.append(text);
    if (line.back() != '\n') line += '\n';
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = write(STDERR_FILENO, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace platform
