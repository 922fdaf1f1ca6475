// The process table, and the service manager's start and stop commands on top of ExecUtils.
// Nothing here logs; results are the return values.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// One process of the table: its id and its command name (at most 16 characters).
struct ProcessEntry {
    pid_t pid = 0;
    std::string command;
};

inline constexpr std::size_t kProcessCommandLength = 16;

// How long a stopped service's process is given to end.
inline constexpr int kServiceExitWaitSeconds = 30;

// Every process visible in /proc, with the command name the kernel keeps for it. 0, or the
// error number when the table cannot be read. Processes ending while the table is read are left
// out.
int GetBSDProcessList(std::vector<ProcessEntry>& processes);

// Whether a process with that id is in the table; false when the table cannot be read.
bool IsProcessRunning(pid_t pid);

// The process whose command name is `name`; else the only one whose command name contains it
// (none when two or more do); else `name` itself when it is a decimal number; else -1.
pid_t GetProcessID(const std::string& name);

// Same as ExecUtils::WaitWhileProcessExists.
bool WaitForPID(pid_t pid, int timeoutSeconds);

// Runs "/usr/libexec/StartupItemContext /bin/launchctl <command> <label>" entirely as root.
// After a successful run, when "/var/run/<label>.pid" can be read, waits up to waitSeconds for
// that process to end (whatever the outcome). 0 on success, else the run's exit code.
int launchctlCommand(const std::string& label, const std::string& command, int waitSeconds = kServiceExitWaitSeconds);
