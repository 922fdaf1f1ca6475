#include "patcher/manifest/MD5cksum.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "patcher/core/LoggerUtility.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/UniqueFd.h"

namespace {

// O_NONBLOCK keeps a FIFO at the path from blocking the open; only regular files are read.
std::optional<std::string> DigestOfFile(const std::string& path) {
    const platform::UniqueFd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return platform::Digest::OfDescriptor(file.get(), platform::DigestKind::Md5);
}

}  // namespace

std::optional<std::string> MD5cksum::getMD5cksumOfFile(const std::optional<std::string>& path,
                                                       const std::optional<std::string>& shownAs) {
    if (!path) {
        NSLevelledLog(3, "File path should not be null");
        return std::nullopt;
    }
    struct stat st {};
    if (stat(path->c_str(), &st) != 0) {
        NSLevelledLog(3, "File does not exist");
        return std::nullopt;
    }
    const std::optional<std::string> digest = DigestOfFile(*path);
    if (!digest) {
        NSLevelledLog(0, "Failed to get file check sum");
        return std::nullopt;
    }
    NSLevelledLog(3, "Checksum of file : %@ is : %@", shownAs.value_or(*path), *digest);
    return digest;
}
