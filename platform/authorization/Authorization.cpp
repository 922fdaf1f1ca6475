#include "platform/authorization/Authorization.h"

#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/foundation/ChildProcess.h"
#include "platform/foundation/UniqueFd.h"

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

// The last line of `text` that holds more than blanks, without its "sudo: " or similar prefix
// kept (the person knows which tool asked from the message around it).
std::string LastLine(const std::string& text) {
    std::string last;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
        start = end + 1;
    }
    return last;
}

// "sudo -v" refreshes the user's sudo credentials, asking for the password when needed. What it
// says on the standard error is passed on and its last line kept in `said`; it starts nothing
// that outlives it, so reading to the end of its output ends when it does.
OSStatus PreAuthorizeWithSudo(bool interactive, std::string& said) {
    std::vector<std::string> commandLine{kSudo, "-v", "-p", kSudoPrompt};
    if (!interactive) commandLine.insert(commandLine.begin() + 1, "-n");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return errAuthorizationInternal;
    UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    const pid_t child = SpawnChild(commandLine, {.standardError = writeEnd.get()});
    writeEnd.reset();
    std::string errors;
    if (child >= 0) DrainOutput(readEnd.get(), &errors);
    if (!errors.empty() && write(STDERR_FILENO, errors.data(), errors.size()) < 0) {
        // The person's terminal is gone; the reason is still kept.
    }
    said = LastLine(errors);
    const std::optional<int> waited = child < 0 ? std::nullopt : WaitForChild(child);
    if (!waited) return errAuthorizationInternal;
    const int status = *waited;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return errAuthorizationSuccess;
    // sudo re-raises the signal that interrupted its password prompt.
    if (WIFSIGNALED(status)) return errAuthorizationCanceled;
    return errAuthorizationDenied;
}

}  // namespace

// Passes what pkexec and the tool write to the standard error on to ours while they run, and
// keeps the last of it: when pkexec refuses, its own reason ("No authentication agent found").
// The reader ends when the last writer closes the pipe: the patcher points its standard error
// at its log early, so nothing it leaves running keeps the pipe open.
class ErrorTail {
public:
    static constexpr std::size_t kKept = 4096;

    explicit ErrorTail(UniqueFd readEnd) : state_(std::make_shared<State>()) {
        state_->readEnd = std::move(readEnd);
        // The reader holds the state itself: a run that went on leaves it to end on its own.
        reader_ = std::thread([state = state_] { Read(*state); });
    }
    ~ErrorTail() {
        if (reader_.joinable()) reader_.detach();
    }
    ErrorTail(const ErrorTail&) = delete;
    ErrorTail& operator=(const ErrorTail&) = delete;

    // The last line, once every writer has ended.
    std::string lastLine() {
        if (reader_.joinable()) reader_.join();
        return LastLine(state_->kept);
    }

private:
    struct State {
        UniqueFd readEnd;
        std::string kept;
    };

    static void Read(State& state) {
        char chunk[1024];
        while (true) {
            const ssize_t n = ::read(state.readEnd.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            if (write(STDERR_FILENO, chunk, static_cast<std::size_t>(n)) < 0) {
                // Nobody reads our standard error; the text is still kept.
            }
            state.kept.append(chunk, static_cast<std::size_t>(n));
            if (state.kept.size() > kKept) state.kept.erase(0, state.kept.size() - kKept);
        }
    }

    std::shared_ptr<State> state_;
    std::thread reader_;
};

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
    const OSStatus status = geteuid() == 0
                                ? errAuthorizationSuccess
                                : PreAuthorizeWithSudo(flags & kAuthorizationFlagInteractionAllowed, refusal_);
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
    SpawnOptions options;
    UniqueFd writeEnd;
    if (viaPolkit_) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            writeEnd.reset(fds[1]);
            toolErrors_ = std::make_shared<ErrorTail>(UniqueFd(fds[0]));
            options.standardError = writeEnd.get();
        }
    }
    child = SpawnChild(commandLine, options);
    return child >= 0 ? errAuthorizationSuccess : errAuthorizationToolExecuteFailure;
}

OSStatus Authorization::RightAtToolStart(int waitStatus) const {
    if (!viaPolkit_ || !WIFEXITED(waitStatus)) return errAuthorizationSuccess;
    if (WEXITSTATUS(waitStatus) == kPkexecDismissed) return errAuthorizationCanceled;
    if (WEXITSTATUS(waitStatus) == kPkexecNotAuthorized) return errAuthorizationDenied;
    return errAuthorizationSuccess;
}

std::string Authorization::refusalReason() const {
    // pkexec ended without starting the tool, so nothing else holds its error pipe.
    if (toolErrors_) return toolErrors_->lastLine();
    return refusal_;
}

}  // namespace platform
