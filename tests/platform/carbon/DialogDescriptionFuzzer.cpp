// libFuzzer target: any text as a dialog description must parse or be refused with a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/carbon/DialogModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    const auto dialog = ParseDialogDescription(std::string(reinterpret_cast<const char*>(data), size), &error);
    if (!dialog && error.empty()) std::abort();  // a refusal always says why
    return 0;
}
