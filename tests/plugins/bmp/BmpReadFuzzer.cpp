// libFuzzer target: any bytes as a BMP file must decode or be refused, never touch memory
// outside the reader's buffers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugins/bmp-format/BmpMemoryHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bmp::DecodeBmp(std::vector<uint8_t>(data, data + size), 0x0F, false);
    return 0;
}
