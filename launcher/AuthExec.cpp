#include "launcher/AuthExec.h"

#include <unistd.h>

#include "platform/authorization/HandOffFiles.h"
#include "platform/foundation/ChildProcess.h"
#include "platform/foundation/Log.h"

namespace {

constexpr platform::AuthorizationFlags kPreAuthorizeFlags = platform::kAuthorizationFlagInteractionAllowed |
                                                            platform::kAuthorizationFlagExtendRights |
                                                            platform::kAuthorizationFlagPreAuthorize;

}  // namespace

AuthExec::AuthExec() : AuthExec(platform::AuthTokenFolder(platform::InvokingUserId())) {}

AuthExec::AuthExec(std::string tokenFolder) : _tokenFolder(std::move(tokenFolder)) {}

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
        if (const std::optional<int> status = platform::WaitForChild(child)) _waitStatus = *status;
    }
    if (tokenWritten) removeUnreadToken();
    return started;
}

bool AuthExec::handOverToken() const {
    platform::AuthorizationExternalForm form;
    if (_authRef->MakeExternalForm(form) != platform::errAuthorizationSuccess) return false;
    if (platform::WriteAuthToken(form, _tokenFolder, platform::InvokingUserId()) == platform::HandOffStatus::Done)
        return true;
    platform::Log("Unable to write the authorization token file");
    return false;
}

// A tool that never read its token must not leave it lying around, nor block the next launch,
// whose token file is created exclusively.
void AuthExec::removeUnreadToken() const {
    unlink((_tokenFolder + "/" + std::string(platform::kAuthTokenFileName)).c_str());
}
