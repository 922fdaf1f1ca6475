// Message digests taken piece by piece (in-process, OpenSSL's EVP interface), and the lowercase
// hexadecimal text they are compared and logged as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

enum class DigestKind { Md5, Sha256 };

class Digest {
public:
    explicit Digest(DigestKind kind);
    ~Digest();
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;

    void add(const void* data, std::size_t size);
    void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }
    // The digest's hexadecimal text; none when the digest could not be taken. Ends the digest.
    std::optional<std::string> finishHex();

    // The whole of what `fd` reads from where it stands, or none when a read fails. `read`, when
    // given, is told the bytes of each piece read; answering false stops the digest (none).
    static std::optional<std::string> OfDescriptor(int fd, DigestKind kind,
                                                   const std::function<bool(std::uint64_t)>& read = {});
    static std::string OfBytes(std::string_view bytes, DigestKind kind);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// "00ff..." for the bytes given.
std::string HexText(std::span<const unsigned char> bytes);

}  // namespace platform
