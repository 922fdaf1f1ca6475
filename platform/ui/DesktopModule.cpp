// The entry points of the desktop windows' module (see UserInterface.cpp, which loads it).
#include "platform/ui/DesktopBackend.h"

extern "C" {

__attribute__((visibility("default"))) bool ZelvanDesktopUICanOpen() {
    return platform::ui::DesktopBackend::CanOpen();
}

__attribute__((visibility("default"))) platform::ui::Backend* ZelvanDesktopUICreate() {
    return new platform::ui::DesktopBackend;
}
}
