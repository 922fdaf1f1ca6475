// The user's locale as "language_COUNTRY" (for example "en_US").
#pragma once

#include <string>

namespace platform {

// Taken from the POSIX locale settings (LC_ALL, then LC_MESSAGES, then LANG). A locale
// without both a language and a country ("C", "POSIX", "de") gives "en_US".
std::string UserLocale();

}  // namespace platform
