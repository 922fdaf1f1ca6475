/*
 * Plans and allocates the buffers of one read or write. Plan derives the row, conversion and
 * compressed sizes from g.rowBytes, g.hostRowStride and the host's free space, and stores them in
 * g. AllocateBuffers then takes each nonzero slot from the host's buffer procedures, locks it and
 * clears it, and releases everything if any step fails. ReleaseBuffers unlocks and disposes every
 * slot and nulls its id and address, so a second call does nothing. HostBuffer is the
 * single-buffer counterpart and frees itself in its destructor. The remaining functions handle
 * Adam7 pass counts, a row exchange that keeps the description's stride, sample byte swapping and
 * inversion, and zlib's allocators.
 */
#include "plugins/png-format/PngBuffers.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "plugins/framework/FirstError.h"
#include "plugins/framework/RowLoop.h"

namespace png {
namespace {

// Sizes reach newBuffer as int32_t, so nothing above the int32 maximum can be requested.
constexpr int64_t kMaxBuffer = std::numeric_limits<int32_t>::max();

struct BufferSizes {
    int64_t bytes[kBufferSlots] = {};
};

// The most rows any Adam7 pass takes, at least 1. For height 10, passes 6 and 7 (start 0 and 1,
// step 2) each take 5, so the answer is 5.
int32_t MostPassRows(int32_t height) {
    int32_t most = 1;
    for (int pass = 0; pass < 7; ++pass)
        most = std::max(most, PassCount(height, kAdam7StartRow[pass], kAdam7RowStep[pass]));
    return most;
}

// Rows per chunk from a quarter of the host's free space; at least one, at most the image.
int32_t ChunkRows(const PngGlobals& g, BufferProcs& procs, BufferUse use, bool convert, int32_t height) {
    // Without a bufferSpace procedure the space is 0, available goes negative and the clamp gives
    // 1 row.
    const int64_t space = procs.bufferSpace ? procs.bufferSpace() / 4 : 0;
    // One row is held back for kPrior, and when writing another for kRaw, the same fixed slots
    // Plan allocates.
    int64_t available = space - g.rowLength - (use == BufferUse::Writing ? g.rowLength : 0);
    int64_t unit = g.rowLength;
    if (convert) {
        available -= g.rowLength;
        unit = g.convertRowLength;
    }
    if (use == BufferUse::Reading)
        available -= g.compressedSize;
    else
        unit += g.compressedSize;
    // Example, reading without conversion: bufferSpace 4,000,000 gives 1,000,000; with rowLength
    // 1001 and compressedSize 1114, available is 1,000,000 - 1001 - 1114 = 997,885, and 997,885 /
    // 1001 gives 996 rows, capped at height.
    return int32_t(std::clamp<int64_t>(available / unit, 1, height));
}

BufferSizes Plan(PngGlobals& g, BufferProcs& procs, BufferUse use, bool interlaced, int32_t height) {
    g.rowLength = g.rowBytes + 1;
    g.convertRowLength = g.hostRowStride + 8;
    // For rowBytes 1000 this gives 1000 + 13 + 100 = 1113 bytes.
    g.compressedSize = g.rowBytes + 13 + (g.rowBytes + 1) / 10;
    const bool convert = interlaced || (use == BufferUse::Reading && g.convertsRows);
    int32_t rowRows = 1;
    if (interlaced) {
        // Writing interlaced needs host rows for the largest pass at once; reading interlaced
        // converts one row at a time into the whole-image kImage slot.
        g.convertRows = use == BufferUse::Writing ? MostPassRows(height) : 1;
        g.rowsPerChunk = g.convertRows;
    } else {
        g.rowsPerChunk = ChunkRows(g, procs, use, convert, height);
        g.convertRows = convert ? g.rowsPerChunk : 0;
        // Converted rows pass through kConvert, so kRow needs only one file row; otherwise file
        // rows go to the host directly and kRow holds the whole chunk.
        rowRows = convert ? 1 : g.rowsPerChunk;
    }
    BufferSizes sizes;
    sizes.bytes[kCompressed] = g.compressedSize;
    sizes.bytes[kRow] = int64_t(rowRows) * g.rowLength;
    sizes.bytes[kConvert] = int64_t(g.convertRows) * g.convertRowLength;
    sizes.bytes[kPrior] = g.rowLength;
    sizes.bytes[kRaw] = use == BufferUse::Writing ? g.rowLength : 0;
    sizes.bytes[kImage] = interlaced && use == BufferUse::Reading ? int64_t(g.hostRowStride) * height : 0;
    return sizes;
}

// A zero size leaves the slot null and counts as success. After a refusal the id may already be
// set; the caller's ReleaseBuffers disposes it.
bool Allocate(PngGlobals& g, BufferProcs& procs, int slot, int64_t size) {
    if (size == 0) return true;
    if (size > kMaxBuffer || procs.newBuffer(int32_t(size), &g.bufferIds[slot]) != noErr || !g.bufferIds[slot])
        return false;
    g.buffers[slot] = reinterpret_cast<uint8_t*>(procs.lockBuffer(g.bufferIds[slot], true));
    if (!g.buffers[slot]) return false;
    // Passes fill every pixel of the whole image, so only the row buffers start cleared.
    if (slot != kImage) std::memset(g.buffers[slot], 0, size_t(size));
    return true;
}

}  // namespace

int32_t PassCount(int32_t size, int32_t start, int32_t step) {
    // Example: size 10, start 4, step 8 gives (10 - 4 - 1) / 8 + 1 = 1; size 4, start 4 gives 0.
    return size > start ? (size - start - 1) / step + 1 : 0;
}

int32_t PassRowBytes(int32_t width, int pass, int bitDepth, int channels) {
    const int64_t pixels = PassCount(width, kAdam7StartColumn[pass], kAdam7ColumnStep[pass]);
    // The product is taken in 64 bits and rounded up to whole bytes: 3 pixels at depth 1 with 1
    // channel are 3 bits, so 1 byte.
    return int32_t((pixels * bitDepth * channels + 7) / 8);
}

bool AllocateBuffers(PngGlobals& g, BufferProcs& procs, BufferUse use, bool interlaced, int32_t height) {
    const int64_t rowBytes = g.rowBytes;
    // These bounds keep rowLength, convertRowLength and compressedSize (about 1.1 × rowBytes + 14)
    // inside int32_t.
    bool ok = rowBytes > 0 && rowBytes < kMaxBuffer / 2 - 16 && g.hostRowStride < kMaxBuffer / 2 - 16;
    if (ok) {
        const BufferSizes sizes = Plan(g, procs, use, interlaced, height);
        for (int slot = 0; slot < kBufferSlots && ok; ++slot) ok = Allocate(g, procs, slot, sizes.bytes[slot]);
    }
    if (!ok) {
        // Frees the slots taken before the failure; a host refusal is reported as errFormatDamaged
        // too.
        ReleaseBuffers(g, procs);
        plugin::Fail(g, errFormatDamaged);
    }
    return ok;
}

void ReleaseBuffers(PngGlobals& g, BufferProcs& procs) {
    for (int slot = 0; slot < kBufferSlots; ++slot) {
        if (g.bufferIds[slot]) {
            procs.unlockBuffer(g.bufferIds[slot]);
            procs.disposeBuffer(g.bufferIds[slot]);
        }
        g.bufferIds[slot] = nullptr;
        g.buffers[slot] = nullptr;
    }
}

HostBuffer::HostBuffer(BufferProcs& procs, int64_t size) : procs_(procs) {
    if (size <= 0 || size > kMaxBuffer) return;
    if (procs.newBuffer(int32_t(size), &id_) == noErr && id_)
        data_ = reinterpret_cast<uint8_t*>(procs.lockBuffer(id_, true));
}

HostBuffer::~HostBuffer() {
    if (!id_) return;
    procs_.unlockBuffer(id_);
    procs_.disposeBuffer(id_);
}

int16_t ExchangeRows(plugin::HostCalls& host, plugin::ImageDescription& image, int32_t top, int32_t bottom,
                     uint8_t* buffer, int32_t stride) {
    // The stride is put back after the call, so the caller's description is left as it was.
    const int32_t kept = image.rowStride;
    plugin::SetChunkRectangle(image, plugin::RowOrder::kTopFirst, top, bottom - top);
    image.transferBuffer = buffer;
    image.rowStride = stride;
    const int16_t err = host.exchangeRows(image);
    image.rowStride = kept;
    return err;
}

void SwapSamplePairs(uint8_t* bytes, int32_t count) {
    if constexpr (std::endian::native == std::endian::big) return;
    // With an odd count, the last byte stays where it is.
    for (int32_t i = 0; i + 1 < count; i += 2) std::swap(bytes[i], bytes[i + 1]);
}

void InvertBytes(uint8_t* bytes, int32_t count) {
    for (int32_t i = 0; i < count; ++i) bytes[i] = uint8_t(~bytes[i]);
}

voidpf ZlibAlloc(voidpf, uInt items, uInt size) {
    // calloc returns zeroed memory; the opaque pointer is ignored.
    return std::calloc(items, size);
}

void ZlibFree(voidpf, voidpf address) {
    std::free(address);
}

}  // namespace png
