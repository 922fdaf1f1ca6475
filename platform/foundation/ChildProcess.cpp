/*
 * Starts tools with posix_spawn, waits for them and reads their output. SpawnChild maps the
 * requested descriptors onto standard input, output and error through spawn file actions.
 * RunForOutput joins it with a close-on-exec pipe, DrainOutput and WaitForChild, and drains before
 * it waits. ExitCodeOf folds a wait status into one code, and WaitWhileProcessExists watches any
 * process through a pidfd with a poll deadline.
 */
#include "platform/foundation/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <new>

#include "platform/foundation/UniqueFd.h"

extern char** environ;

namespace platform {
namespace {

// A death by any signal maps to this one code whatever the signal; a stop maps to kStoppedBase
// plus its signal, so signal 19 gives 147.
constexpr int kSignalledExit = 129;
constexpr int kStoppedBase = 128;

// Owns the spawn file actions, so every early return in SpawnChild destroys them; copying is
// deleted so that destroy runs once.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Pointers into `words`, followed by a null pointer.
std::vector<char*> Vector(const std::vector<std::string>& words) {
    std::vector<char*> pointers;
    // The pointers borrow the strings' buffers, so `words` must outlive the returned vector; the
    // const_cast only matches posix_spawn's char* parameters.
    for (const std::string& word : words) pointers.push_back(const_cast<char*>(word.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

int PollTimeout(int timeoutSeconds) {
    // Turns seconds into poll's milliseconds: 0 or less gives -1 (wait forever), 5 gives 5000, and
    // anything above INT_MAX / 1000 is clamped to INT_MAX so the product cannot overflow.
    if (timeoutSeconds <= 0) return -1;
    return timeoutSeconds > INT_MAX / 1000 ? INT_MAX : timeoutSeconds * 1000;
}

}  // namespace

pid_t SpawnChild(const CommandLine& commandLine, const SpawnOptions& options) {
    // posix_spawn runs argv[0] as a path with no PATH search, so an empty command line has nothing
    // to start.
    if (commandLine.empty()) return -1;
    SpawnActions actions;
    if (options.standardInput >= 0 &&
        posix_spawn_file_actions_adddup2(actions.get(), options.standardInput, STDIN_FILENO) != 0) {
        return -1;
    }
    if (options.standardOutput >= 0 &&
        posix_spawn_file_actions_adddup2(actions.get(), options.standardOutput, STDOUT_FILENO) != 0) {
        return -1;
    }
    if (options.standardError >= 0 &&
        posix_spawn_file_actions_adddup2(actions.get(), options.standardError, STDERR_FILENO) != 0) {
        return -1;
    }
    // Both vectors point into the caller's strings and must stay alive until posix_spawn returns.
    const std::vector<char*> argv = Vector(commandLine);
    std::vector<char*> envp;
    if (options.environment) envp = Vector(*options.environment);
    pid_t child = -1;
    const int started =
        posix_spawn(&child, argv[0], actions.get(), nullptr, argv.data(), options.environment ? envp.data() : environ);
    // posix_spawn returns an error number rather than -1, so any nonzero result is turned into -1
    // here.
    return started == 0 ? child : -1;
}

std::optional<int> WaitForChild(pid_t child, bool stopped) {
    int status = 0;
    // An interrupted wait is retried; any other error, such as a pid that is not our child, gives
    // none.
    while (waitpid(child, &status, stopped ? WUNTRACED : 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    return status;
}

int ExitCodeOf(int waitStatus) {
    // exit(3) gives 3; only a normal exit passes its own status through.
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSTOPPED(waitStatus)) return kStoppedBase + WSTOPSIG(waitStatus);
    return kSignalledExit;
}

bool DrainOutput(int fd, std::string* output) {
    char chunk[16384];
    while (true) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n == 0) return true;
        if (n < 0) {
            // Interrupted and would-block reads are retried; only end of file (n == 0) ends the
            // loop with success.
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        // With no output string the data is still read to the end and dropped, which empties the
        // pipe for the writer.
        if (!output) continue;
        try {
            output->append(chunk, static_cast<std::size_t>(n));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
}

std::optional<std::string> RunForOutput(const CommandLine& commandLine) {
    int fds[2];
    // O_CLOEXEC keeps both ends out of the child except the copy dup2'd onto its standard output.
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    const pid_t child = SpawnChild(commandLine, {.standardOutput = writeEnd.get()});
    // Our write end must close before draining: while it is open the pipe never reaches end of
    // file and DrainOutput would wait forever.
    writeEnd.reset();
    if (child < 0) return std::nullopt;
    std::string output;
    // Draining comes before waiting, so a child that fills the pipe is never left blocked while we
    // wait for it to exit.
    const bool drained = DrainOutput(readEnd.get(), &output);
    const std::optional<int> status = WaitForChild(child);
    // A signal, a stop or any nonzero exit status gives none, even when output was read.
    if (!drained || !status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
    return output;
}

// A pidfd becomes readable when its process has ended; a process that is gone already cannot
// be opened (ESRCH) and counts as ended.
bool WaitWhileProcessExists(pid_t pid, int timeoutSeconds) {
    // Our own process cannot end while it waits, so its pid answers false at once.
    if (pid == getpid()) return false;
    const UniqueFd watch(pidfd_open(pid, 0));
    // pidfd_open sets errno; ESRCH means the process is gone already, and any other failure means
    // it cannot be watched.
    if (!watch) return errno == ESRCH;
    // The deadline is used only when a limit was given; with 0 or less it is never read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(timeoutSeconds, 0));
    int timeout = PollTimeout(timeoutSeconds);
    pollfd ready{watch.get(), POLLIN, 0};
    int result;
    // An interrupted poll restarts with only the time left to the deadline, so signals do not
    // stretch the total wait; with no limit the -1 timeout is reused.
    while ((result = poll(&ready, 1, timeout)) < 0 && errno == EINTR) {
        if (timeoutSeconds <= 0) continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<long long>(left.count(), 0));
    }
    // poll gives 1 when the pidfd is readable, that is, when the process has ended, and 0 when the
    // timeout passes.
    return result == 1;
}

}  // namespace platform
