// tovik: stands for the update manager. Runs a program on behalf of a client application and
// prints the results the program hands back.
//
//   tovik --client PATH -- PROGRAM [ARGUMENTS...]
//
// Prints each result as "result: CODE MESSAGE". Exit status: the code of the last result, 1
// when the program handed none back, 2 on wrong usage or when the program cannot be started.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/installer-results/InstallerResults.h"

namespace {

// Reads the pipe to its end and prints every result line; the code of the last, or none.
int PrintResults(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    int last = -1;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const std::size_t tab = line.find('\t');
        const std::string code = line.substr(0, tab);
        const std::string message = tab == std::string::npos ? std::string() : line.substr(tab + 1);
        std::printf("result: %s %s\n", code.c_str(), message.c_str());
        last = std::atoi(code.c_str());
        start = end + 1;
    }
    return last;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 5 || std::string_view(argv[1]) != "--client" || std::string_view(argv[3]) != "--") {
        std::fputs("usage: tovik --client PATH -- PROGRAM [ARGUMENTS...]\n", stderr);
        return 2;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 2;
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        const int writeEnd = dup(fds[1]);  // without close-on-exec, for the program
        setenv(kTovikClientAppPathVariable, argv[2], 1);
        setenv(kTovikResultFdVariable, std::to_string(writeEnd).c_str(), 1);
        execvp(argv[4], argv + 4);
        std::perror("tovik");
        _exit(127);
    }
    close(fds[1]);
    const int last = PrintResults(fds[0]);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return 2;
    return last < 0 ? 1 : last;
}
