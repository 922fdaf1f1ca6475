/*
 * Holds the process-wide ExecuteWithPrivileges instance and the id changes around it. Either
 * factory creates the instance once and raises the real and effective user id to 0; the
 * destructor, reached through releaseInstance, restores the ids saved at construction. performTask
 * runs a tool as the process itself. executeCommand goes through the authorization object, waits
 * for the child, stores its wait status and posts a notification.
 */
#include "patcher/system/ExecuteWithPrivileges.h"

#include <unistd.h>

#include "patcher/core/LoggerUtility.h"
#include "platform/authorization/HandOffFiles.h"
#include "platform/foundation/ChildProcess.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

std::unique_ptr<ExecuteWithPrivileges> sharedInstance;

}  // namespace

ExecuteWithPrivileges* ExecuteWithPrivileges::getInstance() {
    if (!sharedInstance) {
        // With no authorization, runCommand on this instance always returns false, while
        // performTask still runs tools.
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
    // Any status other than Done creates no instance, so a later call reads the token again.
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
    // The effective id goes first: with effective id 0, setuid(0) also sets the real and saved
    // ids, whereas it would be refused otherwise.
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
    // The real id is restored first, while the effective id is still 0 and so may set it freely.
    [[maybe_unused]] const int realDropped = setreuid(_savedUID, static_cast<uid_t>(-1));
    [[maybe_unused]] const int effectiveDropped = seteuid(_savedeUID);
    NSLevelledLog(3, "uid:%@ euid:%@", _savedUID, _savedeUID);
}

std::string ExecuteWithPrivileges::performTask(const std::string& path,
                                               const std::optional<std::vector<std::string>>& withArguments) {
    platform::CommandLine commandLine{path};
    if (withArguments) commandLine.insert(commandLine.end(), withArguments->begin(), withArguments->end());
    return platform::RunForOutput(commandLine).value_or("");
}

bool ExecuteWithPrivileges::executeCommand(const std::optional<std::string>& command,
                                           const std::optional<std::vector<std::string>>& withArguments) {
    // The reset stops a failed or unwaited run from showing the previous command's status.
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
    // A failed wait leaves -1 but still counts as started.
    if (const std::optional<int> status = platform::WaitForChild(child)) _waitStatus = *status;
    return true;
}
