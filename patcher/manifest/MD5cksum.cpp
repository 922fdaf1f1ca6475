#include "patcher/manifest/MD5cksum.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "patcher/core/LoggerUtility.h"
#include "platform/foundation/UniqueFd.h"

namespace {

constexpr std::size_t kReadChunk = 256 * 1024;

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string Hex(const unsigned char* bytes, unsigned int length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

bool DigestStream(int fd, EVP_MD_CTX* context) {
    // One buffer per thread for all digests: allocating and zero-filling it per file cost
    // about a quarter of the time of hashing a tree of small files.
    thread_local const std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(kReadChunk);
    while (true) {
        const ssize_t n = read(fd, chunk.get(), kReadChunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (EVP_DigestUpdate(context, chunk.get(), static_cast<std::size_t>(n)) != 1) return false;
    }
}

// O_NONBLOCK keeps a FIFO at the path from blocking the open; only regular files are read.
std::optional<std::string> DigestOfFile(const std::string& path) {
    const platform::UniqueFd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
        !DigestStream(file.get(), context.get()) || EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return std::nullopt;
    }
    return Hex(digest, length);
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
