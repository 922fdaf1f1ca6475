/*
 * Wraps platform::TemporaryFile for the converter's output: construction records a readable error
 * when the file cannot be made, and commit sets permissions and renames it over the target.
 */
#include "host/SafeOutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace host {

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    // A path that does not exist or cannot be examined never counts as the same file.
    if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

TemporaryOutput::TemporaryOutput(std::string target)
    : file_(platform::TemporaryFile::Beside(std::move(target), platform::TemporaryFile::Sync::None)) {
    if (!file_.ok()) {
        // errno is saved first, since building the message below may change it.
        const int why = errno;
        const std::string folder = std::filesystem::path(file_.destination()).parent_path().string();
        error_ = "cannot write in " + (folder.empty() ? std::string(".") : folder) + ": " + std::strerror(why);
    }
}

bool TemporaryOutput::commit(std::string* error) {
    // A converter's output need not outlive a power cut; a complete one replaces the target at once.
    const mode_t mask = umask(0);
    umask(mask);
    if (!file_.keepModeOfDestination(0666 & ~mask) || !file_.commit()) {
        *error = "cannot replace " + file_.destination() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace host
