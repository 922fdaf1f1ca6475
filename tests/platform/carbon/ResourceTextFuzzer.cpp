// libFuzzer target: any text as a plug-in's resource text must open or be refused, and every
// resource it gives must be readable in full; never a crash or an access outside the handles.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/carbon/MacMemory.h"
#include "platform/carbon/Resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SInt16 file = OpenResourceText(reinterpret_cast<const char*>(data), size);
    if (file < 0) return 0;
    for (SInt16 id = 16000; id <= 16002; ++id) {
        Handle resource = Get1Resource(FourCC("Vstn"), id);
        if (!resource) continue;
        std::vector<char> copy(static_cast<std::size_t>(GetHandleSize(resource)));
        if (!copy.empty()) std::memcpy(copy.data(), *resource, copy.size());
        ReleaseResource(resource);
    }
    CloseResFile(file);
    return 0;
}
