// Where imagehost finds the parts it loads: in the build, the desktop dialogs module beside it
// (host/) and the plug-ins in plugins/ of the build folder; once installed (bin/imagehost), both
// under the library folder (lib/zelvan/ and lib/zelvan/plugins/), where `cmake --install` puts them.
#pragma once

#include <string>

namespace host {

// The folder that holds ZelvanDesktopDialogs.so.
std::string ModuleFolder();
// The folder of the built-in plug-ins.
std::string BuiltInPluginFolder();

}  // namespace host
