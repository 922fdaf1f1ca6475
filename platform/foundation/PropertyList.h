// Property lists (XML or binary), read in-process: a bundle's Info.plist, the files named by the
// configuration's key-value check.
//
// Only the top-level dictionary is looked into, and only values that have a plain text form are
// handed out. Files larger than kMaxPropertyListBytes, unreadable files and files that are not
// property lists give none; nothing here throws.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::size_t kMaxPropertyListBytes = 16u << 20;

class PropertyList {
public:
    // The property list in the file at `path`, or none.
    static std::optional<PropertyList> load(const std::string& path);
    // The property list held in `data`, or none.
    static std::optional<PropertyList> parse(std::string_view data);

    PropertyList(PropertyList&&) noexcept;
    PropertyList& operator=(PropertyList&&) noexcept;
    ~PropertyList();

    // The value under `key` of the top-level dictionary as text: a string as it is, an integer
    // in decimal, a boolean as "1" or "0", a real in its shortest form. None when the root is not
    // a dictionary, the key is missing, or the value is a date, data, array or dictionary.
    std::optional<std::string> stringForKey(std::string_view key) const;

private:
    explicit PropertyList(void* root);

    struct Deleter {
        void operator()(void* root) const;
    };
    std::unique_ptr<void, Deleter> root_;
};

}  // namespace platform
