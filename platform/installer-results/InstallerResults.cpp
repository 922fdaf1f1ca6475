/*
 * Reads the environment that the runner sets for a program it starts. The client application's
 * path is copied out through a caller's buffer, using a call that first reports the size it needs.
 * Each result is written as one tab-separated line to the pipe descriptor named in the
 * environment. Both exported functions read the environment on every call, so they share no state
 * and need no order.
 */
#include "platform/installer-results/InstallerResults.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The runner's result pipe, or -1.
int ResultFd() {
    const char* text = std::getenv(kTovikResultFdVariable);
    if (text == nullptr) return -1;
    int fd = -1;
    const std::string_view view(text);
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), fd);
    // The whole text must be a non-negative decimal number, so "5x" or "-1" both give -1.
    if (error != std::errc() || end != view.data() + view.size() || fd < 0) return -1;
    return fd;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = write(fd, data.data(), data.size());
        // A short write continues from where it stopped; an error or a zero-byte write gives
        // false, and part of the line may already be out.
        if (written <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int TovikGetClientAppPath(std::uint32_t* length, char* path) {
    const char* client = std::getenv(kTovikClientAppPathVariable);
    if (client == nullptr || length == nullptr) return -1;
    const std::size_t needed = std::strlen(client);
    // The terminator needs a byte too: for the path "/a/b", needed is 4, so a buffer of 4 only
    // reports 4 and a buffer of 5 is filled.
    if (path == nullptr || *length <= needed) {
        *length = static_cast<std::uint32_t>(needed);
        return 0;
    }
    std::memcpy(path, client, needed + 1);
    *length = static_cast<std::uint32_t>(needed);
    return 1;
}

// One line "code<TAB>message" per result; line breaks of the message become blanks so that
// the runner reads one result a line.
__attribute__((visibility("default"))) int TovikSetInstallerResults(int code, const char* message) {
    const int fd = ResultFd();
    // Without the runner, the result is dropped and 0 is returned.
    if (fd < 0) return 0;
    std::string line = std::to_string(code) + '\t';
    if (message != nullptr) line += message;
    for (char& c : line) {
        // Tabs in the message are kept; the runner splits only at the first one.
        if (c == '\n' || c == '\r') c = ' ';
    }
    line += '\n';
    return WriteAll(fd, line) ? 1 : 0;
}
}
