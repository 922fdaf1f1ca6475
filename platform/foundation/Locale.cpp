/*
 * Derives the user's locale and message languages from the first non-empty setting among LC_ALL,
 * LC_MESSAGES and LANG, stripping any codeset and modifier before splitting the language from the
 * territory.
 */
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

// language[_territory], without [.codeset][@modifier], of the first locale setting given.
std::string_view LocaleName() {
    // Stays empty when no variable is set to a non-empty value; the view points into the
    // environment's own storage.
    std::string_view name;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (value && *value) {
            name = value;
            break;
        }
    }
    return name.substr(0, name.find_first_of(".@"));
}

}  // namespace

std::string UserLocale() {
    const std::string_view name = LocaleName();
    const size_t sep = name.find('_');
    if (sep != std::string_view::npos) {
        const std::string_view language = name.substr(0, sep);
        const std::string_view country = name.substr(sep + 1);
        // Only a language and a country made of letters pass, so "de_DE.UTF-8" gives "de_DE",
        // while "C" or "_DE" falls back.
        if (IsLetters(language) && IsLetters(country)) return Format("%@_%@", language, country);
    }
    return "en_US";
}

std::vector<std::string> MessageLanguages() {
    const std::string_view name = LocaleName();
    const std::string_view language = name.substr(0, name.find('_'));
    if (!IsLetters(language) || language == "C" || language == "POSIX") return {};
    std::vector<std::string> languages;
    // The full name comes first only when there is text after the underscore and that text is all
    // letters.
    if (language.size() < name.size() && IsLetters(name.substr(language.size() + 1))) languages.emplace_back(name);
    languages.emplace_back(language);
    return languages;
}

}  // namespace platform
