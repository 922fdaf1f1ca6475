#include "platform/authorization/Authorization.h"

#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/foundation/ChildProcess.h"

namespace platform {
namespace {

constexpr const char* kSudo = "/usr/bin/sudo";
constexpr const char* kPkexec = "/usr/bin/pkexec";
constexpr const char* kEnv = "/usr/bin/env";
// Installed with the polkit action that names it; without it pkexec starts the tool through env
// and its dialog can only say that a program wants to run.
constexpr const char* kPolkitHelper = ZELVAN_POLKIT_HELPER;
// What sudo says when it asks for the password (%p: whose password).
constexpr const char* kSudoPrompt = "A software update needs the password of %p to change the installed application: ";
// pkexec's exit statuses when the tool was not started.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;
// What a window of the tool needs to reach the user's display; pkexec clears the environment.
constexpr const char* kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR"};

// A desktop session without a terminal, where only a graphical dialog can ask for the password.
bool DesktopWithoutTerminal() {
    return access(kPkexec, X_OK) == 0 && !isatty(STDIN_FILENO) &&
           (std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr);
}

bool DrawToken(AuthorizationExternalForm& form) {
    std::size_t filled = 0;
    while (filled < form.bytes.size()) {
        const ssize_t n = getrandom(form.bytes.data() + filled, form.bytes.size() - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

// "sudo -v" refreshes the user's sudo credentials, asking for the password when needed.
OSStatus PreAuthorizeWithSudo(bool interactive) {
    std::vector<std::string> commandLine{kSudo, "-v", "-p", kSudoPrompt};
    if (!interactive) commandLine.insert(commandLine.begin() + 1, "-n");
    const pid_t child = SpawnChild(commandLine);
    const std::optional<int> waited = child < 0 ? std::nullopt : WaitForChild(child);
    if (!waited) return errAuthorizationInternal;
    const int status = *waited;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return errAuthorizationSuccess;
    // sudo re-raises the signal that interrupted its password prompt.
    if (WIFSIGNALED(status)) return errAuthorizationCanceled;
    return errAuthorizationDenied;
}

}  // namespace

OSStatus Authorization::Create(std::unique_ptr<Authorization>& authorization) {
    AuthorizationExternalForm token;
    if (!DrawToken(token)) return errAuthorizationInternal;
    authorization.reset(new Authorization(token));
    return errAuthorizationSuccess;
}

OSStatus Authorization::CreateFromExternalForm(const AuthorizationExternalForm& form,
                                               std::unique_ptr<Authorization>& authorization) {
    authorization.reset(new Authorization(form));
    authorization->adminRight_ = geteuid() == 0;
    return errAuthorizationSuccess;
}

OSStatus Authorization::CopyRights(std::string_view right, AuthorizationFlags flags) {
    if (right != kAuthorizationRightAdmin) return errAuthorizationDenied;
    if (geteuid() != 0 && (flags & kAuthorizationFlagInteractionAllowed) && DesktopWithoutTerminal()) {
        viaPolkit_ = true;
        adminRight_ = true;
        return errAuthorizationSuccess;
    }
    const OSStatus status =
        geteuid() == 0 ? errAuthorizationSuccess : PreAuthorizeWithSudo(flags & kAuthorizationFlagInteractionAllowed);
    if (status == errAuthorizationSuccess) adminRight_ = true;
    return status;
}

OSStatus Authorization::MakeExternalForm(AuthorizationExternalForm& form) const {
    form = token_;
    return errAuthorizationSuccess;
}

OSStatus Authorization::ExecuteWithPrivileges(const std::string& tool, const std::vector<std::string>& arguments,
                                              pid_t& child) const {
    if (!adminRight_) return errAuthorizationDenied;
    std::vector<std::string> commandLine;
    if (viaPolkit_) {
        commandLine = {kPkexec, "--disable-internal-agent", access(kPolkitHelper, X_OK) == 0 ? kPolkitHelper : kEnv};
        for (const char* name : kDisplayVariables) {
            if (const char* value = std::getenv(name)) commandLine.push_back(std::string(name) + "=" + value);
        }
    } else if (geteuid() != 0) {
        commandLine = {kSudo, "-n", "--"};
    }
    commandLine.push_back(tool);
    commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
    child = SpawnChild(commandLine);
    return child >= 0 ? errAuthorizationSuccess : errAuthorizationToolExecuteFailure;
}

OSStatus Authorization::RightAtToolStart(int waitStatus) const {
    if (!viaPolkit_ || !WIFEXITED(waitStatus)) return errAuthorizationSuccess;
    if (WEXITSTATUS(waitStatus) == kPkexecDismissed) return errAuthorizationCanceled;
    if (WEXITSTATUS(waitStatus) == kPkexecNotAuthorized) return errAuthorizationDenied;
    return errAuthorizationSuccess;
}

}  // namespace platform
