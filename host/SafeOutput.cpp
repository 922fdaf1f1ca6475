#include "host/SafeOutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace host {

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

TemporaryOutput::TemporaryOutput(std::string target) : target_(std::move(target)) {
    std::filesystem::path target_path(target_);
    std::filesystem::path folder = target_path.parent_path();
    std::string pattern = (folder / ("." + target_path.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        error_ =
            "cannot write in " + (folder.empty() ? std::string(".") : folder.string()) + ": " + std::strerror(errno);
        return;
    }
    close(fd);
    path_ = name.data();
}

TemporaryOutput::~TemporaryOutput() {
    if (!path_.empty() && !committed_) unlink(path_.c_str());
}

bool TemporaryOutput::commit(std::string* error) {
    struct stat existing {};
    mode_t mode;
    if (stat(target_.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (chmod(path_.c_str(), mode) != 0 || rename(path_.c_str(), target_.c_str()) != 0) {
        *error = "cannot replace " + target_ + ": " + std::strerror(errno);
        return false;
    }
    committed_ = true;
    return true;
}

}  // namespace host
