// libFuzzer target: any bytes as a PNG file must decode or be refused, never touch memory
// outside the reader's buffers or describe a transfer beyond them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugins/png-format/PngMemoryHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    png::DecodePng(std::vector<uint8_t>(data, data + size));
    return 0;
}
