/*
 * Wraps one OpenSSL digest context per Digest behind a flag that turns false at the first failed
 * call. add feeds the context and finishHex ends it. OfDescriptor and OfBytes each build a Digest,
 * feed it and finish it.
 */
#include "platform/foundation/Digest.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

constexpr std::size_t kReadChunk = 256 * 1024;

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

struct Digest::Context {
    std::unique_ptr<EVP_MD_CTX, ContextFree> evp{EVP_MD_CTX_new()};
    // Sticky: once false, add does nothing and finishHex answers none.
    bool good = false;
};

Digest::Digest(DigestKind kind) : context_(std::make_unique<Context>()) {
    const EVP_MD* method = kind == DigestKind::Md5 ? EVP_md5() : EVP_sha256();
    // A failed allocation or init leaves the digest unusable instead of throwing.
    context_->good = context_->evp && EVP_DigestInit_ex(context_->evp.get(), method, nullptr) == 1;
}

Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::add(const void* data, std::size_t size) {
    if (context_->good && size > 0) context_->good = EVP_DigestUpdate(context_->evp.get(), data, size) == 1;
}

std::optional<std::string> Digest::finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool good = context_->good && EVP_DigestFinal_ex(context_->evp.get(), digest, &length) == 1;
    // Cleared even on success, so a second finishHex answers none instead of finishing twice.
    context_->good = false;
    if (!good) return std::nullopt;
    return HexText({digest, length});
}

std::optional<std::string> Digest::OfDescriptor(int fd, DigestKind kind,
                                                const std::function<bool(std::uint64_t)>& read) {
    // One buffer per thread for all digests: allocating and zero-filling it per file cost
    // about a quarter of the time of hashing a tree of small files.
    thread_local const std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(kReadChunk);
    Digest digest(kind);
    while (true) {
        const ssize_t n = ::read(fd, chunk.get(), kReadChunk);
        // An interrupted read is retried; only another error gives none.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return digest.finishHex();
        digest.add(chunk.get(), static_cast<std::size_t>(n));
        // The callback hears each piece after it is digested: a 262144-byte read followed by 0
        // calls it once, with 262144.
        if (read && !read(static_cast<std::uint64_t>(n))) return std::nullopt;
    }
}

std::string Digest::OfBytes(std::string_view bytes, DigestKind kind) {
    Digest digest(kind);
    digest.add(bytes);
    // A digest that failed comes back as empty text.
    return digest.finishHex().value_or("");
}

std::string HexText(std::span<const unsigned char> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        // The high nibble comes first, then the low one: the byte 0x3c gives "3c".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

}  // namespace platform
