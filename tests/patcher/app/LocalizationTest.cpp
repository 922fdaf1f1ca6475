// The patcher's texts: every language has every key of the English catalogue with the same
// placeholders, and every key the code asks for by name is in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/foundation/LocalizedStrings.h"

namespace fs = std::filesystem;

namespace {

// ZELVAN_SOURCE_DIR is a compile-time path, so the catalogues are read from the source tree and
// not from a build output.
const fs::path kResources = fs::path(ZELVAN_SOURCE_DIR) / "patcher/app/resources";

// std::less<> allows lookups by any string-like key without building a std::string.
std::map<std::string, std::string, std::less<>> Catalogue(const std::string& language) {
    return platform::ReadStringsFile(kResources / (language + ".lproj") / platform::kLocalizableStringsFile);
}

// Counts non-overlapping "%@" by resuming two characters past each hit: "%@%@" gives 2 and "%%@"
// gives 1. Other printf forms are not counted.
int Placeholders(const std::string& text) {
    int count = 0;
    for (std::size_t at = text.find("%@"); at != std::string::npos; at = text.find("%@", at + 2)) ++count;
    return count;
}

TEST(Localization, EveryLanguageHasEveryKeyWithItsPlaceholders) {
    const auto english = Catalogue(platform::kDevelopmentLanguage);
    // Demanding more than 30 keys stops a failed or empty read from letting every later check pass
    // with nothing to check.
    ASSERT_GT(english.size(), 30u);
    int languages = 0;
    for (const auto& folder : fs::directory_iterator(kResources)) {
        const std::string language = folder.path().stem().string();
        // Only *.lproj folders count, and English is the reference rather than a subject.
        if (folder.path().extension() != ".lproj" || language == platform::kDevelopmentLanguage) continue;
        ++languages;
        SCOPED_TRACE(language);
        const auto translated = Catalogue(language);
        for (const auto& [key, text] : english) {
            const auto found = translated.find(key);
            if (found == translated.end()) {
                ADD_FAILURE() << "missing: " << key;
                continue;
            }
            EXPECT_EQ(Placeholders(found->second), Placeholders(text)) << key;
            EXPECT_FALSE(found->second.empty()) << key;
        }
        // The reverse check catches keys that only a translation has.
        for (const auto& [key, text] : translated) EXPECT_TRUE(english.contains(key)) << "not in English: " << key;
    }
    EXPECT_GE(languages, 2);
}

TEST(Localization, EveryKeyTheCodeNamesIsInEnglish) {
    const auto english = Catalogue(platform::kDevelopmentLanguage);
    // Only calls that pass a literal in quotes are caught; a key held in a variable escapes this
    // check.
    const std::regex named(R"re(LocalizedString\("([^"]+)"\))re");
    int keys = 0;
    for (const char* folder : {"patcher", "platform/ui", "launcher"}) {
        for (const auto& file : fs::recursive_directory_iterator(fs::path(ZELVAN_SOURCE_DIR) / folder)) {
            if (file.path().extension() != ".cpp") continue;
            std::ifstream in(file.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string source = text.str();
            for (std::sregex_iterator match(source.begin(), source.end(), named), end; match != end; ++match) {
                ++keys;
                EXPECT_TRUE(english.contains((*match)[1].str())) << (*match)[1] << " in " << file.path();
            }
        }
    }
    // More than 20 hits proves the walk and the regex actually found code.
    EXPECT_GT(keys, 20);
}

}  // namespace
