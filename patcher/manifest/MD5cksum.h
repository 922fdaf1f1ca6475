// The MD5 digest of a file as 32 lowercase hexadecimal digits, computed in-process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class MD5cksum {
public:
    // None (and a log line) for a missing path, a path that does not exist, or a file that is not
    // a regular file or cannot be read to its end. The log names the file `shownAs` when given
    // (a file reached through an open folder has a path nobody would recognise). `read`, when
    // given, is told the bytes of each piece read and may stop the digest (none).
    static std::optional<std::string> getMD5cksumOfFile(const std::optional<std::string>& path,
                                                        const std::optional<std::string>& shownAs = std::nullopt,
                                                        const std::function<bool(std::uint64_t)>& read = {});
};
