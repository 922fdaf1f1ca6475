#include "platform/ui/UserInterface.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/TerminalBackend.h"

namespace platform::ui {

namespace {

std::string Describe(const std::string& title, const std::string& message, const std::vector<std::string>& buttons) {
    std::string text = title + ": " + message + " [";
    for (std::size_t i = 0; i < buttons.size(); ++i) text += (i > 0 ? " / " : "") + buttons[i];
    return text + "]";
}

// Nobody to ask: an alert that only informs is logged; nobody answers a question for a person,
// so it takes its cancel button, and a list of applications still running is never retried.
class LogBackend : public Backend {
public:
    int runAlert(const Alert& alert) override {
        const int chosen = CancelButtonIndex(alert.buttons);
        Log("Alert: " + Describe(alert.title, alert.message, alert.buttons) + " -> " +
            (alert.buttons.empty() ? std::string() : alert.buttons[static_cast<std::size_t>(chosen)]));
        return chosen;
    }
    void presentSheet(const Alert& alert, std::function<void(int)> ended) override { ended(runAlert(alert)); }
    void showProgress(const ProgressView&) override {}
    void setProgressCancelAction(std::function<void()>) override {}
    int runListWindow(const ListWindow& window) override {
        const int cancel = CancelButtonIndex(window.buttons);
        Log("Alert: " + Describe(window.title, window.heading + "\n" + window.names, window.buttons) + " -> " +
            (window.buttons.empty() ? std::string() : window.buttons[cancel]));
        return cancel;
    }
};

// Never destroyed at exit: a window system's library may already have torn itself down by
// then, and threads still running at exit may still draw.
std::unique_ptr<Backend>& Installed() {
    static auto* const backend = new std::unique_ptr<Backend>;
    return *backend;
}

std::function<int(const Alert&)>& Responder() {
    static std::function<int(const Alert&)> responder;
    return responder;
}

bool IsSocket(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The desktop windows, a module in the program's bundle (Contents/Frameworks) loaded the first
// time a display is there to show them: a run that shows no window never loads Qt.
struct DesktopModule {
    bool (*canOpen)() = nullptr;
    Backend* (*create)() = nullptr;
};

const DesktopModule& Desktop() {
    static const DesktopModule module = [] {
        DesktopModule loaded;
        std::error_code error;
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return loaded;
        const std::filesystem::path path = program.parent_path().parent_path() / "Frameworks" / "ZelvanDesktopUI.so";
        if (!std::filesystem::exists(path, error)) return loaded;
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            Log(std::string("Desktop windows unavailable: ") + dlerror());
            return loaded;
        }
        loaded.canOpen = reinterpret_cast<bool (*)()>(dlsym(handle, "ZelvanDesktopUICanOpen"));
        loaded.create = reinterpret_cast<Backend* (*)()>(dlsym(handle, "ZelvanDesktopUICreate"));
        if (loaded.canOpen == nullptr || loaded.create == nullptr) loaded = {};
        return loaded;
    }();
    return module;
}

}  // namespace

// A display we can reach. Opening an unreachable one would end the process inside the window
// system's library, so its socket is looked for first; a platform named explicitly (the
// offscreen one of the tests) is trusted.
bool DisplayPresent() {
    if (std::getenv("QT_QPA_PLATFORM") != nullptr && (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"))) {
        return true;
    }
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (wayland[0] == '/' ? IsSocket(wayland) : runtime && IsSocket(std::string(runtime) + "/" + wayland)) {
            return true;
        }
    }
    if (const char* display = std::getenv("DISPLAY"); display && *display) {
        const std::string value = display;
        const auto colon = value.rfind(':');
        if (colon == std::string::npos) return false;
        // A remote display (host:N) cannot be checked here; a local one has its socket.
        if (colon > 0 && value.compare(0, colon, "unix") != 0) return true;
        const std::string number = value.substr(colon + 1, value.find('.', colon) - colon - 1);
        return IsSocket("/tmp/.X11-unix/X" + number);
    }
    return false;
}

void Backend::runMainLoop() {
    RunLoop::Main().run();
}

BackendKind ChooseBackend(bool interactive) {
    if (!interactive) return BackendKind::Log;
    if (DisplayPresent() && Desktop().canOpen && Desktop().canOpen()) return BackendKind::Desktop;
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) return BackendKind::Terminal;
    return BackendKind::Log;
}

BackendKind Start(BackendKind kind) {
    if (kind == BackendKind::Desktop && Desktop().create) {
        Installed().reset(Desktop().create());
        return kind;
    }
    if (kind != BackendKind::Log) {
        if (auto terminal = TerminalBackend::OpenControllingTerminal()) {
            Installed() = std::move(terminal);
            return BackendKind::Terminal;
        }
    }
    Installed() = std::make_unique<LogBackend>();
    return BackendKind::Log;
}

void Start(std::unique_ptr<Backend> backend) {
    Installed() = std::move(backend);
}

Backend& Current() {
    if (!Installed()) Installed() = std::make_unique<LogBackend>();
    return *Installed();
}

int RunAlert(const Alert& alert) {
    if (Responder()) return Responder()(alert);
    return Current().runAlert(alert);
}

void SetAlertResponder(std::function<int(const Alert&)> responder) {
    Responder() = std::move(responder);
}

void ShowProgress(const ProgressView& view) {
    RunLoop& loop = RunLoop::Main();
    if (!loop.isRunning()) {
        Current().showProgress(view);
        return;
    }
    // Waiting keeps the pictures in order and never lets a busy walk flood the main thread.
    loop.performOnMainThread([view] { Current().showProgress(view); }, true);
}

void PresentSheet(const Alert& alert, std::function<void(int)> ended) {
    if (Responder()) {
        ended(Responder()(alert));
        return;
    }
    Current().presentSheet(alert, std::move(ended));
}

void SetApplicationIcon(const std::string& imagePath) {
    Current().setApplicationIcon(imagePath);
}

void SetProgressCancelAction(std::function<void()> action) {
    Current().setProgressCancelAction(std::move(action));
}

int RunListWindow(const ListWindow& window) {
    if (Responder()) {
        return Responder()(
            Alert{AlertStyle::Standard, window.title, window.heading + "\n" + window.names, window.buttons, {}});
    }
    return Current().runListWindow(window);
}

void RunMainLoop() {
    Current().runMainLoop();
}

}  // namespace platform::ui
