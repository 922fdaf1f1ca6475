// Authorization: the right to run tools as the administrator (root).
//
// A process that already runs as root holds every right at once. On a desktop session without a
// terminal, with polkit's pkexec installed, the right is asked for by the desktop's password
// dialog, which pkexec shows when it starts the tool (it cannot be asked for apart); whether it
// was granted is known from the tool's wait status (RightAtToolStart); pkexec starts the tool
// through the installed helper of the polkit action "com.zelvan.softwareupdate.install", whose
// message says a software update asks. Any other user is pre-authorized by "sudo -v" (which
// asks for the password on the terminal when it has to, saying a software update needs it), and
// tools then run through "sudo -n", which reuses that pre-authorization without asking again.
// Statuses are the authorization services' numbers; nothing here throws or logs.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using OSStatus = std::int32_t;

inline constexpr OSStatus errAuthorizationSuccess = 0;
inline constexpr OSStatus errAuthorizationDenied = -60005;
inline constexpr OSStatus errAuthorizationCanceled = -60006;
inline constexpr OSStatus errAuthorizationInternal = -60008;
inline constexpr OSStatus errAuthorizationToolExecuteFailure = -60031;

using AuthorizationFlags = std::uint32_t;
inline constexpr AuthorizationFlags kAuthorizationFlagDefaults = 0;
inline constexpr AuthorizationFlags kAuthorizationFlagInteractionAllowed = 1;
inline constexpr AuthorizationFlags kAuthorizationFlagExtendRights = 2;
inline constexpr AuthorizationFlags kAuthorizationFlagPreAuthorize = 16;

// The one right this system asks for.
inline constexpr std::string_view kAuthorizationRightAdmin = "system.privilege.admin";

// The form in which an authorization is handed to another process: an opaque random token.
struct AuthorizationExternalForm {
    std::array<std::uint8_t, 32> bytes{};
};

class Authorization {
public:
    // A new authorization holding no rights yet. Fails (errAuthorizationInternal) only when no
    // random token can be drawn.
    static OSStatus Create(std::unique_ptr<Authorization>& authorization);

    // The authorization another process handed over in its external form. It holds the
    // administrator right when this process runs as root, the way a tool started through it does.
    static OSStatus CreateFromExternalForm(const AuthorizationExternalForm& form,
                                           std::unique_ptr<Authorization>& authorization);

    // Acquires `right`. Only kAuthorizationRightAdmin exists; any other right is denied. Without
    // kAuthorizationFlagInteractionAllowed no password is ever asked for. A user who interrupts
    // the password prompt gets errAuthorizationCanceled; a refused password, a user without sudo
    // rights or a missing sudo gets errAuthorizationDenied or errAuthorizationInternal.
    OSStatus CopyRights(std::string_view right, AuthorizationFlags flags);

    OSStatus MakeExternalForm(AuthorizationExternalForm& form) const;

    // Starts `tool` with `arguments` as root and hands back its process id; the caller waits for
    // it. Standard streams are inherited. errAuthorizationDenied when the right is not held,
    // errAuthorizationToolExecuteFailure when the process cannot be started.
    OSStatus ExecuteWithPrivileges(const std::string& tool, const std::vector<std::string>& arguments,
                                   pid_t& child) const;

    bool holdsAdminRight() const { return adminRight_; }

    // For a tool started through the desktop's dialog: errAuthorizationCanceled when the user
    // dismissed it, errAuthorizationDenied when the right was refused, else success (the tool
    // ran). Always success for the other ways, which ask before the tool starts.
    OSStatus RightAtToolStart(int waitStatus) const;

    // Why the right was refused in the words of the tool that asked for it (sudo's or pkexec's
    // last line on the standard error, which still reaches ours as well); empty when it gave none.
    std::string refusalReason() const;

private:
    explicit Authorization(const AuthorizationExternalForm& token) : token_(token) {}

    AuthorizationExternalForm token_;
    bool adminRight_ = false;
    bool viaPolkit_ = false;
    std::string refusal_;
    // What pkexec and the tool write to the standard error while it runs (Authorization.cpp).
    mutable std::shared_ptr<class ErrorTail> toolErrors_;
};

}  // namespace platform
