// Child processes that run a tool, started and waited for one way: posix_spawn (no copy of the
// parent's page tables, unlike fork), the output pipe drained while the child runs (so a child
// that writes more than a pipe holds never blocks), one mapping of how a child ended, and a
// pidfd to wait for a process that is not our child. Nothing here logs.
//
// Three children are forked by hand, because posix_spawn cannot do what they need: the patcher's
// child that takes on another user identity before it starts its tool, the desktop back end's
// probe of the display (a copy of this process that tries to open it), and tovik's program,
// which inherits the result pipe under a number it learns from its environment.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The tool's full path (also argument zero), then its arguments.
using CommandLine = std::vector<std::string>;

struct SpawnOptions {
    int standardInput = -1;   // a descriptor that becomes the child's standard input; -1 keeps ours
    int standardOutput = -1;  // the same for its standard output
    // "NAME=value" strings; none passes our whole environment on.
    const std::vector<std::string>* environment = nullptr;
    int standardError = -1;  // a descriptor that becomes its standard error; -1 keeps ours
};

// Starts the tool; -1 when the command line is empty or it cannot be started.
pid_t SpawnChild(const CommandLine& commandLine, const SpawnOptions& options = {});

// Waits for our child `child` to end, through interruptions; none when it cannot be waited for.
// With stopped, a child that stops counts as ended (waitpid's WUNTRACED).
std::optional<int> WaitForChild(pid_t child, bool stopped = false);

// How a child ended, as one exit code: its exit status; 128 + the signal when it was stopped;
// 129 when a signal ended it.
int ExitCodeOf(int waitStatus);

// Reads `fd` to its end into `output` (when given); false when it did not end cleanly or the
// output could not be held.
bool DrainOutput(int fd, std::string* output);

// Runs the tool with its standard output collected while it runs; its output when it exits
// with status 0, otherwise none.
std::optional<std::string> RunForOutput(const CommandLine& commandLine);

// Waits until process `pid` (any process, not only our child) has ended, for at most
// timeoutSeconds (no limit when 0 or less). True when it ended or was already gone; false for
// our own pid (at once), on timeout, or when the process cannot be watched.
bool WaitWhileProcessExists(pid_t pid, int timeoutSeconds);

}  // namespace platform
