#include "platform/foundation/LocalizedStrings.h"

#include <gtest/gtest.h>

#include "platform/foundation/Bundle.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(LocalizedStrings, EntriesEscapesAndMissingKeys) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "Localizable.strings",
                           "/* texts of the patcher */\n"
                           "\"Patcher successful message\" = \"%@ is up to date.\";\n"
                           "  \"quoted\"\t=\t\"say \\\"hi\\\" \\\\ bye\";\n"
                           "\"broken\" = \"no end\n"
                           "\"no equals\" \"text\";\n"
                           "\"twice\" = \"first\";\n"
                           "\"twice\" = \"second\";\n");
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

TEST(LocalizedStrings, MissingFileShowsTheKey) {
    testsupport::TempDir dir;
    const platform::Bundle bundle = platform::Bundle::ForExecutable(dir / "program");
    EXPECT_EQ(platform::LocalizedString(bundle, "Error while updating"), "Error while updating");
}

}  // namespace
