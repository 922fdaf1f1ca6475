// libFuzzer target: any bytes as an old file and a patch, read as either format, must apply or
// be refused, never touch memory outside the buffers. Input: a 2-byte old-file length
// (little-endian), the old file, the patch.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "patcher/manifest/Delta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::span<const std::uint8_t> input(data + 2, size - 2);
    const std::size_t oldSize = std::min<std::size_t>(data[0] | (data[1] << 8), input.size());
    std::vector<std::uint8_t> out;
    for (const delta::PatchFormat format : {delta::PatchFormat::Bsdiff40, delta::PatchFormat::Zdelta01}) {
        delta::ApplyPatch(format, input.first(oldSize), input.subspan(oldSize), out, {.maxNewSize = 1 << 24});
    }
    return 0;
}
