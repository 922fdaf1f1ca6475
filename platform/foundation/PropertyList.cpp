#include "platform/foundation/PropertyList.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <plist/plist.h>

namespace platform {
namespace {

// Version files are small; anything larger is not one.
constexpr std::streamsize kMaxPropertyListBytes = 8 << 20;

struct PlistDeleter {
    void operator()(void* plist) const { plist_free(static_cast<plist_t>(plist)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

std::optional<std::string> ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data;
    data.resize(static_cast<size_t>(kMaxPropertyListBytes) + 1);
    in.read(data.data(), kMaxPropertyListBytes + 1);
    if (in.bad() || in.gcount() > kMaxPropertyListBytes) return std::nullopt;
    data.resize(static_cast<size_t>(in.gcount()));
    return data;
}

}  // namespace

std::optional<std::string> ReadPropertyListString(const std::string& path, const std::string& key) {
    auto data = ReadSmallFile(path);
    if (!data || data->empty()) return std::nullopt;
    plist_t raw = nullptr;
    plist_from_memory(data->data(), static_cast<uint32_t>(data->size()), &raw);
    PlistPtr root(raw);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
    plist_t item = plist_dict_get_item(root.get(), key.c_str());
    if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(item, &value);
    if (!value) return std::nullopt;
    std::string result(value);
    std::free(value);
    return result;
}

}  // namespace platform
