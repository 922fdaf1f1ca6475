/*
 * Reads the patcher's XML configuration into LoadConfigData. After the defaults are set, the
 * file's extension chooses the format. The parsed document is kept as a member because the list
 * fields point into it. readConfiguration reads the top-level values, then ProductData, then
 * PrePatchValidation, with small helpers for one value, a defaulted value, a list or a section,
 * each logged at level 3.
 */
#include "patcher/core/LoadConfigData.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>

#include "patcher/core/LoggerUtility.h"

using platform::XmlNode;
using platform::XmlNodeList;

namespace {

constexpr int kConfigLogLevel = 3;

// The log lines of one value: `present` shows the value ("%@"), `absent` is written when the
// value is missing (nothing when empty), and `always` writes `present` after `absent` too.
struct ValueLines {
    std::string_view present;
    std::string_view absent = {};
    bool always = false;
};

void LogLine(std::string_view text) {
    NSLevelledLog(kConfigLogLevel, "%@", text);
}

std::optional<std::string> ReadSingle(const XmlNode& from, std::string_view path, const ValueLines& lines) {
    std::optional<std::string> value = from.singleElementValue(path);
    if (!value && !lines.absent.empty()) LogLine(lines.absent);
    // With always set, a missing value writes its absent log line and then the present line with
    // the missing value as its argument; without always, only the absent line is written. Example:
    // a missing PatcherID writes both of its lines.
    if (value || lines.always) NSLevelledLog(kConfigLogLevel, lines.present, value);
    return value;
}

// A value with a default: `field` holds the default and keeps it when the value is missing; its
// line is always written.
void ReadDefaulted(const XmlNode& from, std::string_view path, std::string_view line, std::string& field) {
    // Example: with no /PatcherConfig/Name, the field keeps "Zelvan universal Updater" and that is
    // logged as the product name.
    if (std::optional<std::string> value = from.singleElementValue(path)) field = std::move(*value);
    NSLevelledLog(kConfigLogLevel, line, field);
}

// A list: every node of `path` in document order, each entry logged with its 1-based position.
std::optional<XmlNodeList> ReadList(const XmlNode& from, std::string_view path, std::string_view entryLine,
                                    std::string_view absentLine) {
    XmlNodeList nodes = from.evaluate(path).nodes;
    // No match gives none rather than an empty list, so callers never receive an empty list from
    // here.
    if (nodes.empty()) {
        LogLine(absentLine);
        return std::nullopt;
    }
    for (std::size_t i = 0; i < nodes.size(); ++i)
        NSLevelledLog(kConfigLogLevel, entryLine, i + 1, nodes[i].stringValue());
    return nodes;
}

// A section is entered only when its path yields exactly one element.
std::optional<XmlNode> EnterSection(const XmlNode& from, std::string_view path, std::string_view absentLine) {
    const XmlNodeList nodes = from.evaluate(path).nodes;
    // When the platform check refuses the matches, the absent log line is written even if some
    // nodes were found. The section's fields then keep their reset values.
    if (LoadConfigData::isSingleElementType(nodes)) return nodes.front();
    LogLine(absentLine);
    return std::nullopt;
}

std::string LowerCaseExtension(const std::string& path) {
    // Example: "Patch.XML" gives "xml", and a name without a dot gives the empty text.
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

}  // namespace

LoadConfigData::LoadConfigData() {
    resetToInitialValues();
}

void LoadConfigData::resetToInitialValues() {
    // These defaults are used when the file lacks the values; the combo flag is kept as text.
    _productFamily = "Fennic";
    _productName = "Zelvan universal Updater";
    _patcherName = "UpdaterApplication";
    _isCombo = "false";
    _newProductVersion = "1.0.1";
    // Clearing these drops every node list before the document they point into can be replaced.
    _appLocateInfo = {};
    _appValidationInfo = {};
}

std::unique_ptr<LoadConfigData> LoadConfigData::loadConfigInfoFromFile(const std::optional<std::string>& path) {
    if (!path) {
        LogLine("File Path is NULL");
        return nullptr;
    }
    auto configuration = std::make_unique<LoadConfigData>();
    // The extension is compared in lower case, so "CONFIG.XML" is read as XML.
    const std::string type = LowerCaseExtension(*path);
    // A plist or csl path is accepted but not read: the result carries only the defaults.
    if (type == "plist" || type == "csl") return configuration;
    if (type != "xml") {
        NSLevelledLog(kConfigLogLevel, "Provided File Type of file %@ is not supported", *path);
        return nullptr;
    }
    if (configuration->loadInfoFromXML(*path) != 0) {
        NSLevelledLog(kConfigLogLevel, "Unable to load configuration file %@", *path);
        return nullptr;
    }
    return configuration;
}

// Returns -1 when no location can be made from the path, 1 when no document could be parsed, and 0
// once a document was read.
int LoadConfigData::loadInfoFromXML(const std::string& path) {
    platform::XmlLoadResult loaded = platform::LoadXmlFile(path);
    if (loaded.badPath) {
        NSLevelledLog(kConfigLogLevel, "Can't create an URL from file %@.", path);
        return -1;
    }
    if (loaded.error) handleError(*loaded.error);
    // On a bad path or with no document, the earlier document and fields are kept, because the
    // reset comes only after these checks.
    if (!loaded.document) return 1;

    // The list fields point into the document, so the new one replaces the old only after every
    // field has let go of the old one.
    resetToInitialValues();
    document_ = std::move(loaded.document);
    readConfiguration(document_->root());
    // A recovered document's error is written again, after the configuration's own log lines.
    if (loaded.recovered && loaded.error) handleError(*loaded.error);
    return 0;
}

void LoadConfigData::handleError(const platform::XmlError& error) {
    NSLevelledLog(kConfigLogLevel, " Error Code returned : %d", error.code);
}

bool LoadConfigData::isSingleElementType(const XmlNodeList& nodes) {
    return platform::IsSingleElement(nodes);
}

void LoadConfigData::readConfiguration(const XmlNode& root) {
    LogLine("PRODUCT DETAILS:");
    ReadDefaulted(root, "/PatcherConfig/Family", "Product Family is : %@", _productFamily);
    ReadDefaulted(root, "/PatcherConfig/Name", "Product Name is : %@", _productName);
    ReadDefaulted(root, "/PatcherConfig/ComboPatch", "Combo Patch : %@", _isCombo);
    // Paths here are absolute from the root. A missing PatcherID writes an error log line but does
    // not stop the read.
    _appValidationInfo.patcherID =
        ReadSingle(root, "/PatcherConfig/PatcherID",
                   {"Patcher ID is : %@", "Error: Patcher ID is not present in configuration file. ", true});
    // The build number is only logged; nothing keeps it.
    ReadSingle(root, "/PatcherConfig/BuildNumber", {"Patcher BuildNumber is : %@"});
    ReadDefaulted(root, "/PatcherConfig/PatchExecutableName", "Patcher name : %@", _patcherName);
    ReadDefaulted(root, "/PatcherConfig/Version", "Product new version : %@", _newProductVersion);
    // ProductData must be read before PrePatchValidation, because AppValidityCheck may replace the
    // bundle identifier that ProductData set.
    readProductData(root);
    readPrePatchValidation(root);
}

void LoadConfigData::readProductData(const XmlNode& root) {
    const std::optional<XmlNode> section =
        EnterSection(root, "/PatcherConfig/ProductData", "Product information is not present in configuration file.");
    if (!section) return;
    // Paths inside a section are relative to the section node, hence the leading "./".
    ProductData& product = _appLocateInfo;
    product.appName =
        ReadSingle(*section, "./AppName",
                   {"Application name : %@", "Error: Application name is not present in configuration file. ", true});
    _appValidationInfo.appBundleIdentifier =
        ReadSingle(*section, "./BundleIdentifier",
                   {"Application BundleIdentifier : %@",
                    "Application BundleIdentifier is not present in configuration file.", true});
    product.oldVersion = ReadSingle(*section, "./OldVersion",
                                    {"Old Application Version expected : %@",
                                     "Application old version is not present in configuration file.", true});
    product.newVersion = ReadSingle(*section, "./NewVersion",
                                    {"New Application Version after update : %@",
                                     "Application new version is not present in configuration file.", true});
    product.korraFilePath =
        ReadSingle(*section, "./KorraFilePath",
                   {"Korra file path : %@", "Korra file path is not present in configuration file.", true});
    product.appID = ReadSingle(
        *section, "./Tovik/AppID",
        {"Current Application AppID is : %@", "Tovik Application AppID is not present in configuration file.", true});
    product.currTovikVersion =
        ReadSingle(*section, "./Tovik/Version",
                   {"Current Tovik version used : %@", "Tovik version is not present in configuration file.", true});
    // This Vrenn list goes into the product data; AppValidityCheck reads its own list into the
    // validation data.
    product.appVrennData = ReadList(*section, "./Hadrel/Mac/Vrenn", "ZelvanCode Vrenn Data (%d) : %@",
                                    "Application Vrenn Data name not present in configuration file.");
    product.appZelvanCodeGUIDList = ReadList(*section, "./ZelvanCode/GUID", "ZelvanCode GUID (%d) : %@",
                                             "ZelvanCode GUIDs are not present in configuration file.");
    product.appAliasList = ReadList(*section, "./AliasList/Alias", "Alias (%d) : %@",
                                    "Alias Lists are not present in configuration file.");
    product.appFixedPathList = ReadList(*section, "./PathList/Path", "Fixed Location (%d) : %@",
                                        "Fixed Locations are not present in configuration file.");
    // Without always, a missing ShowDestinationDialog writes only its absent log line.
    product.showDestinationDialog =
        ReadSingle(*section, "./ShowDestinationDialog",
                   {"ShowDestinationDialog : %@", "ShowDestinationDialog Key is not present in configuration file."});
}

void LoadConfigData::readPrePatchValidation(const XmlNode& root) {
    const std::optional<XmlNode> section = EnterSection(
        root, "/PatcherConfig/PrePatchValidation", "Pre Patch validation info is not present in configuration file.");
    if (!section) return;
    // These entries are kept as nodes, not texts, so they stay valid only while document_ lives.
    _appValidationInfo.appRunning = ReadList(*section, "./AppRunningList/AppRunning", "Running Application (%d) : %@",
                                             "Running Application list is not present in configuration file.");
    _appValidationInfo.versionOSX =
        ReadSingle(*section, "./OSVersion",
                   {"Min OS-X version required : %@", "Min OS-X version is not present in configuration file."});
    // Each subsection is entered on its own, so SpaceRequirement is still read when
    // AppValidityCheck is missing.
    readAppValidityCheck(*section);
    readSpaceRequirement(*section);
}

void LoadConfigData::readAppValidityCheck(const XmlNode& prePatchValidation) {
    const std::optional<XmlNode> section =
        EnterSection(prePatchValidation, "./AppValidityCheck",
                     "Application Validity check info is not present in configuration file.");
    if (!section) return;
    AppValidationData& validation = _appValidationInfo;
    validation.appKeyFilePath = ReadList(*section, "./KeyFilePathList/KeyFilePath", "Key File (%d) : %@",
                                         "Key File Path list is not present in configuration file.");
    validation.appMD5CheckPath = ReadSingle(
        *section, "./MD5Check/Path", {"Key MD5 file : %@", "Key MD5 file is not present in configuration file."});
    validation.appMD5CheckValue =
        ReadSingle(*section, "./MD5Check/MD5Value",
                   {"Key MD5 file checksum: %@", "Key MD5 file checksum is not present in configuration file."});
    // Here the identifier overrides the one of ProductData; absent, that one stays.
    if (std::optional<std::string> identifier =
            ReadSingle(*section, "./BundleIdentifier",
                       {"Application BundleIdentifier: %@", "BundleIdentifier is not present in configuration file."}))
        validation.appBundleIdentifier = std::move(identifier);
    validation.appVrennData = ReadList(*section, "./Hadrel/Mac/Vrenn", "ZelvanCode Vrenn Data (%d) : %@",
                                       "Application Vrenn Data name not present in configuration file.");
    validation.keyValuePairs = ReadList(*section, "./KeyValuePairs/KeyValuePair", "Key Value Pairs (%d) : %@",
                                        "Key Value Pairs are not present in configuration file.");
}

void LoadConfigData::readSpaceRequirement(const XmlNode& prePatchValidation) {
    const std::optional<XmlNode> section =
        EnterSection(prePatchValidation, "./SpaceRequirement",
                     "Application Space requirement check info is not present in configuration file.");
    if (!section) return;
    // Both amounts stay text in kilobytes; nothing here converts them to numbers or checks them.
    _appValidationInfo.spaceRequiedOnOSVolume =
        ReadSingle(*section, "./System",
                   {"Space required on OS Volume : %@ KBs",
                    "Space required on OS Volume is not present in configuration file.", true});
    _appValidationInfo.spaceRequiedOnAppVolume =
        ReadSingle(*section, "./Target",
                   {"Space required on App Volume : %@ KBs",
                    "Space required on App Volume is not present in configuration file.", true});
}

std::string LoadConfigData::getApplicationTitle(Versions versions) const {
    const ProductData& product = _appLocateInfo;
    // An empty application name counts as none, so the product name is used instead.
    const bool named = product.appName && !product.appName->empty();
    std::string title = named ? *product.appName : _productName;
    // A product name already says which version it brings; versions go with the application's.
    if (!named || versions == Versions::None) return title;
    const std::string oldVersion = product.oldVersion.value_or("");
    const std::string newVersion = product.newVersion.value_or("");
    // Example: AppName "Foo", OldVersion "1.0" and NewVersion "2.0" with Both give "Foo 1.0 →
    // 2.0". With OldVersion missing, the title falls through to "Foo 2.0".
    if (versions == Versions::Both && !oldVersion.empty() && !newVersion.empty()) {
        return title + " " + oldVersion + " \u2192 " + newVersion;
    }
    // Any choice other than None and Both, or Both lacking a version, shows the new version alone.
    // When there is no new version, the bare name is shown.
    return newVersion.empty() ? title : title + " " + newVersion;
}
