// libFuzzer target: any bytes as a property list (XML or binary) must load or be refused, and
// every value asked for must come back as text or none.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/foundation/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto list = platform::PropertyList::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!list) return 0;
    for (std::string_view key : {"CFBundleIdentifier", "CFBundleShortVersionString", "CFBundleVersion", ""})
        (void)list->stringForKey(key);
    return 0;
}
