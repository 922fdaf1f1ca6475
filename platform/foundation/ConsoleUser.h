// The user logged in at the machine's console.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The user of the first login session (utmp) on a local console: a virtual terminal
// ("ttyN", "console") or a local graphical display (":N"). None when nobody is logged in
// there, or when the login records cannot be read.
std::optional<std::string> ConsoleUserName();

}  // namespace platform
