/*
 * Reports a run's outcome either through the update manager's result library or as an alert. Each
 * report method first calls runningUnderTovik, which opens the library and asks it for a client
 * path; if one comes back, setInstallerResults opens the library a second time and sends a result
 * code. Without a path, ShowFinishAlert runs a one-button alert that also points to the shared run
 * log. The path the library is loaded from is process-wide state, which setLibraryPath sets.
 */
#include "patcher/core/TovikInstallerResultsWrapper.h"

#include <dlfcn.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "patcher/core/LoggerUtility.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/ui/Alert.h"

namespace {

using GetClientAppPathFunction = int(std::uint32_t*, char*);
using SetInstallerResultsFunction = int(int, const char*);

constexpr std::uint32_t kClientPathBufferSize = 1024;

// Result codes the update manager understands.
constexpr int kTovikUpToDate = 0;
constexpr int kTovikCancelled = 2;
constexpr int kTovikFailed = 4;

// A function-local static, so the override is ready before any call; it stays set until
// setLibraryPath clears it.
std::optional<std::string>& LibraryPathOverride() {
    static std::optional<std::string> path;
    return path;
}

std::string LibraryPath() {
    if (LibraryPathOverride()) return *LibraryPathOverride();
    return platform::Bundle::Main().bundlePath() + "/" + std::string(kInstallerResultsBundlePath);
}

struct LibraryCloser {
    void operator()(void* handle) const { dlclose(handle); }
};

// The library, open for the length of one call.
class InstallerResultsLibrary {
public:
    // RTLD_NOW makes a library whose symbols cannot all be bound fail here, not mid-call; a failed
    // dlopen leaves the handle null, and unique_ptr then never calls dlclose.
    InstallerResultsLibrary() : handle_(dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL)) {}

    template <typename Function>
    Function* resolve(const char* name) const {
        // A library that did not load and a missing function both give nullptr, which callers
        // treat alike.
        return handle_ ? reinterpret_cast<Function*>(dlsym(handle_.get(), name)) : nullptr;
    }

private:
    // Closed when the object leaves scope, so a resolved function pointer is used only within the
    // same call.
    std::unique_ptr<void, LibraryCloser> handle_;
};

// A single-button alert that waits for "Finish".
void ShowFinishAlert(platform::ui::AlertStyle style, const std::string& titleKey, const std::string& message) {
    // Whatever the outcome, the user is told where the details are.
    const int answer =
        platform::ui::RunAlert({style,
                                platform::LocalizedString(titleKey),
                                message,
                                {platform::LocalizedString("Finish")},
                                platform::Format(platform::LocalizedString("Log file message"), ShareRunLog())});
    // The alert has one button, so any answer but 0 is only logged.
    if (answer != 0) NSLevelledLog(3, "Unexpected up to date alert result (%d)", answer);
}

// `messageKey` says whether the run had changed anything (which it then put back) or not.
void ShowCancelledAlert(const char* messageKey) {
    ShowFinishAlert(platform::ui::AlertStyle::Warning, "Update cancelled title", platform::LocalizedString(messageKey));
    NSLevelledLog(3, "User cancelled the update.");
}

}  // namespace

std::optional<std::string> TovikInstallerResultsWrapper::clientAppPath() {
    const InstallerResultsLibrary library;
    auto* getPath = library.resolve<GetClientAppPathFunction>("TovikGetClientAppPath");
    if (getPath == nullptr) return std::nullopt;
    std::vector<char> buffer(kClientPathBufferSize, '\0');
    std::uint32_t length = kClientPathBufferSize;
    // The library gets the buffer's size in `length`; 1 means the path fit.
    int result = getPath(&length, buffer.data());
    // A 0 with nonzero `length` is read as "too small": a reported 2000 gives a 2001-byte buffer
    // and a second call with length 2001.
    if (result == 0 && length != 0) {
        NSLevelledLog(3, "length != 0");
        buffer.assign(static_cast<std::size_t>(length) + 1, '\0');
        length = static_cast<std::uint32_t>(buffer.size());
        result = getPath(&length, buffer.data());
    }
    // Any result other than 1, after either call, means no path and so no update manager.
    if (result != 1) return std::nullopt;
    NSLevelledLog(3, " 1 == tovikResult");
    // Forces a terminator even when the library filled every byte.
    buffer.back() = '\0';  // whatever the library wrote, the text ends inside the buffer
    return std::string(buffer.data());
}

bool TovikInstallerResultsWrapper::runningUnderTovik() {
    return clientAppPath().has_value();
}

bool TovikInstallerResultsWrapper::setInstallerResults(int code, const std::optional<std::string>& message) {
    const InstallerResultsLibrary library;
    auto* setResults = library.resolve<SetInstallerResultsFunction>("TovikSetInstallerResults");
    if (setResults == nullptr) return false;
    // An absent message goes as a null pointer; only a return of 1 counts as accepted.
    return setResults(code, message ? message->c_str() : nullptr) == 1;
}

bool TovikInstallerResultsWrapper::setInstallerResults(int code) {
    return setInstallerResults(code, std::nullopt);
}

// Does no work and always reports success.
bool TovikInstallerResultsWrapper::cleanup() {
    return true;
}

void TovikInstallerResultsWrapper::reportAlreadyUpToDate(const std::string& text) {
    NSLevelledLog(3, "_reportAlreadyUpToDate");
    if (runningUnderTovik()) {
        // Only the code is sent; the text is shown only in the alert.
        setInstallerResults(kTovikUpToDate);
        return;
    }
    ShowFinishAlert(platform::ui::AlertStyle::Standard, "UpToDate Title", text);
}

void TovikInstallerResultsWrapper::reportUpToDate(const std::string& text) {
    NSLevelledLog(3, "_reportUpToDate");
    if (runningUnderTovik()) {
        setInstallerResults(kTovikUpToDate);
        return;
    }
    ShowFinishAlert(platform::ui::AlertStyle::Standard, "UpToDate Title", text);
}

void TovikInstallerResultsWrapper::reportUpdateFailed(const std::string& text) {
    NSLevelledLog(3, "_reportUpdateFailed");
    if (runningUnderTovik()) {
        // The manager gets the caller's text as it is, while the alert wraps it in the localized
        // message.
        setInstallerResults(kTovikFailed, text);
        return;
    }
    // The format is our own localized text; the caller's text is only its argument.
    ShowFinishAlert(platform::ui::AlertStyle::Critical, "Installing the patch title",
                    platform::Format(platform::LocalizedString("Update failed message"), text));
}

void TovikInstallerResultsWrapper::reportUpdateCancelled() {
    NSLevelledLog(3, "UpdateEngine:_reportUpdateCancelled");
    if (runningUnderTovik()) {
        NSLevelledLog(3, "User cancelled installation. Notifying Tovik.");
        // The manager is sent the same localized text the alert would show.
        setInstallerResults(kTovikCancelled, platform::LocalizedString("Update undone message"));
        return;
    }
    // The walk had begun: what it changed was put back.
    ShowCancelledAlert("Update undone message");
}

void TovikInstallerResultsWrapper::reportUpdateFailedTryAgain(const std::string& names) {
    if (runningUnderTovik()) {
        // Only the manager's message names the applications; the alert below shows the generic
        // cancelled text without them.
        setInstallerResults(kTovikCancelled,
                            platform::Format(platform::LocalizedString("TOVIK_reportUpdateFailedTryAgain"), names));
        return;
    }
    ShowCancelledAlert("Update cancelled message");
}

void TovikInstallerResultsWrapper::setLibraryPath(std::optional<std::string> path) {
    // Every later load in the process uses this path.
    LibraryPathOverride() = std::move(path);
}
