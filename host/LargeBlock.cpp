#include "host/LargeBlock.h"

#include <sys/mman.h>

#include <cstdlib>
#include <utility>

namespace host {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kSmallPage = 4096;

std::size_t RoundUp(std::size_t value, std::size_t unit) {
    return (value + unit - 1) / unit * unit;
}

// Maps `size` bytes (a multiple of the small page) from a huge-page boundary on: a larger
// mapping, trimmed at both ends.
std::uint8_t* MapAligned(std::size_t size) {
    std::size_t reserve = size + kHugePage;
    void* raw = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    auto start = reinterpret_cast<std::uintptr_t>(raw);
    std::uintptr_t aligned = RoundUp(start, kHugePage);
    if (aligned > start) munmap(raw, aligned - start);
    std::size_t tail = start + reserve - (aligned + size);
    if (tail) munmap(reinterpret_cast<void*>(aligned + size), tail);
    auto* data = reinterpret_cast<std::uint8_t*>(aligned);
    madvise(data, size, MADV_HUGEPAGE);  // a kernel without huge pages keeps small ones
    return data;
}

}  // namespace

LargeBlock::LargeBlock(std::size_t size) : size_(size) {
    if (size >= kHugeFrom) {
        // A block under one huge page takes a whole one; a larger one ends in small pages, so
        // that it holds no more memory than it needs.
        mapped_ = size < kHugePage ? kHugePage : RoundUp(size, kSmallPage);
        data_ = MapAligned(mapped_);
        if (!data_) mapped_ = 0;
    } else {
        data_ = static_cast<std::uint8_t*>(std::calloc(size ? size : 1, 1));
    }
    if (!data_) size_ = 0;
}

LargeBlock::~LargeBlock() {
    release();
}

LargeBlock::LargeBlock(LargeBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

LargeBlock& LargeBlock::operator=(LargeBlock&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

void LargeBlock::release() {
    if (mapped_)
        munmap(data_, mapped_);
    else
        std::free(data_);
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}

}  // namespace host
