/*
 * Checks that LocalizedString reads Localizable.strings beside a bundle's executable or in
 * per-language .lproj folders, choosing the person's language, then English, then the bare key.
 * Escapes are undone, a repeated key keeps its last value, and an entry that cannot be read gives
 * its key.
 */
#include "platform/foundation/LocalizedStrings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/foundation/Bundle.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(LocalizedStrings, EntriesEscapesAndMissingKeys) {
    testsupport::TempDir dir;
    // The file mixes a comment, an entry padded with spaces and tabs holding escaped quotes and a
    // backslash, an unterminated value, an entry without '=', and a key given twice.
    testsupport::WriteFile(dir / "Localizable.strings",
                           "/* texts of the patcher */\n"
                           "\"Patcher successful message\" = \"%@ is up to date.\";\n"
                           "  \"quoted\"\t=\t\"say \\\"hi\\\" \\\\ bye\";\n"
                           "\"broken\" = \"no end\n"
                           "\"no equals\" \"text\";\n"
                           "\"twice\" = \"first\";\n"
                           "\"twice\" = \"second\";\n");
    // The executable named here is never created; the strings file sits in its folder.
    const platform::Bundle bundle = platform::Bundle::ForExecutable(dir / "program");
    const struct {
        const char* key;
        const char* text;
    } cases[] = {
        {"Patcher successful message", "%@ is up to date."},
        {"quoted", "say \"hi\" \\ bye"},
        {"broken", "broken"},
        {"no equals", "no equals"},
        {"twice", "second"},
        {"absent", "absent"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::LocalizedString(bundle, c.key), c.text) << c.key;
}

TEST(LocalizedStrings, ThePersonsLanguageThenEnglishThenTheKey) {
    testsupport::TempDir dir;
    // en is the fallback, de the language, de_AT the country-specific variant.
    for (const char* language : {"en", "de", "de_AT"}) {
        std::filesystem::create_directories(dir / (std::string(language) + ".lproj"));
    }
    testsupport::WriteFile(dir / "en.lproj/Localizable.strings", "\"a\" = \"A\";\n\"b\" = \"B\";\n");
    testsupport::WriteFile(dir / "de.lproj/Localizable.strings", "\"a\" = \"A auf Deutsch\";\n");
    testsupport::WriteFile(dir / "de_AT.lproj/Localizable.strings", "\"a\" = \"A in Wien\";\n");
    const platform::Bundle bundle = platform::Bundle::ForExecutable(dir / "program");
    // LC_ALL overrides LC_MESSAGES, which overrides LANG; de_AT is chosen over de, a language
    // without a folder or the C locale gives English, "b" missing from German comes from English,
    // and "c", found nowhere, is its own key.
    const struct {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* a;
        const char* b;
    } cases[] = {
        {"", "", "de_DE.UTF-8", "A auf Deutsch", "B"},
        {"", "", "de_AT.UTF-8@euro", "A in Wien", "B"},
        {"", "de_DE.UTF-8", "fr_FR.UTF-8", "A auf Deutsch", "B"},
        {"C.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", "A", "B"},
        {"", "", "fr_FR.UTF-8", "A", "B"},
        {"", "", "", "A", "B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lcAll) + "/" + c.lcMessages + "/" + c.lang);
        setenv("LC_ALL", c.lcAll, 1);
        setenv("LC_MESSAGES", c.lcMessages, 1);
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(platform::LocalizedString(bundle, "a"), c.a);
        EXPECT_EQ(platform::LocalizedString(bundle, "b"), c.b);
        EXPECT_EQ(platform::LocalizedString(bundle, "c"), "c");
    }
    // Keeps later tests from inheriting the last case's locale.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
}

TEST(LocalizedStrings, MissingFileShowsTheKey) {
    testsupport::TempDir dir;
    const platform::Bundle bundle = platform::Bundle::ForExecutable(dir / "program");
    EXPECT_EQ(platform::LocalizedString(bundle, "Error while updating"), "Error while updating");
}

}  // namespace
