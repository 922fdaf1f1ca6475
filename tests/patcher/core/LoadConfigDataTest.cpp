/*
 * Drives the patcher configuration loader with a fixture file and edited copies of it, comparing
 * both the fields it fills and every line it logs to standard error. Each load writes text to a
 * temporary config.xml and runs loadInfoFromXML under a stderr capture. It returns the result
 * together with the log. Removal tests take one element out of the fixture and expect the full log
 * with that element's lines swapped for its absence lines. Other tests cover an empty root,
 * duplicates, malformed and unreadable files, an external entity, and which file names
 * loadConfigInfoFromFile accepts.
 */
#include "patcher/core/LoadConfigData.h"

#include <fstream>
#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "patcher/core/Environment.h"

#include "StderrCapture.h"
#include "TempDir.h"

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testsupport::StderrCapture;
using testsupport::TempDir;
using Lines = std::vector<std::string>;

// ZELVAN_SOURCE_DIR is pasted as a string literal in front, so the fixture is read from the source
// tree.
const std::string kFixture = ZELVAN_SOURCE_DIR "/tests/patcher/core/data/config.xml";

// A missing file leaves the stream empty and gives an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Removes the `occurrence`-th (0-based) element <tag>…</tag> from the document text.
std::string WithoutElement(std::string text, const std::string& tag, int occurrence) {
    size_t start = 0;
    // Each later search starts one past the previous match so it moves on; the "<" prefix keeps
    // "Version" from matching "<OldVersion>" or "<NewVersion>". For Version with occurrence 1, the
    // second <Version> in the text is found.
    for (int i = 0; i <= occurrence; ++i) start = text.find("<" + tag + ">", i ? start + 1 : 0);
    const std::string close = "</" + tag + ">";
    // The first closing tag after the opening one ends the cut, so the element goes together with
    // all its children.
    const size_t end = text.find(close, start);
    return text.erase(start, end + close.size() - start);
}

// The log of loading the complete fixture.
const Lines kFullLog = {
    "PRODUCT DETAILS:",
    "Product Family is : Fennic Studio",
    "Product Name is : Zelvan Editor 4.1.2 Update",
    "Combo Patch : TRUE",
    "Patcher ID is : ZE-412-MAC",
    "Patcher BuildNumber is : 20261104.1",
    "Patcher name : Zelvan Editor Update",
    "Product new version : 4.1.2",
    "Application name : Zelvan Editor",
    "Application BundleIdentifier : com.zelvan.editor",
    "Old Application Version expected : 4.1.0",
    "New Application Version after update : 4.1.2",
    "Korra file path : [INSTALLDIR]/Zelvan Editor.app/Contents/Resources/korra.xml",
    "Current Application AppID is : ZEDT-4",
    "Current Tovik version used : 2.0",
    "ZelvanCode Vrenn Data (1) : ZelvanEditor-4.0-Mac",
    "ZelvanCode Vrenn Data (2) : ZelvanEditor-4.1-Mac",
    "ZelvanCode GUID (1) : {6B1F0E2A-1C55-4B0E-9A31-2F1B3D0C7A11}",
    "ZelvanCode GUID (2) : {0D7E44C3-8F2B-4C1D-B5A6-93E1F0A2C4D8}",
    "Alias (1) : Zelvan Editor",
    "Fixed Location (1) : /Applications/Zelvan Editor 4",
    "Fixed Location (2) : /Applications/Zelvan",
    "ShowDestinationDialog : false",
    "Running Application (1) : ^Zelvan Editor$",
    "Running Application (2) : ^Zelvan Bridge.*",
    "Min OS-X version required : 10.4.11",
    "Key File (1) : [INSTALLDIR]/Zelvan Editor.app/Contents/MacOS/Zelvan Editor",
    "Key MD5 file : [INSTALLDIR]/Zelvan Editor.app/Contents/Info.plist",
    "Key MD5 file checksum: 9e107d9d372bb6826bd81d3542a419d6",
    "Application BundleIdentifier: com.zelvan.editor4",
    "ZelvanCode Vrenn Data (1) : ZelvanEditor-4.1-Mac",
    "Key Value Pairs (1) : [INSTALLDIR]/Zelvan Editor.app/Contents/Info.plistplistCFBundleShortVersionString4.1.04.1.1",
    "Space required on OS Volume : 20480 KBs",
    "Space required on App Volume : 307200 KBs",
};

// A missing list gives an empty vector, the same as a list with no nodes.
std::vector<std::string> Texts(const std::optional<platform::XmlNodeList>& nodes) {
    std::vector<std::string> texts;
    if (nodes)
        for (const platform::XmlNode& node : *nodes) texts.push_back(node.stringValue());
    return texts;
}

class LoadConfigDataTest : public testing::Test {
protected:
    // Level 3 makes the loader log every value it finds, which all the log comparisons here rely
    // on.
    void SetUp() override { SetENVverbosityLevel("3"); }

    // Loads `text` as a configuration file and returns the result and the log it wrote.
    std::pair<int, Lines> load(const std::string& text, LoadConfigData& config) {
        // Every load writes the same file name in this test's own temporary directory, replacing
        // the previous text.
        const std::string path = dir_ / "config.xml";
        WriteText(path, text);
        // The capture must be alive during the load so every line the loader writes is collected.
        StderrCapture capture;
        const int result = config.loadInfoFromXML(path);
        return {result, capture.messages()};
    }

    TempDir dir_;
};

// Loads the untouched fixture and expects result 0, kFullLog line for line in order, and each
// getter's value.
TEST_F(LoadConfigDataTest, CompletePackageLoadsEveryValueWithItsLog) {
    LoadConfigData config;
    const auto [result, log] = load(ReadText(kFixture), config);
    ASSERT_EQ(result, 0);
    EXPECT_THAT(log, ElementsAreArray(kFullLog));

    EXPECT_EQ(config.getProductFamily(), "Fennic Studio");
    EXPECT_EQ(config.getProductName(), "Zelvan Editor 4.1.2 Update");
    // The combo flag is kept as the raw text "TRUE".
    EXPECT_EQ(config.getComboFlag(), "TRUE");
    const ProductData& product = config.getAppLocateInfo();
    EXPECT_EQ(product.appName, "Zelvan Editor");
    EXPECT_EQ(product.oldVersion, "4.1.0");
    EXPECT_EQ(product.newVersion, "4.1.2");
    EXPECT_EQ(product.korraFilePath, "[INSTALLDIR]/Zelvan Editor.app/Contents/Resources/korra.xml");
    EXPECT_EQ(product.appID, "ZEDT-4");
    EXPECT_EQ(product.currTovikVersion, "2.0");
    EXPECT_EQ(product.showDestinationDialog, "false");
    EXPECT_THAT(Texts(product.appZelvanCodeGUIDList),
                ElementsAre("{6B1F0E2A-1C55-4B0E-9A31-2F1B3D0C7A11}", "{0D7E44C3-8F2B-4C1D-B5A6-93E1F0A2C4D8}"));
    EXPECT_THAT(Texts(product.appVrennData), ElementsAre("ZelvanEditor-4.0-Mac", "ZelvanEditor-4.1-Mac"));
    EXPECT_THAT(Texts(product.appAliasList), ElementsAre("Zelvan Editor"));
    EXPECT_THAT(Texts(product.appFixedPathList), ElementsAre("/Applications/Zelvan Editor 4", "/Applications/Zelvan"));

    const AppValidationData& validation = config.getAppValidationInfo();
    EXPECT_EQ(validation.patcherID, "ZE-412-MAC");
    // The fixture has two BundleIdentifier elements, logged as com.zelvan.editor and then
    // com.zelvan.editor4; both fill this one field and the later value is kept.
    EXPECT_EQ(validation.appBundleIdentifier, "com.zelvan.editor4");
    // No element in the fixture fills this single GUID, while the product's GUID list holds two.
    EXPECT_EQ(validation.appZelvanCodeGUID, std::nullopt);
    EXPECT_THAT(Texts(validation.appRunning), ElementsAre("^Zelvan Editor$", "^Zelvan Bridge.*"));
    EXPECT_THAT(Texts(validation.appVrennData), ElementsAre("ZelvanEditor-4.1-Mac"));
    EXPECT_EQ(validation.versionOSX, "10.4.11");
    EXPECT_EQ(validation.appMD5CheckPath, "[INSTALLDIR]/Zelvan Editor.app/Contents/Info.plist");
    EXPECT_EQ(validation.appMD5CheckValue, "9e107d9d372bb6826bd81d3542a419d6");
    EXPECT_EQ(validation.spaceRequiedOnOSVolume, "20480");
    EXPECT_EQ(validation.spaceRequiedOnAppVolume, "307200");
    // Key value pairs stay as XML nodes, and their children are read later by path, as ./keyName
    // is here.
    ASSERT_TRUE(validation.keyValuePairs && validation.keyValuePairs->size() == 1);
    EXPECT_EQ(validation.keyValuePairs->front().name(), "KeyValuePair");
    EXPECT_EQ(validation.keyValuePairs->front().singleElementValue("./keyName"), "CFBundleShortVersionString");
}

// One element taken out of the complete fixture: its value lines give way to its absence lines
// at the same place of the log, and its field falls back to its default.
struct MissingElement {
    // Element name without angle brackets.
    std::string tag;
    // 0-based count among elements with this tag, needed for Version, Path, BundleIdentifier and
    // Hadrel, which occur more than once.
    int occurrence;
    // Consecutive kFullLog lines the element produces when present.
    Lines presentLines;
    // Lines logged in their place when it is gone; empty when nothing is logged.
    Lines absentLines;
    // Checks the field after loading; rows whose value no getter here exposes return true.
    std::function<bool(const LoadConfigData&)> fieldIsDefault;
};

// Swaps the first run of `from` in the log for `to`; if `from` were not found, `to` would land
// after the whole log.
Lines Replaced(const Lines& log, const Lines& from, const Lines& to) {
    const auto at = std::search(log.begin(), log.end(), from.begin(), from.end());
    Lines out(log.begin(), at);
    out.insert(out.end(), to.begin(), to.end());
    if (at != log.end()) out.insert(out.end(), at + static_cast<std::ptrdiff_t>(from.size()), log.end());
    return out;
}

// Inclusive slice of kFullLog from `first` through `last`, for elements that produce many lines;
// both lines must be present in that order.
Lines FullLogBetween(const std::string& first, const std::string& last) {
    const auto begin = std::find(kFullLog.begin(), kFullLog.end(), first);
    const auto end = std::find(kFullLog.begin(), kFullLog.end(), last);
    return Lines(begin, end + 1);
}

// Short getters keep each row's check on one line.
const auto& Product(const LoadConfigData& c) {
    return c.getAppLocateInfo();
}
const auto& Validation(const LoadConfigData& c) {
    return c.getAppValidationInfo();
}

TEST_F(LoadConfigDataTest, EachMissingElementLogsItsAbsenceAndKeepsItsDefault) {
    // Top-level values fall back to fixed texts such as "Fennic", while section values become
    // empty and log "(null)" or only an absence line. Removing BuildNumber drops its line with
    // nothing in its place. Version occurrence 0 is the product's new version and occurrence 1 the
    // Tovik version.
    const std::vector<MissingElement> rows = {
        {"Family",
         0,
         {"Product Family is : Fennic Studio"},
         {"Product Family is : Fennic"},
         [](auto& c) { return c.getProductFamily() == "Fennic"; }},
        {"Name",
         0,
         {"Product Name is : Zelvan Editor 4.1.2 Update"},
         {"Product Name is : Zelvan universal Updater"},
         [](auto& c) { return c.getProductName() == "Zelvan universal Updater"; }},
        {"ComboPatch",
         0,
         {"Combo Patch : TRUE"},
         {"Combo Patch : false"},
         [](auto& c) { return c.getComboFlag() == "false"; }},
        {"PatcherID",
         0,
         {"Patcher ID is : ZE-412-MAC"},
         {"Error: Patcher ID is not present in configuration file. ", "Patcher ID is : (null)"},
         [](auto& c) { return !Validation(c).patcherID; }},
        {"BuildNumber", 0, {"Patcher BuildNumber is : 20261104.1"}, {}, [](auto&) { return true; }},
        {"PatchExecutableName",
         0,
         {"Patcher name : Zelvan Editor Update"},
         {"Patcher name : UpdaterApplication"},
         [](auto&) { return true; }},
        {"Version", 0, {"Product new version : 4.1.2"}, {"Product new version : 1.0.1"}, [](auto&) { return true; }},
        {"AppName",
         0,
         {"Application name : Zelvan Editor"},
         {"Error: Application name is not present in configuration file. ", "Application name : (null)"},
         [](auto& c) { return !Product(c).appName; }},
        {"BundleIdentifier",
         0,
         {"Application BundleIdentifier : com.zelvan.editor"},
         {"Application BundleIdentifier is not present in configuration file.",
          "Application BundleIdentifier : (null)"},
         [](auto& c) { return Validation(c).appBundleIdentifier == "com.zelvan.editor4"; }},
        {"OldVersion",
         0,
         {"Old Application Version expected : 4.1.0"},
         {"Application old version is not present in configuration file.", "Old Application Version expected : (null)"},
         [](auto& c) { return !Product(c).oldVersion; }},
        {"NewVersion",
         0,
         {"New Application Version after update : 4.1.2"},
         {"Application new version is not present in configuration file.",
          "New Application Version after update : (null)"},
         [](auto& c) { return !Product(c).newVersion; }},
        {"KorraFilePath",
         0,
         {"Korra file path : [INSTALLDIR]/Zelvan Editor.app/Contents/Resources/korra.xml"},
         {"Korra file path is not present in configuration file.", "Korra file path : (null)"},
         [](auto& c) { return !Product(c).korraFilePath; }},
        {"AppID",
         0,
         {"Current Application AppID is : ZEDT-4"},
         {"Tovik Application AppID is not present in configuration file.", "Current Application AppID is : (null)"},
         [](auto& c) { return !Product(c).appID; }},
        {"Version",
         1,
         {"Current Tovik version used : 2.0"},
         {"Tovik version is not present in configuration file.", "Current Tovik version used : (null)"},
         [](auto& c) { return !Product(c).currTovikVersion; }},
        {"Hadrel",
         0,
         {"ZelvanCode Vrenn Data (1) : ZelvanEditor-4.0-Mac", "ZelvanCode Vrenn Data (2) : ZelvanEditor-4.1-Mac"},
         {"Application Vrenn Data name not present in configuration file."},
         [](auto& c) { return !Product(c).appVrennData; }},
        {"ZelvanCode",
         0,
         FullLogBetween("ZelvanCode GUID (1) : {6B1F0E2A-1C55-4B0E-9A31-2F1B3D0C7A11}",
                        "ZelvanCode GUID (2) : {0D7E44C3-8F2B-4C1D-B5A6-93E1F0A2C4D8}"),
         {"ZelvanCode GUIDs are not present in configuration file."},
         [](auto& c) { return !Product(c).appZelvanCodeGUIDList; }},
        {"AliasList",
         0,
         {"Alias (1) : Zelvan Editor"},
         {"Alias Lists are not present in configuration file."},
         [](auto& c) { return !Product(c).appAliasList; }},
        {"PathList",
         0,
         {"Fixed Location (1) : /Applications/Zelvan Editor 4", "Fixed Location (2) : /Applications/Zelvan"},
         {"Fixed Locations are not present in configuration file."},
         [](auto& c) { return !Product(c).appFixedPathList; }},
        {"ShowDestinationDialog",
         0,
         {"ShowDestinationDialog : false"},
         {"ShowDestinationDialog Key is not present in configuration file."},
         [](auto& c) { return !Product(c).showDestinationDialog; }},
        {"AppRunningList",
         0,
         {"Running Application (1) : ^Zelvan Editor$", "Running Application (2) : ^Zelvan Bridge.*"},
         {"Running Application list is not present in configuration file."},
         [](auto& c) { return !Validation(c).appRunning; }},
        {"OSVersion",
         0,
         {"Min OS-X version required : 10.4.11"},
         {"Min OS-X version is not present in configuration file."},
         [](auto& c) { return !Validation(c).versionOSX; }},
        {"KeyFilePathList",
         0,
         {"Key File (1) : [INSTALLDIR]/Zelvan Editor.app/Contents/MacOS/Zelvan Editor"},
         {"Key File Path list is not present in configuration file."},
         [](auto& c) { return !Validation(c).appKeyFilePath; }},
        {"Path",
         2,
         {"Key MD5 file : [INSTALLDIR]/Zelvan Editor.app/Contents/Info.plist"},
         {"Key MD5 file is not present in configuration file."},
         [](auto& c) { return !Validation(c).appMD5CheckPath; }},
        {"MD5Value",
         0,
         {"Key MD5 file checksum: 9e107d9d372bb6826bd81d3542a419d6"},
         {"Key MD5 file checksum is not present in configuration file."},
         [](auto& c) { return !Validation(c).appMD5CheckValue; }},
        {"BundleIdentifier",
         1,
         {"Application BundleIdentifier: com.zelvan.editor4"},
         {"BundleIdentifier is not present in configuration file."},
         [](auto& c) { return Validation(c).appBundleIdentifier == "com.zelvan.editor"; }},
        {"Hadrel",
         1,
         {"ZelvanCode Vrenn Data (1) : ZelvanEditor-4.1-Mac"},
         {"Application Vrenn Data name not present in configuration file."},
         [](auto& c) { return !Validation(c).appVrennData; }},
        {"KeyValuePairs",
         0,
         {kFullLog[31]},
         {"Key Value Pairs are not present in configuration file."},
         [](auto& c) { return !Validation(c).keyValuePairs; }},
        {"System",
         0,
         {"Space required on OS Volume : 20480 KBs"},
         {"Space required on OS Volume is not present in configuration file.",
          "Space required on OS Volume : (null) KBs"},
         [](auto& c) { return !Validation(c).spaceRequiedOnOSVolume; }},
        {"Target",
         0,
         {"Space required on App Volume : 307200 KBs"},
         {"Space required on App Volume is not present in configuration file.",
          "Space required on App Volume : (null) KBs"},
         [](auto& c) { return !Validation(c).spaceRequiedOnAppVolume; }},
        {"ProductData",
         0,
         FullLogBetween("Application name : Zelvan Editor", "ShowDestinationDialog : false"),
         {"Product information is not present in configuration file."},
         [](auto& c) {
             // Removing ProductData turns everything from application name to
             // ShowDestinationDialog into one absence line, and the bundle identifier then comes
             // only from the validation element.
             return !Product(c).appName && !Product(c).appZelvanCodeGUIDList &&
                    Validation(c).appBundleIdentifier == "com.zelvan.editor4";
         }},
        {"PrePatchValidation",
         0,
         FullLogBetween("Running Application (1) : ^Zelvan Editor$", "Space required on App Volume : 307200 KBs"),
         {"Pre Patch validation info is not present in configuration file."},
         [](auto& c) {
             // Removing PrePatchValidation replaces every line from the running applications to
             // the end, so the bundle identifier left is the product one.
             return !Validation(c).appRunning && !Validation(c).keyValuePairs &&
                    !Validation(c).spaceRequiedOnAppVolume && Validation(c).appBundleIdentifier == "com.zelvan.editor";
         }},
        {"AppValidityCheck",
         0,
         FullLogBetween("Key File (1) : [INSTALLDIR]/Zelvan Editor.app/Contents/MacOS/Zelvan Editor", kFullLog[31]),
         {"Application Validity check info is not present in configuration file."},
         [](auto& c) {
             // Space requirements sit outside AppValidityCheck, so its removal keeps the OS volume
             // space while key files through key value pairs go.
             return !Validation(c).appKeyFilePath && !Validation(c).keyValuePairs &&
                    Validation(c).spaceRequiedOnOSVolume;
         }},
        {"SpaceRequirement",
         0,
         FullLogBetween("Space required on OS Volume : 20480 KBs", "Space required on App Volume : 307200 KBs"),
         {"Application Space requirement check info is not present in configuration file."},
         [](auto& c) { return !Validation(c).spaceRequiedOnOSVolume && !Validation(c).spaceRequiedOnAppVolume; }},
    };
    // Read once; each row edits its own copy of the text.
    const std::string fixture = ReadText(kFixture);
    for (const MissingElement& row : rows) {
        // The trace names tag and occurrence, since Version, Hadrel and BundleIdentifier appear in
        // two rows each.
        SCOPED_TRACE(row.tag + " #" + std::to_string(row.occurrence));
        // A fresh loader per row so no value carries over from an earlier load.
        LoadConfigData config;
        const auto [result, log] = load(WithoutElement(fixture, row.tag, row.occurrence), config);
        ASSERT_EQ(result, 0);
        // Guards the table itself: a present line that drifted from kFullLog would make Replaced
        // append rather than replace, and the comparison would fail for the wrong reason.
        ASSERT_NE(std::search(kFullLog.begin(), kFullLog.end(), row.presentLines.begin(), row.presentLines.end()),
                  kFullLog.end());
        EXPECT_THAT(log, ElementsAreArray(Replaced(kFullLog, row.presentLines, row.absentLines)));
        // Each row's check confirms its field fell back to its default.
        EXPECT_TRUE(row.fieldIsDefault(config));
    }
}

TEST_F(LoadConfigDataTest, EmptyRootGivesDefaultsAndTheAbsenceOfEveryTopLevelElement) {
    LoadConfigData config;
    // Only the top-level defaults and one absence line per missing section are logged; no inner
    // lines of a section appear, and BuildNumber logs nothing.
    const auto [result, log] = load("<PatcherConfig/>", config);
    ASSERT_EQ(result, 0);
    EXPECT_THAT(
        log, ElementsAre("PRODUCT DETAILS:", "Product Family is : Fennic", "Product Name is : Zelvan universal Updater",
                         "Combo Patch : false", "Error: Patcher ID is not present in configuration file. ",
                         "Patcher ID is : (null)", "Patcher name : UpdaterApplication", "Product new version : 1.0.1",
                         "Product information is not present in configuration file.",
                         "Pre Patch validation info is not present in configuration file."));
    EXPECT_FALSE(config.getAppLocateInfo().appName);
    EXPECT_FALSE(config.getAppValidationInfo().appBundleIdentifier);
}

TEST_F(LoadConfigDataTest, DuplicatesCountAsAbsentAndTextIsKeptVerbatim) {
    LoadConfigData config;
    // Two PatcherID elements count as none. The AppName text keeps its newlines and spaces, with
    // CDATA and &amp; decoded. NewVersion is present but empty.
    const auto [result, log] = load(
        "<PatcherConfig><PatcherID>A</PatcherID><PatcherID>B</PatcherID>"
        "<ProductData><AppName>\n  Zelvan <![CDATA[<Editor>]]> &amp; Co  \n</AppName>"
        "<OldVersion>1</OldVersion><OldVersion>2</OldVersion><NewVersion/></ProductData>"
        "<PrePatchValidation/><PrePatchValidation/></PatcherConfig>",
        config);
    ASSERT_EQ(result, 0);
    EXPECT_FALSE(config.getAppValidationInfo().patcherID);
    EXPECT_EQ(config.getAppLocateInfo().appName, "\n  Zelvan <Editor> & Co  \n");
    EXPECT_FALSE(config.getAppLocateInfo().oldVersion);
    EXPECT_EQ(config.getAppLocateInfo().newVersion, "");  // present but empty is not absent
    EXPECT_THAT(log, testing::Contains("Error: Patcher ID is not present in configuration file. "));
    EXPECT_THAT(log, testing::Contains("Application old version is not present in configuration file."));
    EXPECT_THAT(log, testing::Contains("New Application Version after update : "));
    // A repeated section is treated as missing too, so the log ends with its absence line.
    EXPECT_EQ(log.back(), "Pre Patch validation info is not present in configuration file.");
}

TEST_F(LoadConfigDataTest, MalformedFileIsRepairedAndItsErrorLoggedTwice) {
    LoadConfigData config;
    // PatcherID is never closed; the parser repairs the document, so loading gives 0 and Name is
    // still read.
    const auto [result, log] = load("<PatcherConfig><Name>Repaired</Name><PatcherID>P1</PatcherConfig>", config);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(config.getProductName(), "Repaired");
    ASSERT_GE(log.size(), 3u);
    // The parser's error code line is logged first and again as the last line, exactly twice in
    // all.
    EXPECT_THAT(log.front(), testing::MatchesRegex(" Error Code returned : [1-9][0-9]*"));
    EXPECT_EQ(log[1], "PRODUCT DETAILS:");
    EXPECT_EQ(log.back(), log.front());
    EXPECT_EQ(std::count(log.begin(), log.end(), log.front()), 2);
}

TEST_F(LoadConfigDataTest, UnreadableFilesEndWithTheirResult) {
    struct Case {
        std::string name;
        std::optional<std::string> text;  // none: no file at all
        int result;
    };
    // Text that isn't XML, an empty file and a missing file all give result 1, and
    // loadConfigInfoFromFile then returns null.
    const std::vector<Case> cases = {
        {"not XML at all", "just some words", 1},
        {"empty file", "", 1},
        {"missing file", std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ / (c.name + ".xml");
        if (c.text) WriteText(path, *c.text);
        LoadConfigData config;
        StderrCapture capture;
        EXPECT_EQ(config.loadInfoFromXML(path), c.result);
        EXPECT_EQ(LoadConfigData::loadConfigInfoFromFile(path), nullptr);
        const Lines log = capture.messages();
        ASSERT_FALSE(log.empty());
        EXPECT_THAT(log.front(), testing::MatchesRegex(" Error Code returned : [1-9][0-9]*"));
        // The last line names the file path.
        EXPECT_THAT(log.back(), HasSubstr(path));
    }
    LoadConfigData config;
    StderrCapture capture;
    // An empty path gives -1 and only the URL message, with no parser error line.
    EXPECT_EQ(config.loadInfoFromXML(""), -1);
    EXPECT_THAT(capture.messages(), ElementsAre("Can't create an URL from file ."));
}

TEST_F(LoadConfigDataTest, ExternalEntityIsNeverRead) {
    const std::string secret = dir_ / "secret.txt";
    WriteText(secret, "TOP-SECRET-VALUE");
    LoadConfigData config;
    // The DOCTYPE declares an entity that would pull in a local file, and the loader must refuse
    // the document with result 1.
    const auto [result, log] = load("<?xml version=\"1.0\"?><!DOCTYPE PatcherConfig [<!ENTITY leak SYSTEM \"file://" +
                                        secret + "\">]><PatcherConfig><Name>&leak;</Name></PatcherConfig>",
                                    config);
    EXPECT_EQ(result, 1);
    // The name keeps its default, and no log line may carry the secret file's text.
    EXPECT_EQ(config.getProductName(), "Zelvan universal Updater");
    for (const std::string& line : log) EXPECT_THAT(line, testing::Not(HasSubstr("TOP-SECRET")));
}

TEST_F(LoadConfigDataTest, FileTypeDecidesHowTheConfigurationIsLoaded) {
    struct Case {
        std::optional<std::string> path;
        bool loaded;
        Lines log;
    };
    const std::string missing = dir_ / "absent";
    // Plist and csl names in any case give a loader with defaults and no log, even though no file
    // exists; any other ending, no ending or no path at all is refused with one message.
    const std::vector<Case> cases = {
        {missing + ".plist", true, {}},
        {missing + ".PLIST", true, {}},
        {missing + ".csl", true, {}},
        {missing + ".Csl", true, {}},
        {missing + ".txt", false, {"Provided File Type of file " + missing + ".txt is not supported"}},
        {missing, false, {"Provided File Type of file " + missing + " is not supported"}},
        {std::nullopt, false, {"File Path is NULL"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.value_or("(none)"));
        StderrCapture capture;
        const std::unique_ptr<LoadConfigData> config = LoadConfigData::loadConfigInfoFromFile(c.path);
        EXPECT_EQ(config != nullptr, c.loaded);
        EXPECT_THAT(capture.messages(), ElementsAreArray(c.log));
        if (config) {
            // A loader made without reading any file still has the default family.
            EXPECT_EQ(config->getProductFamily(), "Fennic");
        }
    }

    StderrCapture capture;
    // The .xml fixture goes through the XML loader and fills its fields.
    const std::unique_ptr<LoadConfigData> config = LoadConfigData::loadConfigInfoFromFile(kFixture);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->getAppLocateInfo().appName, "Zelvan Editor");
    // A configuration named in capitals is XML too.
    const std::string upper = dir_ / "CONFIG.XML";
    WriteText(upper, ReadText(kFixture));
    EXPECT_NE(LoadConfigData::loadConfigInfoFromFile(upper), nullptr);
}

}  // namespace
