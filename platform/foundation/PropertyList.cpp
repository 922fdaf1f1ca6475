#include "platform/foundation/PropertyList.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include <plist/plist.h>

#include "platform/foundation/WholeFile.h"

namespace platform {
namespace {

std::string RealText(double value) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string();
}

}  // namespace

void PropertyList::Deleter::operator()(void* root) const {
    plist_free(static_cast<plist_t>(root));
}

PropertyList::PropertyList(void* root) : root_(root) {}
PropertyList::PropertyList(PropertyList&&) noexcept = default;
PropertyList& PropertyList::operator=(PropertyList&&) noexcept = default;
PropertyList::~PropertyList() = default;

std::optional<PropertyList> PropertyList::load(const std::string& path) {
    const std::optional<std::string> data = ReadWholeFile(path, kMaxPropertyListBytes);
    if (!data) return std::nullopt;
    return parse(*data);
}

std::optional<PropertyList> PropertyList::parse(std::string_view data) {
    if (data.empty() || data.size() > kMaxPropertyListBytes) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    if (!root) return std::nullopt;
    return PropertyList(root);
}

std::optional<std::string> PropertyList::stringForKey(std::string_view key) const {
    const plist_t root = static_cast<plist_t>(root_.get());
    if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
    const std::string name(key);
    const plist_t value = plist_dict_get_item(root, name.c_str());
    switch (plist_get_node_type(value)) {
        case PLIST_STRING: {
            // By pointer: the copying call asserts that the string holds no zero byte, which a
            // binary property list can break, and the assertion would end the process. The library
            // keeps such a string only up to its zero byte (the length it records is the file's),
            // so the text ends there.
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(value, &length);
            return text ? std::optional<std::string>(std::string(text, strnlen(text, length))) : std::nullopt;
        }
        case PLIST_UINT: {
            uint64_t number = 0;
            plist_get_uint_val(value, &number);
            // Integers are stored as 64 bits; negative ones in two's complement.
            return std::to_string(static_cast<int64_t>(number));
        }
        case PLIST_BOOLEAN: {
            uint8_t flag = 0;
            plist_get_bool_val(value, &flag);
            return flag ? "1" : "0";
        }
        case PLIST_REAL: {
            double number = 0;
            plist_get_real_val(value, &number);
            return RealText(number);
        }
        default: return std::nullopt;
    }
}

}  // namespace platform
