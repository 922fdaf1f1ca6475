/*
 * Starts tools as child processes joined to the caller by two close-on-exec pipes, with the
 * environment cut down to kKeptEnvironment. OpenExecutable creates the pipes and then either hands
 * the child to platform::SpawnChild or, when an identity is requested, forks and runs RunChild,
 * which applies the identity, moves the pipe ends onto standard input and output, and execs.
 * RunExecutable builds on OpenExecutable: it writes the input, closes it, drains the output, then
 * waits.
 */
#include "patcher/system/ExecUtils.h"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/foundation/ChildProcess.h"
#include "platform/foundation/UniqueFd.h"

extern char** environ;

namespace ExecUtils {
namespace {

using platform::UniqueFd;

// The caller's variables that a child keeps, as "NAME=value" strings in the caller's order.
std::vector<std::string> KeptEnvironment() {
    // The size check guarantees the '=' index exists, so "SECURITYSESSIONID=42" is kept while
    // "SECURITYSESSIONIDX=1" or a bare "SECURITYSESSIONID" is not.
    std::vector<std::string> kept;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view variable(*entry);
        for (std::string_view name : kKeptEnvironment) {
            if (variable.size() > name.size() && variable.starts_with(name) && variable[name.size()] == '=') {
                kept.emplace_back(variable);
            }
        }
    }
    return kept;
}

// Runs in the forked child: only async-signal-safe calls from here on.
bool ApplyIdentity(const ExecId& id) {
    // A caller that is not root cannot change ids, so nothing is applied.
    if (geteuid() != 0) return true;
    // Groups are set before the user ids because a process whose user ids are no longer 0 loses
    // the right to change groups.
    if (id.flags & kSetRealGID) {
        const gid_t gid = id.gid;
        if (setregid(gid, static_cast<gid_t>(-1)) != 0 || setgroups(1, &gid) != 0) return false;
    }
    if ((id.flags & kSetEffectiveGID) && setegid(id.egid) != 0) return false;
    if ((id.flags & kSetRealUID) && setreuid(id.uid, static_cast<uid_t>(-1)) != 0) return false;
    if ((id.flags & kSetEffectiveUID) && geteuid() == 0 && seteuid(id.euid) != 0) return false;
    return true;
}

[[noreturn]] void RunChild(const ExecId* execId, int input, int output, char* const argv[], char* const envp[]) {
    if (execId && !ApplyIdentity(*execId)) _exit(kExecFailure);
    // The copies dup2 makes on descriptors 0 and 1 carry no close-on-exec flag, so only they
    // survive execve.
    if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0) _exit(kExecFailure);
    execve(argv[0], argv, envp);
    _exit(kExecFailure);
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
    bool open() {
        int fds[2];
        // Close-on-exec keeps these ends out of other children; a stray copy of a write end would
        // stop the reader from ever seeing end of file.
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        read.reset(fds[0]);
        write.reset(fds[1]);
        return true;
    }
};

bool WriteInput(int fd, std::string_view input, bool ignoreBrokenPipe) {
    // With the signal ignored, writing to a child that closed its input fails with EPIPE instead
    // of ending the process.
    if (ignoreBrokenPipe) std::signal(SIGPIPE, SIG_IGN);
    ssize_t written;
    do {
        written = write(fd, input.data(), input.size());
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(input.size());
}

}  // namespace

void FormExecArgv(const CommandLine& commandLine, std::vector<char>& buffer, std::vector<char*>& argv) {
    buffer.clear();
    std::vector<std::size_t> starts;
    // Offsets, not pointers, are recorded while the buffer grows, since each insertion may
    // reallocate it. For {"/bin/ls", "-l"} the buffer is "/bin/ls\0-l\0" with starts 0 and 8; an
    // empty command line gives only the null pointer.
    for (const std::string& word : commandLine) {
        starts.push_back(buffer.size());
        buffer.insert(buffer.end(), word.begin(), word.end());
        buffer.push_back('\0');
    }
    argv.clear();
    for (std::size_t start : starts) argv.push_back(&buffer[start]);
    argv.push_back(nullptr);
}

pid_t OpenExecutable(const CommandLine& commandLine, const ExecId* execId, int& childInput, int& childOutput) {
    if (commandLine.empty()) return -1;
    if (execId && geteuid() != 0) return -1;
    Pipe input, output;
    if (!input.open() || !output.open()) return -1;
    pid_t child = -1;
    if (execId) {
        // posix_spawn cannot change ids, so this child is forked. Everything it needs is built
        // before the fork: a forked child of a threaded process may not allocate.
        std::vector<char> argBuffer, envBuffer;
        std::vector<char*> argv, envp;
        FormExecArgv(commandLine, argBuffer, argv);
        FormExecArgv(KeptEnvironment(), envBuffer, envp);
        child = fork();
        if (child == 0) RunChild(execId, input.read.get(), output.write.get(), argv.data(), envp.data());
    } else {
        const std::vector<std::string> environment = KeptEnvironment();
        child = platform::SpawnChild(commandLine, {input.read.get(), output.write.get(), &environment});
    }
    if (child < 0) return -1;
    // The parent keeps only these two ends. The child's ends close when the Pipe objects leave
    // scope, which lets the drain see end of file once the child exits.
    childInput = input.write.release();
    childOutput = output.read.release();
    return child;
}

pid_t OpenExecutable(const CommandLine& commandLine, int& childInput, int& childOutput) {
    return OpenExecutable(commandLine, nullptr, childInput, childOutput);
}

int RunExecutable(const CommandLine& commandLine, const ExecId* execId, std::optional<std::string_view> input,
                  std::string* output, bool& ioError, bool ignoreBrokenPipe) {
    ioError = false;
    int inputFd = -1, outputFd = -1;
    const pid_t child = OpenExecutable(commandLine, execId, inputFd, outputFd);
    if (child < 0) return kExecFailure;
    UniqueFd childInput(inputFd), childOutput(outputFd);
    if (input && !WriteInput(childInput.get(), *input, ignoreBrokenPipe)) ioError = true;
    // Closing the input gives the tool end of file. Draining the output before waiting keeps a
    // tool blocked on a full pipe from stalling the wait.
    childInput.reset();
    if (!platform::DrainOutput(childOutput.get(), output)) ioError = true;
    childOutput.reset();
    const std::optional<int> status = platform::WaitForChild(child, true);
    return status ? platform::ExitCodeOf(*status) : kExecFailure;
}

int RunExecutable(const CommandLine& commandLine, std::optional<std::string_view> input, std::string* output,
                  bool& ioError, bool ignoreBrokenPipe) {
    return RunExecutable(commandLine, nullptr, input, output, ioError, ignoreBrokenPipe);
}

bool WaitWhileProcessExists(pid_t pid, int timeoutSeconds) {
    return platform::WaitWhileProcessExists(pid, timeoutSeconds);
}

}  // namespace ExecUtils
