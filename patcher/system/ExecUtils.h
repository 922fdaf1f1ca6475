// Starting a tool as a child process with pipes on its standard input and output, optionally
// under another user and group identity, and with a cleaned environment; running it to its end;
// waiting for any process to end. Nothing here logs; results are the return values. Children are
// spawned, drained and waited for by platform/foundation/ChildProcess; only a child that takes on
// another identity is forked, since spawning cannot change ids.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ExecUtils {

// The tool's full path (also argument zero), then its arguments.
using CommandLine = std::vector<std::string>;

// The identity a child takes on before it starts the tool. It may only be asked for by a caller
// whose effective user id is 0. The child applies the flags in the order real group, effective
// group, real user, effective user; if one cannot be applied the tool is not started.
struct ExecId {
    std::uint32_t flags = 0;
    std::uint32_t uid = 0;
    std::uint32_t euid = 0;
    std::uint32_t gid = 0;
    std::uint32_t egid = 0;
};
inline constexpr std::uint32_t kSetRealUID = 1;
inline constexpr std::uint32_t kSetRealGID = 2;       // also makes it the only supplementary group
inline constexpr std::uint32_t kSetEffectiveUID = 4;  // only while the child is still root
inline constexpr std::uint32_t kSetEffectiveGID = 8;

// The exit code of a child that could not be created, started or waited for.
inline constexpr int kExecFailure = 71;

// Environment variables a child keeps; every other one is dropped.
inline constexpr std::string_view kKeptEnvironment[] = {"__CF_USER_TEXT_ENCODING", "SECURITYSESSIONID"};

// Starts the tool and hands back the write end of its input and the read end of its output
// (both close-on-exec). -1 for an empty command line, an identity asked for by a caller that is
// not root (nothing is forked then), or when pipes or the child cannot be created.
pid_t OpenExecutable(const CommandLine& commandLine, const ExecId* execId, int& childInput, int& childOutput);
pid_t OpenExecutable(const CommandLine& commandLine, int& childInput, int& childOutput);

// Runs the tool to its end: writes `input` (when given) in one call, then collects its output
// into `output` (when given). ioError tells whether the input was not written whole or the
// output not read to a clean end. With ignoreBrokenPipe the broken-pipe signal is ignored for
// the whole process from then on.
// The exit code: the tool's exit status; 128 + the signal when it was stopped; 129 when a signal
// ended it; kExecFailure when it could not be started or waited for.
int RunExecutable(const CommandLine& commandLine, const ExecId* execId, std::optional<std::string_view> input,
                  std::string* output, bool& ioError, bool ignoreBrokenPipe);
int RunExecutable(const CommandLine& commandLine, std::optional<std::string_view> input, std::string* output,
                  bool& ioError, bool ignoreBrokenPipe);

// One buffer holding every string with its terminating zero, and the pointers to each string
// followed by a null pointer: the argument vector of the start call.
void FormExecArgv(const CommandLine& commandLine, std::vector<char>& buffer, std::vector<char*>& argv);

// Waits until process `pid` has ended, for at most timeoutSeconds (no limit when 0 or less).
// True when it ended or was already gone; false for the caller's own pid (at once), on timeout,
// or when the process cannot be watched.
bool WaitWhileProcessExists(pid_t pid, int timeoutSeconds);

}  // namespace ExecUtils
