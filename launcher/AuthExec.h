// AuthExec: obtains the administrator right once and runs one tool with it.
//
// Before the tool starts, the authorization's external form is left for it in the invoking
// user's private token folder (created exclusively, owner-only). The tool runs as root and the
// caller blocks until it has exited. Failures are logged through the platform's logging call and
// answered with a status; nothing throws.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/authorization/Authorization.h"
#include "platform/foundation/NotificationCenter.h"

class AuthExec {
public:
    // Results of preAuthorize.
    static constexpr int kGranted = 0;
    static constexpr int kCancelled = 1;
    static constexpr int kFailed = 2;

    // `tokenFolder` is where the token file for the tool is written: by default the invoking
    // user's private folder, which the patcher derives the same way.
    AuthExec();
    explicit AuthExec(std::string tokenFolder);
    AuthExec(const AuthExec&) = delete;
    AuthExec& operator=(const AuthExec&) = delete;

    // Asks for the administrator right, with the password prompt when one is needed.
    int preAuthorize();

    void setCommand(std::optional<std::string> command) { _command = std::move(command); }
    const std::optional<std::string>& command() const { return _command; }
    void setArguments(std::optional<std::vector<std::string>> arguments) { _arguments = std::move(arguments); }
    const std::optional<std::vector<std::string>>& arguments() const { return _arguments; }
    // The user data of the notification posted when a run ends.
    void setNotify(std::optional<platform::UserInfo> notify) { _notifyDict = std::move(notify); }
    const std::optional<platform::UserInfo>& getNotify() const { return _notifyDict; }

    // Hands over the token, runs the command with the right and waits for it. True when it was
    // started; its raw wait status is then in waitStatus(). Every call, also one that could not
    // run anything, ends by posting "AuthExec_ThreadWillExitNotification" about this object.
    bool execute();
    int waitStatus() const { return _waitStatus; }
    // Where the right is asked for only as the command starts (the desktop's dialog): kCancelled
    // or kFailed when it was dismissed or refused and the command never ran, else kGranted.
    int rightAtStart() const;
    // Why the right was refused, in the words of sudo or pkexec; empty when they gave none.
    std::string refusalReason() const { return _authRef ? _authRef->refusalReason() : std::string(); }

    static constexpr const char* kThreadWillExitNotification = "AuthExec_ThreadWillExitNotification";

private:
    bool run();
    // True when the token file was written.
    bool handOverToken() const;
    void removeUnreadToken() const;

    std::unique_ptr<platform::Authorization> _authRef;
    bool _authorized = false;
    std::optional<std::string> _command;
    std::optional<platform::UserInfo> _notifyDict;
    std::optional<std::vector<std::string>> _arguments;
    int _waitStatus = -1;
    std::string tokenFolder_;
};
