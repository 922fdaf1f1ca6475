/*
 * Computes a file's MD5 in-process. DigestOfFile opens and reads the file and sorts the outcome
 * into four kinds. getMD5cksumOfFile then turns each kind into a log line at its own level, and
 * into a digest or none.
 */
#include "patcher/manifest/MD5cksum.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "patcher/core/LoggerUtility.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/UniqueFd.h"

namespace {

enum class Read { Done, Missing, Failed, Stopped };

// O_NONBLOCK keeps a FIFO at the path from blocking the open; only regular files are read. The
// open itself tells a missing file, so no stat goes before it.
Read DigestOfFile(const std::string& path, std::optional<std::string>& digest,
                  const std::function<bool(std::uint64_t)>& read) {
    const platform::UniqueFd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // ENOENT, ENOTDIR and ELOOP count as a missing file, which is logged at level 3. Any other
    // open error, such as a permission refusal, is a failure logged at level 0.
    if (!file) return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? Read::Missing : Read::Failed;
    struct stat st {};
    // A FIFO, device or folder opened thanks to O_NONBLOCK is refused here rather than read.
    if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Read::Failed;
    posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    bool stopped = false;
    digest = platform::Digest::OfDescriptor(file.get(), platform::DigestKind::Md5, [&](std::uint64_t bytes) {
        // Returning false from this callback stops the digest. `stopped` records that the stop
        // came from `read`, so a stop asked for by the caller is told apart from a read error.
        // When no `read` is given, the digest is never stopped.
        stopped = read && !read(bytes);
        return !stopped;
    });
    return digest ? Read::Done : stopped ? Read::Stopped : Read::Failed;
}

}  // namespace

std::optional<std::string> MD5cksum::getMD5cksumOfFile(const std::optional<std::string>& path,
                                                       const std::optional<std::string>& shownAs,
                                                       const std::function<bool(std::uint64_t)>& read) {
    if (!path) {
        NSLevelledLog(3, "File path should not be null");
        return std::nullopt;
    }
    std::optional<std::string> digest;
    switch (DigestOfFile(*path, digest, read)) {
        case Read::Missing: NSLevelledLog(3, "File does not exist"); return std::nullopt;
        case Read::Stopped:
            NSLevelledLog(3, "Checksum of file %@ stopped", shownAs.value_or(*path));
            return std::nullopt;
        case Read::Failed: NSLevelledLog(0, "Failed to get file check sum"); return std::nullopt;
        case Read::Done: break;
    }
    NSLevelledLog(3, "Checksum of file : %@ is : %@", shownAs.value_or(*path), *digest);
    return digest;
}
