/*
 * Answers the user of the first USER_PROCESS login record whose terminal line is a local console.
 */
#include "ConsoleUser.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include <utmpx.h>

namespace platform {
namespace {

bool IsConsoleLine(std::string_view line) {
    if (line == "console") return true;
    // ":0" and "tty2" match, while ":", "tty" and "ttyS0" do not.
    if (line.size() > 1 && line[0] == ':') return true;
    if (line.size() > 3 && line.substr(0, 3) == "tty") {
        for (const char c : line.substr(3))
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> ConsoleUserName() {
    std::optional<std::string> user;
    setutxent();
    while (const utmpx* entry = getutxent()) {
        if (entry->ut_type != USER_PROCESS) continue;
        // The fixed-size fields need not end in a NUL, so strnlen bounds them by the field size.
        const std::string_view line(entry->ut_line, strnlen(entry->ut_line, sizeof entry->ut_line));
        const std::string_view name(entry->ut_user, strnlen(entry->ut_user, sizeof entry->ut_user));
        if (!name.empty() && IsConsoleLine(line)) {
            user = std::string(name);
            break;
        }
    }
    // The break also leads here, so the records are closed on every path.
    endutxent();
    return user;
}

}  // namespace platform
