// The applications running on this machine, as the process table shows them.
//
// An application's name is its enclosing ".app" bundle's name without the extension, or else its
// executable's file name; the kernel's short command name stands in when the executable cannot
// be read (another user's process). Processes that end while the table is read are left out.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The name an executable at `executablePath` runs under.
std::string ApplicationNameForExecutable(const std::string& executablePath);

// The names of the running processes, in the order of the table; empty when it cannot be read.
std::vector<std::string> LaunchedApplicationNames();

}  // namespace platform
