/*
 * Reads the process table from /proc and drives the service manager. GetBSDProcessList lists each
 * numeric /proc entry with its comm name. IsProcessRunning and GetProcessID search that list, so
 * every call rereads the whole table. launchctlCommand runs launchctl through StartupItemContext
 * as root and, on success, waits for the process named in the service's pid file.
 */
#include "patcher/system/ExecUtilsInterface.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <memory>
#include <stdexcept>

#include "patcher/system/ExecUtils.h"
#include "patcher/system/FileSystemPath.h"
#include "patcher/system/FileSystemUtils.h"
#include "platform/foundation/UniqueFd.h"

namespace {

constexpr const char* kProcRoot = "/proc";
constexpr const char* kStartupItemContext = "/usr/libexec/StartupItemContext";
constexpr const char* kLaunchctl = "/bin/launchctl";
constexpr const char* kPidFileFolder = "/var/run";

std::optional<pid_t> ParseDecimal(std::string_view text) {
    pid_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The leading-digit test rejects "-5", which from_chars accepts for a signed type; "12a" fails
    // the end check, and "." or ".." fails the digit test.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front())) || error != std::errc() ||
        end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The kernel's command name of a process, or none when it ended meanwhile. The sizes /proc
// reports are 0, so the name is read up to the end rather than by size.
std::optional<std::string> CommandNameOf(const std::string& pidText) {
    const std::string path = std::string(kProcRoot) + "/" + pidText + "/comm";
    const platform::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    char buffer[64];
    // A single read is taken as the whole file; a failed open or read leaves the process out.
    const ssize_t n = read(file.get(), buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    std::string name(buffer, static_cast<std::size_t>(n));
    if (!name.empty() && name.back() == '\n') name.pop_back();
    if (name.size() > kProcessCommandLength) name.resize(kProcessCommandLength);
    return name;
}

// The process id named by a service's process-id file, when the file exists and can be read.
std::optional<pid_t> ServicePid(const std::string& label) {
    std::vector<char> bytes;
    try {
        FileSystemPath pidFile(kPidFileFolder);
        pidFile.AppendUTF8Segment(label + ".pid");
        // A missing or unreadable file, or a path FileSystemPath rejects by throwing, gives none,
        // so no wait follows.
        if (!FileSystemUtils::Exists(pidFile) || !FileSystemUtils::LoadFileContents(pidFile, bytes))
            return std::nullopt;
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    std::string_view text(bytes.data(), bytes.size());
    // Leading blanks and newlines are skipped, so "  812\n" gives 812.
    text.remove_prefix(std::min(text.find_first_not_of(" \t\n"), text.size()));
    pid_t pid = 0;
    std::from_chars(text.data(), text.data() + text.size(), pid);
    return pid;
}

}  // namespace

// /proc stands in for the kernel's process-table query; each numeric entry is one process.
int GetBSDProcessList(std::vector<ProcessEntry>& processes) {
    processes.clear();
    const platform::UniqueDir proc(opendir(kProcRoot));
    if (!proc) return errno;
    while (const dirent* entry = readdir(proc.get())) {
        const std::optional<pid_t> pid = ParseDecimal(entry->d_name);
        if (!pid) continue;
        // A process that ended between readdir and reading its comm file yields none and is
        // skipped.
        if (std::optional<std::string> command = CommandNameOf(entry->d_name)) {
            processes.push_back({*pid, std::move(*command)});
        }
    }
    return 0;
}

bool IsProcessRunning(pid_t pid) {
    std::vector<ProcessEntry> processes;
    if (GetBSDProcessList(processes) != 0) return false;
    return std::ranges::any_of(processes, [pid](const ProcessEntry& p) { return p.pid == pid; });
}

pid_t GetProcessID(const std::string& name) {
    std::vector<ProcessEntry> processes;
    if (name.empty() || GetBSDProcessList(processes) != 0) return -1;
    // With "launchd" and "launchd_helper" running, "launchd" matches exactly. "helper", with
    // "helper_a" and "helper_b" running, matches twice and gives -1. "812", matching no name, is
    // returned as pid 812 without checking that it exists.
    const auto exact = std::ranges::find(processes, name, &ProcessEntry::command);
    if (exact != processes.end()) return exact->pid;
    std::optional<pid_t> found;
    int matches = 0;
    for (const ProcessEntry& p : processes) {
        if (p.command.find(name) == std::string::npos) continue;
        ++matches;
        found = p.pid;
    }
    if (matches >= 2) return -1;
    if (matches == 1) return *found;
    return ParseDecimal(name).value_or(-1);
}

bool WaitForPID(pid_t pid, int timeoutSeconds) {
    return ExecUtils::WaitWhileProcessExists(pid, timeoutSeconds);
}

int launchctlCommand(const std::string& label, const std::string& command, int waitSeconds) {
    // The fields are flags, uid, euid, gid, egid, so real user, real group and effective group
    // become 0; the effective user is already 0 for any caller allowed an identity.
    const ExecUtils::ExecId root{ExecUtils::kSetRealUID | ExecUtils::kSetRealGID | ExecUtils::kSetEffectiveGID, 0, 0, 0,
                                 0};
    bool ioError = false;
    const int exitCode = ExecUtils::RunExecutable({kStartupItemContext, kLaunchctl, command, label}, &root,
                                                  std::nullopt, nullptr, ioError, true);
    if (exitCode != 0) return exitCode;
    // The wait's outcome is dropped, so a timeout still returns 0.
    if (const std::optional<pid_t> pid = ServicePid(label)) WaitForPID(*pid, waitSeconds);
    return 0;
}
