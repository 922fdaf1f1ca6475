// libFuzzer target: any bytes as a PAM file must read or be refused with a message, never touch
// memory outside the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/Pam.h"
#include "tests/support/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    host::Image image;
    std::string error;
    if (!host::ReadNetpbm(testsupport::FuzzInputFile(data, size, "input.pam"), &image, &error) && error.empty())
        std::abort();  // a refusal always says why
    return 0;
}
