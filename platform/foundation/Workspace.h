// The applications running on this machine, as the process table shows them.
//
// An application's name is its enclosing ".app" bundle's name without the extension, or else its
// executable's file name; the kernel's short command name stands in when the executable cannot
// be read (another user's process). Processes that have ended (also those whose parent has not
// collected them yet) or end while the table is read are left out, and
// so are the caller itself and every process running a program from the bundle the caller's
// program lives in (the patcher and its launcher): a bundle an administrator names after the
// application it updates must not count as that application running.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The name an executable at `executablePath` runs under.
std::string ApplicationNameForExecutable(const std::string& executablePath);

// The outermost ".app" bundle folder `executablePath` lies in; none when it is in none.
std::optional<std::string> OutermostBundle(const std::string& executablePath);

// The names of the running processes, in the order of the table; empty when it cannot be read.
std::vector<std::string> LaunchedApplicationNames();
// The same, seen from a program at `ownExecutable`: those of its bundle are left out.
std::vector<std::string> LaunchedApplicationNames(const std::string& ownExecutable);

}  // namespace platform
