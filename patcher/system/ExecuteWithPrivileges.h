// The patcher's single access point to the administrator rights it was started with.
//
// Creating the shared instance makes the whole process run as root (real and effective user id
// 0), so every tool started afterwards runs as root too; releasing it sets the saved ids back.
// A failed elevation is logged and the instance is used anyway: tools then run with the ids the
// process had.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/authorization/Authorization.h"

// Posted by executeCommand when it returns, with the instance as object.
inline constexpr const char* kExecuteWithPrivilegesExitNotification = "ExecuteWithPrivileges_ExitNotification";

class ExecuteWithPrivileges {
public:
    // The shared instance, created elevated when there is none.
    static ExecuteWithPrivileges* getInstance();
    // The shared instance, created from the launcher's token file when there is none; an existing
    // instance is returned as it is. Null when there is no instance and no usable token file.
    static ExecuteWithPrivileges* getInstanceUsingToken();
    // Releases the shared instance, if any; always true.
    static bool releaseInstance();

    ~ExecuteWithPrivileges();
    ExecuteWithPrivileges(const ExecuteWithPrivileges&) = delete;
    ExecuteWithPrivileges& operator=(const ExecuteWithPrivileges&) = delete;

    // Runs the tool with standard input and error inherited and returns everything it wrote to
    // standard output, decoded as UTF-8; the empty string when it could not be started or did
    // not exit with status 0.
    std::string performTask(const std::string& path, const std::optional<std::vector<std::string>>& withArguments);

    // Runs the tool through the launcher's authorization and waits for it; true when it was
    // started (its raw wait status is then in waitStatus()). Posts the exit notification in
    // either case.
    bool executeCommand(const std::optional<std::string>& command,
                        const std::optional<std::vector<std::string>>& withArguments);

    int waitStatus() const { return _waitStatus; }
    bool hasAuthorization() const { return _authRef != nullptr; }

private:
    explicit ExecuteWithPrivileges(std::unique_ptr<platform::Authorization> authorization);
    // Makes the real and effective user id 0; a failure is logged, with the ids when asked.
    void elevate(bool logIdsOnFailure);
    bool runCommand(const std::optional<std::string>& command,
                    const std::optional<std::vector<std::string>>& withArguments);

    std::unique_ptr<platform::Authorization> _authRef;
    uid_t _savedUID;
    uid_t _savedeUID;
    int _waitStatus = -1;
};
