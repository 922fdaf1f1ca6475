/*
 * Picks who answers option dialogs. If standard input is not a terminal, nobody is there and
 * nothing is returned. If a display variable is set and the desktop dialog module loads, answers
 * come through a window. Otherwise, when standard error is also a terminal, the text form is used.
 * Each kind hands out an event source that captures `this`, so the object must outlive every
 * source taken from it.
 */
#include "host/PersonAtDialogs.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "host/InstallLayout.h"
#include "host/Interrupt.h"
#include "platform/carbon/DialogTextForm.h"

namespace host {

namespace {

constexpr const char* kDesktopModule = "ZelvanDesktopDialogs.so";

bool DisplayNamed() {
    // A variable that is set but empty counts as no display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value && *value) return true;
    return false;
}

class AtTerminal : public PersonAtDialogs {
public:
    EventSource source() override {
        return [this](EventRecord* event) { return form_.next(event); };
    }

private:
    // The form reads answers from standard input and draws on standard error.
    DialogTextForm form_{STDIN_FILENO, STDERR_FILENO};
};

// The module's C interface (platform/carbon/desktop/DesktopDialogs.h).
class AtWindow : public PersonAtDialogs {
public:
    using OpenFn = void* (*)(bool (*)());
    using NextFn = bool (*)(void*, EventRecord*);
    using CloseFn = void (*)(void*);

    static std::unique_ptr<AtWindow> Load() {
        // The module is looked up in ModuleFolder; nothing is returned if the library, any of its
        // three functions, or its open call fails.
        void* module = dlopen((ModuleFolder() + "/" + kDesktopModule).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) return nullptr;
        auto open = reinterpret_cast<OpenFn>(dlsym(module, "ZelvanDesktopDialogsOpen"));
        auto next = reinterpret_cast<NextFn>(dlsym(module, "ZelvanDesktopDialogsNext"));
        auto close = reinterpret_cast<CloseFn>(dlsym(module, "ZelvanDesktopDialogsClose"));
        // Ctrl-C while the window is open cancels the dialog; the conversion then ends as interrupted.
        void* dialogs = open && next && close ? open(&Interrupted) : nullptr;
        // Left loaded either way: the process ends without unloading libraries.
        if (!dialogs) return nullptr;
        return std::unique_ptr<AtWindow>(new AtWindow(dialogs, next, close));
    }
    // The window session opened in Load is closed exactly once, here.
    ~AtWindow() override { close_(dialogs_); }

    EventSource source() override {
        return [this](EventRecord* event) { return next_(dialogs_, event); };
    }

private:
    AtWindow(void* dialogs, NextFn next, CloseFn close) : dialogs_(dialogs), next_(next), close_(close) {}
    void* dialogs_;
    NextFn next_;
    CloseFn close_;
};

}  // namespace

std::unique_ptr<PersonAtDialogs> PersonAtDialogs::Open() {
    if (isatty(STDIN_FILENO) != 1) return nullptr;
    if (DisplayNamed())
        if (auto window = AtWindow::Load()) return window;
    // Standard error must be a terminal too, since the text form draws there.
    if (isatty(STDERR_FILENO) != 1) return nullptr;
    return std::make_unique<AtTerminal>();
}

}  // namespace host
