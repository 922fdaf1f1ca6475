// tovik: stands for the update manager. Runs a program on behalf of a client application and
// prints the results the program hands back.
//
//   tovik --client PATH -- PROGRAM [ARGUMENTS...]
//
// Prints each result as "result: CODE MESSAGE". Exit status: the code of the last result, 1
// when the program handed none back, 2 on wrong usage or when the program cannot be started
// (the message names it).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/CommandLine.h"
#include "platform/installer-results/InstallerResults.h"

namespace {

constexpr int kCannotStart = 2;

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

// Starts `program` with the client's path and the result pipe in its environment. A program that
// cannot be started is named with the reason, and gives none.
std::optional<pid_t> Start(const std::vector<std::string>& program, const std::string& client, int resultWriteEnd) {
    // The child reports a failed exec through this pipe; it closes unwritten when exec succeeds.
    int execStatus[2];
    if (pipe2(execStatus, O_CLOEXEC) != 0) return std::nullopt;
    std::vector<char*> argv;
    for (const std::string& arg : program) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    int error = errno;
    if (child == 0) {
        const int writeEnd = dup(resultWriteEnd);  // without close-on-exec, for the program
        setenv(kTovikClientAppPathVariable, client.c_str(), 1);
        setenv(kTovikResultFdVariable, std::to_string(writeEnd).c_str(), 1);
        execvp(argv[0], argv.data());
        error = errno;
        (void)!write(execStatus[1], &error, sizeof error);
        _exit(127);
    }
    close(execStatus[1]);
    const bool execFailed = child > 0 && read(execStatus[0], &error, sizeof error) == sizeof error;
    close(execStatus[0]);
    if (child < 0 || execFailed) {
        if (execFailed) waitpid(child, nullptr, 0);
        std::fprintf(stderr, "tovik: cannot start %s: %s\n", program[0].c_str(), std::strerror(error));
        return std::nullopt;
    }
    return child;
}

}  // namespace

int main(int argc, char* argv[]) {
    CLI::App app("Starts a program the way the update manager would and prints the results it hands back.", "tovik");
    foundation::SetUpCommandLine(app);
    std::string client;
    std::vector<std::string> program;
    app.add_option("--client", client, "Path of the client application the program works for")->required();
    app.add_option("PROGRAM", program, "The program and its arguments, after --")->required();
    if (const std::optional<int> done = foundation::ParseCommandLine(app, argc, argv)) return *done;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return kCannotStart;
    const std::optional<pid_t> child = Start(program, client, fds[1]);
    close(fds[1]);
    if (!child) {
        close(fds[0]);
        return kCannotStart;
    }
    const int last = PrintResults(fds[0]);
    close(fds[0]);
    waitpid(*child, nullptr, 0);
    return last < 0 ? 1 : last;
}
