// The user's locale as "language_COUNTRY" (for example "en_US").
#pragma once

#include <string>
#include <vector>

namespace platform {

// Taken from the POSIX locale settings (LC_ALL, then LC_MESSAGES, then LANG). A locale
// without both a language and a country ("C", "POSIX", "de") gives "en_US".
std::string UserLocale();

// The languages a person reads messages in, most wanted first, from the same settings (LC_ALL,
// then LC_MESSAGES, then LANG): "de_DE.UTF-8" gives {"de_DE", "de"}, "fr" gives {"fr"}. Empty
// for "C", "POSIX", none set, or a name that is not letters (the English texts then).
std::vector<std::string> MessageLanguages();

}  // namespace platform
