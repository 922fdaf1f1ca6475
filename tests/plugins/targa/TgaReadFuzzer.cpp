// libFuzzer target: any bytes as a Targa file must decode or be refused, never touch memory
// outside the reader's buffers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugins/targa-format/TgaMemoryHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tga::DecodeTga(std::vector<uint8_t>(data, data + size), 0x0F, false);
    return 0;
}
