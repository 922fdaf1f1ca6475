#include "patcher/core/LoggerUtility.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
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

// The home of the user the process runs as. HOME counts only for an ordinary user, so a run can
// be pointed at a scratch home; as root it comes from the password database, since a HOME left
// by the invoking user would put root's writes in a folder that user controls.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (geteuid() != 0 && home && *home) return home;
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return "/";
}

// Opens the log file at the absolute `path` for appending, creating it and its missing folders
// (0755), one folder at a time from "/" without following any link, so a link planted on the
// way cannot carry the writes elsewhere. -1 on failure.
int OpenWithoutLinks(const std::string& path) {
    int dir = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::filesystem::path target = std::filesystem::path(path).lexically_normal();
    std::vector<std::string> parts;
    for (const auto& part : target.relative_path()) parts.push_back(part.string());
    if (parts.empty()) return -1;
    std::string reached;
    for (std::size_t i = 0; dir >= 0 && i < parts.size(); ++i) {
        const char* name = parts[i].c_str();
        reached += "/" + parts[i];
        int next;
        if (i + 1 == parts.size()) {
            next = openat(dir, name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        } else {
            next = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0 && errno == ENOENT && mkdirat(dir, name, 0755) == 0) {
                next = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (next < 0) {
                // Something else (a file, a link) holds the place: the folder below it cannot be made.
                const bool occupied = errno == ENOTDIR || errno == ELOOP;
                const std::string folder = occupied && i + 2 < parts.size() ? reached + "/" + parts[i + 1] : reached;
                NSLevelledLog(0, "Failed to create directory: %@", folder);
            }
        }
        close(dir);
        dir = next;
    }
    return dir;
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

void NSFormatLog(int type) {
    WriteLogEntry(GetSeparatorStringGivenType(type));
}

std::string CenteredHeading(int type, std::string_view heading) {
    const std::string_view separator = GetSeparatorStringGivenType(type);
    const std::size_t length = heading.size();
    if (length + 4 >= separator.size()) return std::string(heading);
    const std::string_view pad = separator.substr(0, (separator.size() - length - 2) / 2);
    return platform::Format("%@ %@ %@", pad, heading, pad);
}

std::string RunLogPath() {
    return ExpandTilde(std::string(kLogFilePath));
}

bool StartLogging(const std::string& path) {
    namespace fs = std::filesystem;
    const std::string file = fs::absolute(ExpandTilde(path)).string();
    const int fd = OpenWithoutLinks(file);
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
