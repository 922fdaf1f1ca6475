#include "plugins/framework/ByteSource.h"

#include <algorithm>

#include "platform/carbon/MacTypes.h"

namespace plugin {

ByteSource::~ByteSource() {
    if (cursor_ != end_ && !io_.failed()) io_.setPosition(bufferStart_ + int32_t(cursor_ - buffer_.data()));
}

uint8_t ByteSource::refill() {
    cursor_ = end_ = nullptr;
    if (io_.failed()) return 0;
    if (pending_ != noErr) {
        io_.failRead(pending_);
        return 0;
    }
    if (buffer_.empty()) buffer_.resize(size_t(capacity_));
    bufferStart_ = io_.position();
    // Never past the end: some streams keep the end of the file as their sticky error.
    const int32_t length = io_.length();
    int32_t count = length >= 0 ? std::clamp(length - bufferStart_, 0, capacity_) : capacity_;
    const int16_t err = count > 0 ? io_.readSome(count, buffer_.data()) : int16_t(eofErr);
    if (count == 0) {
        io_.failRead(err != noErr ? err : eofErr);
        return 0;
    }
    // Bytes that came before an error are still the file's: the error waits until they are taken.
    if (err != noErr && err != eofErr) pending_ = err;
    cursor_ = buffer_.data();
    end_ = cursor_ + count;
    return *cursor_++;
}

}  // namespace plugin
