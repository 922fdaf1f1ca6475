// The delta engine's view of its input files: mapped for reading, with the pages a pass has
// moved over handed back, or read by position.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace delta::detail {

using Index = std::int64_t;

inline std::optional<std::uint64_t> FileSize(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

// A file mapped for reading; empty files map to nothing.
class Mapping {
public:
    explicit Mapping(int fd) {
        const std::optional<std::uint64_t> size = FileSize(fd);
        if (!size) return;
        size_ = static_cast<std::size_t>(*size);
        ok_ = true;
        if (size_ == 0) return;
        void* at = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (at == MAP_FAILED) {
            ok_ = false;
            return;
        }
        data_ = static_cast<const std::uint8_t*>(at);
    }
    ~Mapping() {
        if (data_) munmap(const_cast<std::uint8_t*>(data_), size_);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    bool ok() const { return ok_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool ok_ = false;
};

// Bytes of a stretch of memory. Pages of a mapped file that a long pass has moved over are
// handed back, so a file read from front to back keeps only the part in use resident; touching
// them again reads them anew.
class Input {
public:
    Input(std::span<const std::uint8_t> bytes, bool mapped) : bytes_(bytes), mapped_(mapped) {}

    const std::uint8_t* data() const { return bytes_.data(); }
    Index size() const { return static_cast<Index>(bytes_.size()); }
    bool mapped() const { return mapped_; }

    // Drops the pages wholly within [from, to).
    void release(Index from, Index to) const {
        if (!mapped_) return;
        const Index page = static_cast<Index>(sysconf(_SC_PAGESIZE));
        from = std::max<Index>(from, 0);
        to = std::min(to, size());
        const Index first = (from + page - 1) / page * page;
        const Index last = to / page * page;
        if (last > first) {
            madvise(const_cast<std::uint8_t*>(data()) + first, static_cast<std::size_t>(last - first), MADV_DONTNEED);
        }
    }

private:
    std::span<const std::uint8_t> bytes_;
    bool mapped_;
};

// Bytes read by position from memory or from a file.
class Source {
public:
    explicit Source(std::span<const std::uint8_t> bytes) : memory_(bytes), size_(bytes.size()) {}
    Source(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    std::uint64_t size() const { return size_; }
    // `count` bytes from `at` (the caller keeps them within size()), read into `buffer` when
    // they come from a file; none when the file cannot be read.
    std::optional<std::span<const std::uint8_t>> get(std::uint64_t at, std::uint64_t count,
                                                     std::vector<std::uint8_t>& buffer) const {
        if (fd_ < 0) return memory_.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(count));
        buffer.resize(static_cast<std::size_t>(count));
        for (std::uint64_t done = 0; done < count;) {
            const ssize_t got = pread(fd_, buffer.data() + done, count - done, static_cast<off_t>(at + done));
            if (got <= 0) return std::nullopt;
            done += static_cast<std::uint64_t>(got);
        }
        return std::span<const std::uint8_t>(buffer);
    }

private:
    std::span<const std::uint8_t> memory_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace delta::detail
