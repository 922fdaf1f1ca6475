// Helpers shared by the tests: small file writers (and TempDir.h's temporary folder), and running a piece of a test in
// a child process that gave up root.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "TempDir.h"

namespace testsupport {

inline constexpr uid_t kNobody = 65534;

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `body` in a forked child whose real, effective and saved ids are those of "nobody" (or
// only the real one, with `keepEffectiveRoot`). The child's exit status is `body`'s result; -1
// when the child could not run it.
inline int RunInUnprivilegedChild(const std::function<int()>& body, bool keepEffectiveRoot = false) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        const bool dropped = keepEffectiveRoot
                                 ? setresuid(kNobody, 0, 0) == 0
                                 : setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
                                       setresuid(kNobody, kNobody, kNobody) == 0;
        _exit(dropped ? body() : 120);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace testsupport
