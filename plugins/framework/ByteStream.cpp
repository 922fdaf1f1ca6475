/*
 * MemoryStream's file operations over its byte vector: reads stop at the end of the data, writes
 * grow the vector, and the position may move past the end.
 */
#include "plugins/framework/ByteStream.h"

#include <algorithm>
#include <cstring>

#include "platform/carbon/MacTypes.h"

namespace plugin {

int16_t MemoryStream::read(int32_t& count, void* destination) {
    const int32_t wanted = std::max(count, 0);
    const int32_t left = std::max(length() - position_, 0);
    count = std::min(wanted, left);
    if (count > 0) std::memcpy(destination, bytes_.data() + position_, size_t(count));
    position_ += count;
    return count < wanted ? eofErr : noErr;
}

int16_t MemoryStream::write(int32_t count, const void* source) {
    if (count <= 0) return noErr;
    const size_t end = size_t(position_) + size_t(count);
    // After a move past the end, the gap before the written bytes is zero-filled, since resize
    // value-initializes new bytes.
    if (end > bytes_.size()) bytes_.resize(end);
    std::memcpy(bytes_.data() + position_, source, size_t(count));
    position_ += count;
    return noErr;
}

int16_t MemoryStream::setPosition(int32_t offset) {
    if (offset < 0) return posErr;
    position_ = offset;
    return noErr;
}

}  // namespace plugin
