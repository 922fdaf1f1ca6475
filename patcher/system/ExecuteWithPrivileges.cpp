#include "patcher/system/ExecuteWithPrivileges.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "patcher/core/LoggerUtility.h"
#include "platform/authorization/HandOffFiles.h"
#include "platform/authorization/UniqueFd.h"
#include "platform/foundation/NotificationCenter.h"

extern char** environ;

namespace {

std::unique_ptr<ExecuteWithPrivileges> sharedInstance;

bool WaitForChild(pid_t child, int& status) {
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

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

// Starts the tool with its standard output on `output`; -1 when it cannot be started.
pid_t SpawnWithOutput(const std::string& path, const std::vector<std::string>& arguments, int output) {
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    SpawnActions actions;
    if (posix_spawn_file_actions_adddup2(actions.get(), output, STDOUT_FILENO) != 0) return -1;
    pid_t child = -1;
    return posix_spawn(&child, path.c_str(), actions.get(), nullptr, argv.data(), environ) == 0 ? child : -1;
}

// Reads until the writer closes; the child keeps running while its output is drained.
std::string DrainOutput(int fd) {
    std::string collected;
    char chunk[16384];
    while (true) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return collected;
        collected.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace

ExecuteWithPrivileges* ExecuteWithPrivileges::getInstance() {
    if (!sharedInstance) {
        sharedInstance.reset(new ExecuteWithPrivileges(nullptr));
        sharedInstance->elevate(true);
    }
    return sharedInstance.get();
}

ExecuteWithPrivileges* ExecuteWithPrivileges::getInstanceUsingToken() {
    if (sharedInstance) return sharedInstance.get();
    const uid_t user = platform::InvokingUserId();
    platform::AuthorizationExternalForm token;
    const platform::HandOffStatus status = platform::ReadAuthToken(platform::AuthTokenFolder(user), user, token);
    if (status == platform::HandOffStatus::Refused) {
        NSLevelledLog(0, "Refused the authorization token in \"%@\": wrong owner, permissions or a link",
                      platform::AuthTokenFolder(user));
    }
    if (status != platform::HandOffStatus::Done) {
        NSLevelledLog(3, "Error. Execute with privileges cannot be initialized.");
        return nullptr;
    }
    std::unique_ptr<platform::Authorization> authorization;
    platform::Authorization::CreateFromExternalForm(token, authorization);
    sharedInstance.reset(new ExecuteWithPrivileges(std::move(authorization)));
    sharedInstance->elevate(false);
    return sharedInstance.get();
}

bool ExecuteWithPrivileges::releaseInstance() {
    sharedInstance.reset();
    return true;
}

ExecuteWithPrivileges::ExecuteWithPrivileges(std::unique_ptr<platform::Authorization> authorization)
    : _authRef(std::move(authorization)), _savedUID(getuid()), _savedeUID(geteuid()) {}

void ExecuteWithPrivileges::elevate(bool logIdsOnFailure) {
    if (seteuid(0) == 0 && setuid(0) == 0) {
        NSLevelledLog(3, "Elevated privileges");
        return;
    }
    NSLevelledLog(0, "Failed to elevate the privileges");
    if (!logIdsOnFailure) return;
    NSLevelledLog(3, "UID:%d EUID:%d", _savedUID, _savedeUID);
    NSLevelledLog(3, "UID:%d EUID:%d", getuid(), geteuid());
}

// Once the real id is 0 the process may not be able to change ids again; that is accepted.
ExecuteWithPrivileges::~ExecuteWithPrivileges() {
    [[maybe_unused]] const int realDropped = setreuid(_savedUID, static_cast<uid_t>(-1));
    [[maybe_unused]] const int effectiveDropped = seteuid(_savedeUID);
    NSLevelledLog(3, "uid:%@ euid:%@", _savedUID, _savedeUID);
}

std::string ExecuteWithPrivileges::performTask(const std::string& path,
                                               const std::optional<std::vector<std::string>>& withArguments) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    platform::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    const pid_t child = SpawnWithOutput(path, withArguments.value_or(std::vector<std::string>{}), writeEnd.get());
    writeEnd.reset();
    if (child < 0) return {};
    std::string output = DrainOutput(readEnd.get());
    int status = 0;
    if (!WaitForChild(child, status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return output;
}

bool ExecuteWithPrivileges::executeCommand(const std::optional<std::string>& command,
                                           const std::optional<std::vector<std::string>>& withArguments) {
    _waitStatus = -1;
    const bool started = runCommand(command, withArguments);
    // Whoever waits for the command hears of its end, whether or not it could start.
    platform::NotificationCenter::defaultCenter().postNotification(kExecuteWithPrivilegesExitNotification, this);
    return started;
}

bool ExecuteWithPrivileges::runCommand(const std::optional<std::string>& command,
                                       const std::optional<std::vector<std::string>>& withArguments) {
    if (!command) {
        NSLevelledLog(3, "No command to execute");
        return false;
    }
    pid_t child = -1;
    if (!_authRef || _authRef->ExecuteWithPrivileges(*command, withArguments.value_or(std::vector<std::string>{}),
                                                     child) != platform::errAuthorizationSuccess) {
        return false;
    }
    int status = 0;
    if (WaitForChild(child, status)) _waitStatus = status;
    return true;
}
