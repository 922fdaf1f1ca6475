/*
 * Checks that UserLocale takes language and country from LC_ALL, else LANG, drops encoding and
 * modifier suffixes, and otherwise gives en_US.
 */
#include "platform/foundation/Locale.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

TEST(Locale, LanguageAndCountryFromThePosixLocale) {
    struct Case {
        const char* lcAll;
        const char* lang;
        const char* want;
    } cases[] = {
        {"", "de_DE.UTF-8", "de_DE"}, {"fr_CA@euro", "de_DE", "fr_CA"},
        {"", "C.UTF-8", "en_US"},     {"", "POSIX", "en_US"},
        {"", "de", "en_US"},          {"", "", "en_US"},
    };
    for (const Case& c : cases) {
        setenv("LC_ALL", c.lcAll, 1);
        // LC_MESSAGES is cleared so only LC_ALL and LANG decide; an empty LC_ALL counts as unset.
        unsetenv("LC_MESSAGES");
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(platform::UserLocale(), c.want) << c.lcAll << " / " << c.lang;
    }
}

}  // namespace
