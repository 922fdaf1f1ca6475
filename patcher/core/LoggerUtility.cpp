#include "patcher/core/LoggerUtility.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include "patcher/core/CommonUtility.h"
#include "platform/foundation/Log.h"

namespace {

constexpr std::string_view kSeparators[] = {
    "*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*",
    "=================================================================",
    "-----------------------------------------------------------------",
    ".................................................................",
};

// HOME first, as the platform does, so that a run can be pointed at a scratch home.
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string ExpandTilde(const std::string& path) {
    if (path == "~" || path.starts_with("~/")) return HomeFolder() + path.substr(1);
    return path;
}

}  // namespace

std::string_view GetSeparatorStringGivenType(int type) {
    if (type < 0 || type > 3) return {};
    return kSeparators[type];
}

void WriteLogEntry(std::string_view text) {
    if (!text.empty()) platform::Log(text);
}

void NSFormatLog(int type) { WriteLogEntry(GetSeparatorStringGivenType(type)); }

std::string CenteredHeading(int type, std::string_view heading) {
    const std::string_view separator = GetSeparatorStringGivenType(type);
    const std::size_t length = heading.size();
    if (length + 4 >= separator.size()) return std::string(heading);
    const std::string_view pad = separator.substr(0, (separator.size() - length - 2) / 2);
    return platform::Format("%@ %@ %@", pad, heading, pad);
}

std::string RunLogPath() { return ExpandTilde(std::string(kLogFilePath)); }

bool StartLogging(const std::string& path) {
    namespace fs = std::filesystem;
    const std::string file = ExpandTilde(path);
    const std::string folder = fs::path(file).parent_path().string();
    std::error_code ec;
    if (!fs::exists(file, ec) && !fs::exists(folder, ec) && !CreateDirectoryAtPath(folder)) return false;

    // A link planted where the log goes must not redirect a root process's writes.
    const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool redirected = dup2(fd, STDERR_FILENO) >= 0;
    close(fd);
    return redirected;
}

void StartRunLog() {
    if (!StartLogging(std::string(kLogFilePath))) {
        NSLevelledLog(3, "Logging Failed");
        return;
    }
    NSFormatLog(0);
    NSFormatLogWithHeading(0, "Zelvan Software Update");
    NSFormatLog(0);
}
