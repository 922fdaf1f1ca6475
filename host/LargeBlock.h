// Zero-filled memory for whole images and the plug-ins' row buffers.
//
// A large conversion used to spend most of its system time in page faults: one per 4 KiB page
// of every image and buffer, each costly on a virtual machine. Blocks of LargeBlock::kHugeFrom
// bytes or more are therefore mapped on 2 MiB boundaries and offered to the kernel for huge
// pages (one fault per 2 MiB; a block under 2 MiB takes one whole); pages never touched still
// cost no memory. Smaller blocks come from the heap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

class LargeBlock {
public:
    static constexpr std::size_t kHugeFrom = std::size_t(1) << 20;

    LargeBlock() = default;
    // Allocates `size` zeroed bytes; data() is null when memory is short.
    explicit LargeBlock(std::size_t size);
    ~LargeBlock();
    LargeBlock(LargeBlock&& other) noexcept;
    LargeBlock& operator=(LargeBlock&& other) noexcept;
    LargeBlock(const LargeBlock&) = delete;
    LargeBlock& operator=(const LargeBlock&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void release();

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;  // bytes mapped; 0: the block came from the heap
};

}  // namespace host
