// Configurations and application bundles for the tests of the application search.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "patcher/core/LoadConfigData.h"
#include "tests/support/TestSupport.h"

namespace locate_test {

// Each optional left as nullopt drops its element from the generated XML instead of writing it
// empty. The defaults describe a patch from 1.0 to 2.0 of "Editor" under one code.
struct ConfigSettings {
    std::optional<std::string> appName = "Editor";
    std::optional<std::string> bundleIdentifier = "com.example.editor";
    std::optional<std::string> oldVersion = "1.0";
    std::optional<std::string> newVersion = "2.0";
    std::optional<std::string> korraFilePath = "[INSTALLDIR]/Editor.app/Contents/Resources/korra.xml";
    std::vector<std::string> codes = {"{CODE-1}"};
    // Both are unset by default, so SpaceRequirement is written with no System or Target element.
    std::optional<std::string> targetKB;
    std::optional<std::string> systemKB;
    // When empty, ConfigXml leaves out the whole AppValidityCheck element.
    std::string keyValuePairs;  // KeyValuePair elements, as XML text
};

// Returns "" for nullopt, so the element vanishes entirely. Element("A", "x") gives "<A>x</A>".
inline std::string Element(const std::string& name, const std::optional<std::string>& text) {
    return text ? "<" + name + ">" + *text + "</" + name + ">" : "";
}

inline std::string ConfigXml(const ConfigSettings& settings) {
    std::string codes;
    // Each code is wrapped in GUID. An empty codes vector omits ZelvanCode altogether, because
    // codes stays "".
    for (const std::string& code : settings.codes) codes += Element("GUID", code);
    // Family, Name and PatcherID are fixed; only ProductData, the validity check and the space
    // requirement vary with the settings.
    return "<PatcherConfig><Family>Graphics</Family><Name>Editor</Name><PatcherID>PATCH-7</PatcherID>"
           "<ProductData>" +
           Element("AppName", settings.appName) + Element("BundleIdentifier", settings.bundleIdentifier) +
           Element("OldVersion", settings.oldVersion) + Element("NewVersion", settings.newVersion) +
           Element("KorraFilePath", settings.korraFilePath) + (codes.empty() ? "" : Element("ZelvanCode", codes)) +
           "</ProductData><PrePatchValidation>" +
           (settings.keyValuePairs.empty() ? ""
                                           : "<AppValidityCheck><KeyValuePairs>" + settings.keyValuePairs +
                                                 "</KeyValuePairs></AppValidityCheck>") +
           "<SpaceRequirement>" + Element("System", settings.systemKB) + Element("Target", settings.targetKB) +
           "</SpaceRequirement></PrePatchValidation></PatcherConfig>";
}

// Always writes to the same config.xml in `dir`, overwriting the previous one. Loading several
// configurations in one test therefore reuses one file. The result is whatever
// loadConfigInfoFromFile returns, including a null pointer.
inline std::unique_ptr<LoadConfigData> LoadConfig(const testsupport::TempDir& dir, const ConfigSettings& settings) {
    const std::string path = dir / "config.xml";
    testsupport::WriteFile(path, ConfigXml(settings));
    return LoadConfigData::loadConfigInfoFromFile(path);
}

// "<folder>/<name>.app" with an information property list holding the given values, and the
// Korra file at "Contents/Resources/korra.xml".
inline std::string MakeBundle(const std::string& folder, const std::string& name,
                              const std::optional<std::string>& version,
                              const std::optional<std::string>& identifier = "com.example.editor") {
    const std::string bundle = folder + "/" + name + ".app";
    std::filesystem::create_directories(bundle + "/Contents/Resources");
    std::string dict;
    // A nullopt version or identifier leaves that key out of Info.plist, for the "missing" cases
    // of the search.
    if (version) dict += "<key>CFBundleVersion</key><string>" + *version + "</string>";
    if (identifier) dict += "<key>CFBundleIdentifier</key><string>" + *identifier + "</string>";
    testsupport::WriteFile(
        bundle + "/Contents/Info.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + dict + "</dict></plist>");
    // The Korra file holds only an empty root element; the search needs it to exist at the path
    // the configuration names.
    testsupport::WriteFile(bundle + "/Contents/Resources/korra.xml", "<Korra/>");
    return bundle;
}

}  // namespace locate_test
