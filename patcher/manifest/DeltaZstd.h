// The ZDELTA01 kind of patch (its layout is in Delta.h), behind the engine's format-neutral
// functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "patcher/manifest/Delta.h"
#include "patcher/manifest/DeltaInput.h"

namespace delta::zdelta {

// Bytes read by position from memory or from a file.
class Source {
public:
    explicit Source(std::span<const std::uint8_t> bytes) : memory_(bytes), size_(bytes.size()) {}
    Source(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    std::uint64_t size() const { return size_; }
    // `count` bytes from `at` (the caller keeps them within size()), read into `buffer` when
    // they come from a file; none when the file cannot be read.
    std::optional<std::span<const std::uint8_t>> get(std::uint64_t at, std::uint64_t count,
                                                     std::vector<std::uint8_t>& buffer) const;

private:
    std::span<const std::uint8_t> memory_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

PatchError Apply(const Source& old, const Source& patch, const Sink& sink, const ApplyLimits& limits);

// Hands the patch to `write` a piece at a time; false when compression fails or `write` does.
bool Make(const detail::Input& old, const detail::Input& next, const MakeOptions& options, const Sink& write);

std::optional<std::uint64_t> AnnouncedSize(std::span<const std::uint8_t> first);

}  // namespace delta::zdelta
