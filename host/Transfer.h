// The row exchange: copies a rectangle of planes between the host's image and a plug-in's
// transfer buffer, by the strides and plane order the plug-in describes.
#pragma once

#include <cstddef>
#include <optional>

#include "host/Image.h"

namespace host {

enum class Direction { FromBuffer, IntoBuffer };

struct TransferSpec {
    SInt32 top = 0, left = 0, bottom = 0, right = 0;
    SInt16 firstPlane = 0, lastPlane = 0;
    SInt32 columnStride = 1;
    SInt32 rowStride = 0;
    SInt32 planeStride = 1;
    UInt16 planeOrder[4] = {0, 1, 2, 3};
};

// The transfer the block describes, with the 32-bit rectangle when the host offered it and
// the plug-in took it.
TransferSpec TransferFromBlock(const HostParamBlock& block);

// Copies between image and buffer. `bufferSize`, when known, bounds the bytes the transfer may
// touch. Answers noErr, or paramErr (nothing copied) for a rectangle, plane or stride that
// leaves the image or the buffer.
OSErr Exchange(Image& image, const TransferSpec& transfer, Ptr buffer, std::optional<std::size_t> bufferSize,
               Direction direction);

}  // namespace host
