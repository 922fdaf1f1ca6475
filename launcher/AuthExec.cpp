#include "launcher/AuthExec.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <optional>

#include "platform/authorization/HandOffFiles.h"
#include "platform/foundation/ChildProcess.h"
#include "platform/foundation/Log.h"

namespace {

constexpr platform::AuthorizationFlags kPreAuthorizeFlags = platform::kAuthorizationFlagInteractionAllowed |
                                                            platform::kAuthorizationFlagExtendRights |
                                                            platform::kAuthorizationFlagPreAuthorize;

// The tool being waited for, for the signal handler below.
std::atomic<pid_t> runningTool{0};

// While the tool runs the launcher must not end before it: Ctrl-C reaches the tool from the
// terminal by itself, and a request to terminate or a closed terminal is passed on to it, which
// then stops where its work can be undone.
extern "C" void PassOn(int signal) {
    const pid_t tool = runningTool.load();
    if (tool > 0 && signal != SIGINT && signal != SIGQUIT) ::kill(tool, signal);
}

std::optional<int> WaitPassingSignalsOn(pid_t child) {
    runningTool = child;
    struct sigaction passOn {
    }, previous[4];
    passOn.sa_handler = PassOn;
    sigemptyset(&passOn.sa_mask);
    const int signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
    for (int i = 0; i < 4; ++i) sigaction(signals[i], &passOn, &previous[i]);
    const std::optional<int> status = platform::WaitForChild(child);
    for (int i = 0; i < 4; ++i) sigaction(signals[i], &previous[i], nullptr);
    runningTool = 0;
    return status;
}

}  // namespace

AuthExec::AuthExec() : AuthExec(platform::AuthTokenFolder(platform::InvokingUserId())) {}

AuthExec::AuthExec(std::string tokenFolder) : tokenFolder_(std::move(tokenFolder)) {}

int AuthExec::preAuthorize() {
    if (platform::Authorization::Create(_authRef) != platform::errAuthorizationSuccess) {
        _authRef.reset();
        return kFailed;
    }
    const platform::OSStatus status = _authRef->CopyRights(platform::kAuthorizationRightAdmin, kPreAuthorizeFlags);
    if (status == platform::errAuthorizationSuccess) {
        _authorized = true;
        return kGranted;
    }
    return status == platform::errAuthorizationCanceled ? kCancelled : kFailed;
}

bool AuthExec::execute() {
    const bool started = run();
    platform::NotificationCenter::defaultCenter().postNotification(kThreadWillExitNotification, this, _notifyDict);
    return started;
}

bool AuthExec::run() {
    if (!_authorized) {
        platform::Log("Must authorize before executing Install script");
        return false;
    }
    if (!_command) {
        platform::Log("No install script specified");
        return false;
    }
    const bool tokenWritten = handOverToken();
    pid_t child = -1;
    const bool started = _authRef->ExecuteWithPrivileges(*_command, _arguments.value_or(std::vector<std::string>{}),
                                                         child) == platform::errAuthorizationSuccess;
    if (started) {
        if (const std::optional<int> status = WaitPassingSignalsOn(child)) _waitStatus = *status;
    }
    if (tokenWritten) removeUnreadToken();
    return started;
}

int AuthExec::rightAtStart() const {
    if (!_authRef || _waitStatus == -1) return kGranted;
    const platform::OSStatus status = _authRef->RightAtToolStart(_waitStatus);
    if (status == platform::errAuthorizationSuccess) return kGranted;
    return status == platform::errAuthorizationCanceled ? kCancelled : kFailed;
}

bool AuthExec::handOverToken() const {
    platform::AuthorizationExternalForm form;
    if (_authRef->MakeExternalForm(form) != platform::errAuthorizationSuccess) return false;
    if (platform::WriteAuthToken(form, tokenFolder_, platform::InvokingUserId()) == platform::HandOffStatus::Done)
        return true;
    platform::Log("Unable to write the authorization token file");
    return false;
}

// A tool that never read its token must not leave it lying around, nor block the next launch,
// whose token file is created exclusively.
void AuthExec::removeUnreadToken() const {
    unlink((tokenFolder_ + "/" + std::string(platform::kAuthTokenFileName)).c_str());
}
