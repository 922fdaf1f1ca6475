// The application search against the real installer database and patch history folders; runs
// only inside the throw-away machine view of scripts/sandbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "StderrCapture.h"
#include "patcher/core/Environment.h"
#include "patcher/system/MirelService.h"
#include "patcher/system/ZelvanCodeFileHandler.h"
#include "patcher/target/LocateInstalledApplication.h"
#include "tests/patcher/target/LocateFixture.h"
#include "tests/support/TestSupport.h"

namespace {

using locate_test::ConfigSettings;
using locate_test::MakeBundle;
using std::nullopt;
using std::optional;
using std::string;
namespace fs = std::filesystem;

// The installer database library inside the built bundle tree, handed to InstantiateMirelService
// for every search.
const string kLibrary =
    string(ZELVAN_BINARY_DIR) + "/bundles/Velmar.app/Contents/Resources/Mendor.app/" + string(kMirelLibraryBundlePath);
// The install time given to every registration. AnUnusableHistoryRefusesThePatch writes the same
// value into its history file.
constexpr int kInstalledTime = 1650000000;

// Output is discarded, so only the exit status is checked. The ASSERT leaves only this helper, so
// a failed command is reported but the calling test keeps running.
void Mirel(const string& arguments) {
    const string command = string(MIREL_COMMAND) + " " + arguments + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << arguments;
}

// Every registration uses name Editor and language ja_JP. InstalledVersionDecidesTheMode expects
// ja_JP back as the install language. The code and folder are single-quoted so braces and spaces
// reach the command unchanged.
void Register(const string& code, const string& version, const string& folder) {
    Mirel("register '" + code + "' --name Editor --version " + version + " --dir '" + folder +
          "' --language ja_JP --installed " + std::to_string(kInstalledTime) + " --modified 1650000900");
}

void RegisterKorraFile(const string& code, const string& path) {
    // Records where the Korra file now is, under key KorraConfigPath. The "moved with Korra entry"
    // cases depend on it.
    Mirel("set '" + code + "' 4 KorraConfigPath '" + path + "'");
}

// The match is against whole captured lines, not substrings, so expected lines must be exact,
// including trailing spaces such as the one after "Validating Application: ...".
bool Logged(const std::vector<string>& messages, const string& line) {
    return std::ranges::find(messages, line) != messages.end();
}

// Collects what one search produced: its return code, the folder it reported, the code it was
// found under and the captured stderr lines.
struct Outcome {
    int result;
    optional<string> folder;
    optional<string> foundUnder;
    std::vector<string> log;
};

class LocateSandboxedTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* inside = std::getenv("ZELVAN_SANDBOX");
        // The tests delete /Applications, /Volumes and the Zelvan support folder of whatever
        // machine they run on, hence the guard on ZELVAN_SANDBOX being exactly "1".
        if (!inside || string(inside) != "1") GTEST_SKIP() << "runs only inside scripts/sandbox";
        fs::remove_all("/Library/Application Support/Zelvan");
        fs::remove_all("/Applications");
        fs::remove_all("/Volumes");
        // Debug verbosity makes the search log the lines the tests look for. The combo flag starts
        // off; only the mode rows turn it on.
        SetENVverbosityLevel("debug");
        SetENVcomboFlag(false);
    }
    void TearDown() override {
        // Drops the database service and the code file handler so the next test builds them anew.
        ReleaseMirelService();
        ZelvanCodeFileHandler::releaseInstance();
    }

    // Runs the whole search with the configuration `settings`.
    Outcome Locate(const ConfigSettings& settings) {
        const auto config = locate_test::LoadConfig(dir, settings);
        EXPECT_TRUE(config);
        // Releasing first forces a fresh service, opened after the registrations the case has just
        // made.
        ReleaseMirelService();
        InstantiateMirelService(kLibrary);
        LocateInstalledApplication locate(config.get(), false);
        // The capture starts after the configuration is loaded and the locator is built, so the
        // log holds only what locateAndValidateApplication and later steps print.
        testsupport::StderrCapture log;
        Outcome outcome;
        outcome.result = locate.locateAndValidateApplication(outcome.folder);
        // Read after the search, so it holds the code the search settled on, or nullopt if none
        // was chosen.
        outcome.foundUnder = config->getAppGUID();
        outcome.log = log.messages();
        return outcome;
    }

    testsupport::TempDir dir;
};

TEST_F(LocateSandboxedTest, InstalledVersionDecidesTheMode) {
    struct Case {
        string installed;
        bool combo;
        int result;
        string line;
    };
    const Case cases[] = {
        {"1.0", false, LocateInstalledApplication::kValid, "Install Mode"},
        {"2.0", false, LocateInstalledApplication::kValid, "Repair Mode"},
        {"1.5", true, LocateInstalledApplication::kValid, "ComboPatch Mode"},
        {"1.5", false, LocateInstalledApplication::kNotValid, "Version does not match."},
        {"3.0", true, LocateInstalledApplication::kNotValid, "Version does not match."},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installed + " " + c.line);
        // SetUp runs once for the whole table. Each row therefore gets its own code and folder, so
        // earlier rows' registrations and bundles cannot be found instead.
        const string code = "{MODE-" + std::to_string(++row) + "}";
        const string folder = "/Applications/Mode" + std::to_string(row);
        MakeBundle(folder, "Editor", c.installed);
        Register(code, c.installed, folder);
        SetENVcomboFlag(c.combo);
        ConfigSettings settings;
        settings.appName = nullopt;  // ends the check after the mode
        settings.codes = {code};
        const Outcome outcome = Locate(settings);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_TRUE(Logged(outcome.log, c.line));
        EXPECT_TRUE(Logged(outcome.log, "Verifying from mirel:"));
        // The folder is expected back only on rows whose result is 0; failures must leave it
        // nullopt.
        EXPECT_EQ(outcome.folder, c.result == 0 ? optional<string>(folder) : nullopt);
        if (c.result == 0) {
            // The language comes from the --language given at registration.
            EXPECT_EQ(GetENVinstallLanguage(), "ja_JP");
        }
    }
}

TEST_F(LocateSandboxedTest, InstalledBundleMustBeTheExpectedOne) {
    struct Case {
        string appName;
        string oldVersion;
        optional<string> bundleVersion, bundleIdentifier;
        int result;
        string line;
    };
    // Expected results: 0 for a proper app, 3 for already up to date, -1 for a mismatch or a
    // missing bundle. Missing version or identifier keys are logged but still pass.
    const Case cases[] = {
        {"Editor", "1.0", "1.0", "com.example.editor", 0, "app is proper"},
        {"Editor", "1.0", "1.0.1", "com.example.editor", 3, "Application is already up-to-date."},
        // Versions, not texts: 10.0 is past 9.0, and 9.5 is short of 10.0.
        {"Editor", "9.0", "10.0", "com.example.editor", 3, "Application is already up-to-date."},
        {"Editor", "10.0", "9.5", "com.example.editor", -1, "Bundle Version does not match."},
        {"Editor", "1.0", nullopt, "com.example.editor", 0, "Version info missing in installed application"},
        {"Editor", "1.0", "1.0", "com.example.other", -1, "BundleIdentifier does not match"},
        {"Editor", "1.0", "1.0", nullopt, 0, "BundleIdentifier missing in installed application"},
        {"Missing", "1.0", "1.0", "com.example.editor", -1, "Application could not be found."},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + " " + c.oldVersion + " " + c.bundleVersion.value_or("none"));
        const string code = "{BUNDLE-" + std::to_string(++row) + "}";
        const string folder = "/Applications/Bundle" + std::to_string(row);
        MakeBundle(folder, "Editor", c.bundleVersion, c.bundleIdentifier);
        Register(code, c.oldVersion, folder);
        ConfigSettings settings;
        settings.appName = c.appName;
        settings.oldVersion = c.oldVersion;
        // NewVersion 11.0 lies above every bundle version in the table, so no row reaches the new
        // version.
        settings.newVersion = "11.0";
        settings.codes = {code};
        const Outcome outcome = Locate(settings);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_TRUE(Logged(outcome.log, c.line));
        // "app is NOT proper" must be logged for exactly the -1 rows and never for the others.
        EXPECT_EQ(Logged(outcome.log, "app is NOT proper"), c.result == -1);
    }
}

TEST_F(LocateSandboxedTest, SearchWalksTheCodesAndFindsMovedApplications) {
    struct Case {
        string name;
        std::function<void()> install;
        std::vector<string> codes;
        optional<string> korraFilePath;
        optional<string> targetKB;
        int result;
        optional<string> folder;
        optional<string> foundUnder;
        std::vector<string> lines;
        std::vector<string> absentLines;
        optional<string> appName = "Editor";
    };
    const string resources = "/Contents/Resources/korra.xml";
    // Returns a closure capturing by value, so each case's installation runs later, after the loop
    // has wiped the folders.
    const auto installed = [](const string& code, const string& version, const string& folder) {
        return [=] {
            MakeBundle(folder, "Editor", version);
            Register(code, version, folder);
        };
    };
    // The registered code is a 127-character prefix of the looked-up 132-character one. The first
    // case expects the lookup to miss rather than match that prefix.
    const string shortCode(127, 'C');
    const string longCode = shortCode + "-LONG";
    const Case cases[] = {
        {"code too long for the database",
         installed(shortCode, "1.0", "/Applications/A"),
         {longCode},
         "[INSTALLDIR]/Editor.app" + resources,
         nullopt,
         1,
         nullopt,
         nullopt,
         {"No entry for ZelvanCode GUID (1) : " + longCode},
         {}},
        {"second code found",
         installed("{B}", "1.0", "/Applications/B"),
         {"{A}", "{B}"},
         "[INSTALLDIR]/Editor.app" + resources,
         nullopt,
         0,
         "/Applications/B",
         "{B}",
         {"No entry for ZelvanCode GUID (1) : {A}", "Found entry for ZelvanCode GUID (2) : {B}",
          "Valid install dir from Mirel: /Applications/B"},
         {}},
        {"first code wins",
         [&] {
             // The closures are called at once, so both codes are installed before the search.
             installed("{A}", "1.0", "/Applications/A")();
             installed("{B}", "1.0", "/Applications/B")();
         },
         {"{A}", "{B}"},
         "[INSTALLDIR]/Editor.app" + resources,
         nullopt,
         0,
         "/Applications/A",
         "{A}",
         {},
         {"Found entry for ZelvanCode GUID (2) : {B}"}},
        {"up to date, then nothing",
         installed("{A}", "2.0", "/Applications/A"),
         {"{A}", "{B}"},
         "[INSTALLDIR]/Editor.app" + resources,
         nullopt,
         1,
         nullopt,
         "{A}",
         {"Application is already up-to-date.", "No entry for ZelvanCode GUID (2) : {B}"},
         {}},
        {"up to date",
         installed("{A}", "2.0", "/Applications/A"),
         {"{A}"},
         "[INSTALLDIR]/Editor.app" + resources,
         nullopt,
         3,
         nullopt,
         "{A}",
         {},
         {}},
        {"moved without Korra entry",
         [&] {
             MakeBundle("/Volumes/Apps/Suite", "Editor", "1.0");
             // The bundle sits under /Volumes while the database points at a folder that does not
             // exist.
             Register("{A}", "1.0", "/Applications/Gone");
         },
         {"{A}"},
         "[INSTALLDIR]/Suite/Editor.app" + resources,
         nullopt,
         1,
         nullopt,
         "{A}",
         {"No entry of Korra File Path in Korra Domain"},
         {}},
        {"moved with Korra entry",
         [&] {
             MakeBundle("/Volumes/Apps/Suite", "Editor", "1.0");
             Register("{A}", "1.0", "/Applications/Gone");
             // With the Korra file recorded at its new place, the search maps the template onto
             // it. "[INSTALLDIR]/Suite/Editor.app/..." against
             // "/Volumes/Apps/Suite/Editor.app/..." leaves [INSTALLDIR] = /Volumes/Apps.
             RegisterKorraFile("{A}", "/Volumes/Apps/Suite/Editor.app" + resources);
         },
         {"{A}"},
         "[INSTALLDIR]/Suite/Editor.app" + resources,
         nullopt,
         0,
         "/Volumes/Apps",
         "{A}",
         {"Actual App path: /Volumes/Apps/Suite/Editor.app", "App path with token: [INSTALLDIR]/Suite/Editor.app",
          "Map path: [INSTALLDIR]/Suite -> /Volumes/Apps/Suite", "[INSTALLDIR]: /Volumes/Apps",
          "Validating Application: /Volumes/Apps/Suite/Editor.app "},
         {},
         "Suite/Editor"},
        {"moved, bundle not in a subfolder",
         [&] {
             MakeBundle("/Volumes/Apps/Graphics", "Editor", "1.0");
             Register("{A}", "1.0", "/Applications/Gone");
             // Here the template puts Editor.app directly under [INSTALLDIR], so the install
             // folder is the bundle's parent, /Volumes/Apps/Graphics.
             RegisterKorraFile("{A}", "/Volumes/Apps/Graphics/Editor.app" + resources);
         },
         {"{A}"},
         "[INSTALLDIR]/Editor.app" + resources,
         nullopt,
         0,
         "/Volumes/Apps/Graphics",
         "{A}",
         {"Application has been moved to /Volumes/Apps/Graphics", "[INSTALLDIR]: /Volumes/Apps/Graphics"},
         {}},
        {"moved under another name",
         [&] {
             MakeBundle("/Volumes/Apps", "Other", "1.0");
             Register("{A}", "1.0", "/Applications/Gone");
             // The recorded bundle is Other.app, which the template's Editor.app cannot match, so
             // resolution fails with result 1.
             RegisterKorraFile("{A}", "/Volumes/Apps/Other.app" + resources);
         },
         {"{A}"},
         "[INSTALLDIR]/Editor.app" + resources,
         nullopt,
         1,
         nullopt,
         "{A}",
         {"Could not resolve path because mirel is not updated according to new location of application. "
          "Launch application and click repair may fix this problem."},
         {}},
        {"no room",
         installed("{A}", "1.0", "/Applications/A"),
         {"{A}"},
         "[INSTALLDIR]/Editor.app" + resources,
         "-1",
         6,
         nullopt,
         "{A}",
         {"Valid install dir from Mirel: /Applications/A"},
         {"Passed."}},
    };
    // Each case wipes the folders itself, since SetUp ran only once. Database registrations are
    // not removed here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("/Library/Application Support/Zelvan");
        fs::remove_all("/Applications");
        fs::remove_all("/Volumes");
        c.install();
        ConfigSettings settings;
        settings.appName = c.appName;
        settings.codes = c.codes;
        settings.korraFilePath = c.korraFilePath;
        settings.targetKB = c.targetKB;
        const Outcome outcome = Locate(settings);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.folder, c.folder);
        EXPECT_EQ(outcome.foundUnder, c.foundUnder);
        for (const string& line : c.lines) EXPECT_TRUE(Logged(outcome.log, line)) << line;
        for (const string& line : c.absentLines) EXPECT_FALSE(Logged(outcome.log, line)) << line;
    }
}

// A history whose installed time matches the registration but which cannot be used refuses the
// patch. The check stops at the history, before any version comparison or bundle validation is
// logged.
TEST_F(LocateSandboxedTest, AnUnusableHistoryRefusesThePatch) {
    MakeBundle("/Applications/A", "Editor", "1.0");
    Register("{A}", "1.0", "/Applications/A");
    // SetUp does not create this folder, so it is made here before the history file is written.
    fs::create_directories(string(kPatchHistoryFolder));
    testsupport::WriteFile(PatchHistoryFilePath("{A}"),
                           "<RostalHistory ProductName=\"Editor\" ProductFamily=\"Graphics\" tsInstalled=\"" +
                               std::to_string(kInstalledTime) +
                               "\" tsModified=\"1\"><Patcher SequenceID=\"1\" PatcherID=\"P\"/></RostalHistory>");
    ConfigSettings settings;
    settings.codes = {"{A}"};
    const Outcome outcome = Locate(settings);
    EXPECT_EQ(outcome.result, LocateInstalledApplication::kNotValid);
    EXPECT_TRUE(Logged(outcome.log, "Verifying from patch file:"));
    EXPECT_FALSE(Logged(outcome.log, "Version does not match."));
    EXPECT_FALSE(Logged(outcome.log, "Validating Application: /Applications/A/Editor.app "));
}

// Neither pair's mismatch affects the result. "Trial" is not among Pro and Suite, and the second
// pair lacks a file type and acceptable values, yet the search still returns kValid and only logs
// these findings.
TEST_F(LocateSandboxedTest, KeyValuesOnlyInformTheLog) {
    const string bundle = MakeBundle("/Applications/A", "Editor", "1.0");
    Register("{A}", "1.0", "/Applications/A");
    // Edition "Trial" sits under the Info section, matching the first pair's keyName and section.
    testsupport::WriteFile("/Applications/A/edition.xml", "<Root><Info><Edition>Trial</Edition></Info></Root>");
    ConfigSettings settings;
    settings.codes = {"{A}"};
    settings.keyValuePairs =
        "<KeyValuePair><filePath>/Applications/A/edition.xml</filePath><fileType>plist</fileType>"
        "<keyName>Edition</keyName><section>Info</section>"
        "<keyValues><keyValue>Pro</keyValue><keyValue>Suite</keyValue></keyValues></KeyValuePair>"
        "<KeyValuePair><filePath>" +
        bundle +
        "/Contents/Info.plist</filePath><keyName>CFBundleVersion</keyName>"
        "<section>-</section></KeyValuePair>";
    const Outcome outcome = Locate(settings);
    EXPECT_EQ(outcome.result, LocateInstalledApplication::kValid);
    for (const char* line : {"Key Value From application : Trial", " Trial key is not in the list",
                             "File Type is not present in configuration file.", "Key Value From application : 1.0",
                             "Acceptable keyValues are not present in configuration file.",
                             "KeyType is not valid for keyValuesPair in configuration file for key "})
        EXPECT_TRUE(Logged(outcome.log, line)) << line;
}

}  // namespace
