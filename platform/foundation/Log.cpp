#include "Log.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include <sys/time.h>
#include <unistd.h>

namespace platform {
namespace {

std::string Prefix() {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char prefix[160];
    std::snprintf(prefix, sizeof prefix, "%s.%03ld %s[%d:%x] ", stamp, static_cast<long>(now.tv_usec / 1000),
                  program_invocation_short_name, static_cast<int>(getpid()), static_cast<unsigned>(gettid()));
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
