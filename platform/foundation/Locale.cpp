#include "Locale.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

#include "Format.h"

namespace platform {
namespace {

bool IsLetters(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (!std::isalpha(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

std::string UserLocale() {
    std::string_view name;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (value && *value) {
            name = value;
            break;
        }
    }
    // language[_territory][.codeset][@modifier]
    name = name.substr(0, name.find_first_of(".@"));
    const size_t sep = name.find('_');
    if (sep != std::string_view::npos) {
        const std::string_view language = name.substr(0, sep);
        const std::string_view country = name.substr(sep + 1);
        if (IsLetters(language) && IsLetters(country)) return Format("%@_%@", language, country);
    }
    return "en_US";
}

}  // namespace platform
