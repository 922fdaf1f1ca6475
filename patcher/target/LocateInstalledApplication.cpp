/*
 * Finds the installed application by asking the installer database for the folder registered under
 * each product code, then checks that folder before the patch may touch it.
 * locateAndValidateApplication drives the flow. searchProductCodes tries the codes in order
 * through isProperProduct. recoverMovedApplication runs when a registered folder comes back as not
 * located. acceptFolder records the install language, and the disk-space check comes last.
 * isProperProduct checks existence, patch mode, bundle and key values in that order, each step
 * giving one of the header's result numbers. The search writes the code it is trying into the
 * shared validation record, and decidePatchMode reads that record, so the code must be recorded
 * before its folder is checked.
 */
#include "patcher/target/LocateInstalledApplication.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "patcher/core/CommonUtility.h"
#include "patcher/core/Environment.h"
#include "patcher/core/LoggerUtility.h"
#include "patcher/system/MirelService.h"
#include "patcher/system/ZelvanCodeFileHandler.h"
#include "patcher/target/DirTokenResolver.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

namespace fm = platform::FileManager;

namespace {

// Every diagnostic in this file logs at this one verbosity, except the lines written through
// LogAlways and one level-0 message.
constexpr int kLogLevel = 3;
// The installer database's C-string buffers hold this many bytes before the terminator.
constexpr std::size_t kMaxProductCodeBytes = 127;
constexpr std::string_view kInstallDirToken = "[INSTALLDIR]";

// std::ranges::equal also requires equal lengths, so "App" never matches "App.app".
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Writes a line whatever the verbosity.
template <typename... Args>
void LogAlways(std::string_view format, const Args&... args) {
    WriteLogEntry(platform::Format(format, args...));
}

// A longer code is never cut short: its first bytes could name another product.
bool FitsDatabaseBuffer(const std::string& code) {
    return code.size() <= kMaxProductCodeBytes;
}

// Codes keep their configuration order, which is the order the search tries them in. When the
// configuration has no code list the result is empty, and locateAndValidateApplication then
// returns kNotValid.
std::vector<std::string> ProductCodes(const ProductData& product) {
    std::vector<std::string> codes;
    if (product.appZelvanCodeGUIDList)
        for (const platform::XmlNode& node : *product.appZelvanCodeGUIDList) codes.push_back(node.stringValue());
    return codes;
}

// A database read that answered nothing, or answered with an error, gives none.
template <typename Read>
std::optional<std::string> ReadMirelString(Read read, const std::string& code) {
    // `read` receives the code as a C string and sets `value` to the database's string. A code
    // longer than the buffer is refused before the call.
    const char* value = nullptr;
    if (!FitsDatabaseBuffer(code) || read(code.c_str(), &value) != kMirelNoError || !value) return std::nullopt;
    return std::string(value);
}

// For "/a/b/App.app" this gives "/a/b".
std::string ParentPath(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}
// A path with a trailing separator has an empty last component; mapTokenFolder stops on that.
std::string LastComponent(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// Missing bundles, unreadable property lists and absent keys all give none.
std::optional<std::string> InfoPlistValue(const std::string& bundle, std::string_view key) {
    const auto plist = platform::PropertyList::load(bundle + "/Contents/Info.plist");
    return plist ? plist->stringForKey(key) : std::nullopt;
}

// The leading decimal number of `text` as a 32-bit value, saturating; 0 when there is none.
// `saturated` tells whether the value had to be clamped.
std::int32_t LeadingInt32(const std::optional<std::string>& text, bool& saturated) {
    saturated = false;
    if (!text) return 0;
    // Only the leading digits count: "2048KB" gives 2048, "abc" gives 0, and "99999999999" clamps
    // to INT32_MAX with `saturated` set.
    const long long value = std::strtoll(text->c_str(), nullptr, 10);
    const long long clamped = std::clamp<long long>(value, INT32_MIN, INT32_MAX);
    saturated = clamped == INT32_MIN || clamped == INT32_MAX;
    return static_cast<std::int32_t>(clamped);
}

// {"a", "b"} gives "(a, b)", and an empty list gives "()".
std::string JoinList(const std::vector<std::string>& values) {
    std::string joined = "(";
    for (std::size_t i = 0; i < values.size(); ++i) joined += (i ? ", " : "") + values[i];
    return joined + ")";
}

std::string LowerCase(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The type the key-value file is read as: its extension when that is known, else the
// configured type.
std::optional<std::string> KeyValueFileType(const std::optional<std::string>& path,
                                            const std::optional<std::string>& configured) {
    // "prefs.PLIST" gives "plist". "data.cfg" with configured "XML" falls through and returns
    // "XML" unchanged, which getKeyValues lowercases later.
    if (path) {
        std::string extension = std::filesystem::path(*path).extension().string();
        // Drops the leading dot that std::filesystem keeps in the extension.
        if (!extension.empty()) extension.erase(0, 1);
        extension = LowerCase(extension);
        if (extension == "xml" || extension == "plist") return extension;
    }
    if (configured && (EqualsIgnoringCase(*configured, "xml") || EqualsIgnoringCase(*configured, "plist")))
        return configured;
    // Even after this log the configured type is returned, so getKeyValues can still name an
    // unsupported type.
    NSLevelledLog(kLogLevel, "Unable to get File Type info from file extension/configuration file");
    return configured;
}

// Logs `absent` when the element is missing, so every missing field of a key-value pair is
// reported, not only the first.
std::optional<std::string> SingleValue(const platform::XmlNode& pair, std::string_view path, std::string_view absent) {
    std::optional<std::string> value = pair.singleElementValue(path);
    if (!value) NSLevelledLog(kLogLevel, absent);
    return value;
}

}  // namespace

// Members initialize in declaration order, and emptyConfig_ comes first, so its get() is already
// valid here. _findAppData and _validateAppData are references into the configuration, so it must
// outlive this object.
LocateInstalledApplication::LocateInstalledApplication(LoadConfigData* configData, bool underTovik)
    : emptyConfig_(configData ? nullptr : std::make_unique<LoadConfigData>()),
      _configData(configData ? configData : emptyConfig_.get()),
      _findAppData(_configData->getAppLocateInfo()),
      _validateAppData(_configData->getAppValidationInfo()),
      _isRunningUnderTovik(underTovik) {}

bool LocateInstalledApplication::isSingleElementType(const platform::XmlNodeList& nodes) {
    return LoadConfigData::isSingleElementType(nodes);
}

int LocateInstalledApplication::locateAndValidateApplication(std::optional<std::string>& installDir) {
    // Cleared first so that no failing path leaves a folder from an earlier call.
    installDir.reset();
    const std::vector<std::string> codes = ProductCodes(_findAppData);
    if (codes.empty()) return kNotValid;

    Candidate candidate = searchProductCodes(codes);
    // Without a folder no code gave a usable entry, so the recorded result is returned as it
    // stands.
    if (!candidate.folder) return candidate.result;
    // A registered folder that isProperProduct reported as not located gets one more try at the
    // location its Korra file is registered under now.
    if (candidate.result == kNotLocated) candidate = recoverMovedApplication(*candidate.code);
    if (candidate.result != kValid) return candidate.result;

    // Reached only with result kValid, and every path to here has set both folder and code.
    acceptFolder(*candidate.folder, *candidate.code);
    // The space check runs only for an accepted folder, and a shortage is returned in place of
    // kValid.
    const int space = isSufficientDiskSpace(*candidate.folder);
    if (space != kEnoughSpace) return space;
    installDir = candidate.folder;
    return kValid;
}

LocateInstalledApplication::Candidate LocateInstalledApplication::searchProductCodes(
    const std::vector<std::string>& codes) {
    // Stays kNotValid only if no code is ever looked up with a database entry.
    Candidate candidate{kNotValid, std::nullopt, std::nullopt};
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const std::string& code = codes[i];
        // One-based, to match the log lines.
        const int position = static_cast<int>(i + 1);
        candidate.code = code;
        const std::optional<std::string> folder = ReadMirelString(GetInstallDirFromMirel, code);
        if (!folder) {
            NSLevelledLog(kLogLevel, "No entry for ZelvanCode GUID (%d) : %@", position, code);
            candidate.folder.reset();
            candidate.result = kNotLocated;
            continue;
        }
        NSFormatLog(3);
        NSLevelledLog(kLogLevel, "Found entry for ZelvanCode GUID (%d) : %@", position, code);
        // A folder without a file-system representation cannot be a candidate.
        if (folder->empty()) {
            candidate.folder.reset();
            continue;
        }
        NSLevelledLog(kLogLevel, "Install dir from Mirel: %@", *folder);
        // decidePatchMode reads this field, so it must be set before isProperProduct checks the
        // folder.
        _validateAppData.appZelvanCodeGUID = code;
        candidate.folder = folder;
        candidate.result = isProperProduct(folder);
        // The first valid folder ends the search. Otherwise the loop goes on, and the result and
        // folder of the last code tried are what the caller sees.
        if (candidate.result == kValid) break;
    }
    return candidate;
}

LocateInstalledApplication::Candidate LocateInstalledApplication::recoverMovedApplication(const std::string& code) {
    // The code is kept even when nothing is found, so the caller still knows which code was tried.
    const Candidate notLocated{kNotLocated, std::nullopt, code};
    const std::optional<std::string> movedFolder = findMovedInstallFolder(code);
    if (!movedFolder) return notLocated;
    return Candidate{isProperProduct(movedFolder), movedFolder, code};
}

std::optional<std::string> LocateInstalledApplication::findMovedInstallFolder(const std::string& code) const {
    // Without a configured Korra path there is nothing to locate the moved application by.
    if (!_findAppData.korraFilePath) return std::nullopt;
    const std::optional<std::string> registered = ReadMirelString(GetKorraFilePathFromMirelForKorraDomain, code);
    if (!registered) NSLevelledLog(kLogLevel, "No entry of Korra File Path in Korra Domain");
    NSLevelledLog(kLogLevel, "Found Korra File Path: %@", registered);

    // The configured Korra path is in token form, so this gives the bundle's path as written with
    // its token.
    const std::optional<std::string> tokenAppPath =
        GetPathToAppGivenSubDirPath(ParentPath(*_findAppData.korraFilePath));
    if (!tokenAppPath || !registered || !fm::Exists(*registered)) return std::nullopt;
    const std::optional<std::string> actualAppPath = GetPathToAppGivenSubDirPath(ParentPath(*registered));
    if (!actualAppPath) return std::nullopt;

    NSLevelledLog(kLogLevel, "Actual App path: %@", *actualAppPath);
    NSLevelledLog(kLogLevel, "App path with token: %@", *tokenAppPath);
    // The bundle names on both sides must agree, ignoring case. Otherwise the registered Korra
    // file belongs elsewhere and the database entry is not trusted.
    if (!EqualsIgnoringCase(LastComponent(*tokenAppPath), LastComponent(*actualAppPath))) {
        NSLevelledLog(0,
                      "Could not resolve path because mirel is not updated according to new location of "
                      "application. Launch application and click repair may fix this problem.");
        return std::nullopt;
    }
    // Both sides are passed as the bundle's parent folder, so mapTokenFolder starts one level
    // above the bundle.
    return mapTokenFolder(ParentPath(*tokenAppPath), ParentPath(*actualAppPath));
}

std::string LocateInstalledApplication::mapTokenFolder(std::string tokenFolder, std::string actualFolder) {
    NSLevelledLog(kLogLevel, "Application has been moved to %@", actualFolder);
    NSLevelledLog(kLogLevel, "Map path: %@ -> %@", tokenFolder, actualFolder);
    // Folders between the token and the bundle are the same on both sides; drop them.
    while (true) {
        const std::string tokenLast = LastComponent(tokenFolder);
        const std::string actualLast = LastComponent(actualFolder);
        // Example: "[INSTALLDIR]/Suite" against "/Opt/Apps/Suite". "Suite" matches, so both sides
        // go up one level. The token side's last component is then the token, so the loop stops
        // and "/Opt/Apps" is the result.
        if (tokenLast.empty() || EqualsIgnoringCase(tokenLast, kInstallDirToken) ||
            !EqualsIgnoringCase(tokenLast, actualLast))
            break;
        tokenFolder = ParentPath(tokenFolder);
        actualFolder = ParentPath(actualFolder);
    }
    NSLevelledLog(kLogLevel, "[INSTALLDIR]: %@", actualFolder);
    return actualFolder;
}

void LocateInstalledApplication::acceptFolder(const std::string& folder, const std::string& code) {
    NSLevelledLog(kLogLevel, "Valid install dir from Mirel: %@", folder);
    // A missing language is only logged and never changes the outcome.
    const std::optional<std::string> language = ReadMirelString(GetInstallLanguageFromMirel, code);
    if (!language)
        NSLevelledLog(kLogLevel, "Failed to get install language from Zelvan Mirel");
    else
        SetENVinstallLanguage(*language);
}

int LocateInstalledApplication::isProperProduct(const std::optional<std::string>& folder) {
    // 1 tells the caller the candidate is absent, which is what makes locateAndValidateApplication
    // try the moved-application path.
    if (!folder || !fm::Exists(*folder)) return kNotLocated;
    // The Korra path is expanded with this folder as "[INSTALLDIR]", so its file must exist inside
    // this candidate.
    if (_findAppData.korraFilePath &&
        !fm::Exists(DirTokenResolver().expandDirectoryTokenForPath(*_findAppData.korraFilePath, folder)))
        return kNotLocated;

    // Runs before the app-name check, so the history handler is created even when bundle
    // validation is skipped.
    const int mode = decidePatchMode();
    if (mode == ZelvanCodeFileHandler::kNotApplicable) return kNotValid;

    if (!_findAppData.appName) {
        NSLevelledLog(kLogLevel, "TBD. Skipping app validation as app name is not present.");
        return kValid;
    }
    // The bundle is expected directly in the folder, named "<appName>.app".
    const std::string bundle = *folder + "/" + *_findAppData.appName + ".app";
    const int bundleResult = validateBundle(bundle);
    if (bundleResult != kValid) return bundleResult;
    // Key values only log what they find, so after a good bundle the result is always kValid.
    checkKeyValues();
    LogAlways("app is proper");
    return kValid;
}

int LocateInstalledApplication::decidePatchMode() {
    // The code recorded by searchProductCodes, or empty when none was recorded.
    const std::string code = _validateAppData.appZelvanCodeGUID.value_or("");
    // Zero-filled, so a failed version read leaves the empty string.
    char versionBuffer[kMirelVersionBufferSize] = {};
    const std::string installed =
        FitsDatabaseBuffer(code) && GetVersionFromMirel(code.c_str(), versionBuffer) == kMirelNoError ? versionBuffer
                                                                                                      : "";
    std::int32_t timeInstalled = 0;
    std::int32_t timeModified = 0;
    // A failed or oversized lookup counts as zero for both times, not as whatever was partly
    // written.
    if (!FitsDatabaseBuffer(code) ||
        GetInstalledAndModifiedTimeStime(code.c_str(), &timeInstalled, &timeModified) != kMirelNoError)
        timeInstalled = timeModified = 0;

    NSLevelledLog(kLogLevel, "Version check ...");
    NSLevelledLog(kLogLevel, "Version Range: [ %@ , %@ )", _findAppData.oldVersion, _findAppData.newVersion);
    NSLevelledLog(kLogLevel, "Version of installed App: %@", installed);

    // The history path depends on the code, so each candidate code has its own history.
    const std::string historyPath = PatchHistoryFilePath(code);
    const ZelvanCodeFileHandler* history = ZelvanCodeFileHandler::createInstance(
        historyPath, _validateAppData.patcherID.value_or(""), _findAppData.oldVersion, _findAppData.newVersion,
        _configData->getProductName(), _configData->getProductFamily(), timeInstalled, timeModified);

    int mode;
    // An existing history file decides the mode. Only when there is none are the versions
    // compared.
    if (fm::Exists(historyPath)) {
        LogAlways("Verifying from patch file:");
        mode = history->getPatcherMode();
        // Any mode other than these three, as recorded in the history, makes the candidate not
        // applicable.
        if (mode != ZelvanCodeFileHandler::kInstallMode && mode != ZelvanCodeFileHandler::kRepairMode &&
            mode != ZelvanCodeFileHandler::kComboPatchMode)
            return ZelvanCodeFileHandler::kNotApplicable;
    } else {
        LogAlways("Verifying from mirel:");
        mode = modeFromVersions(installed);
        if (mode == ZelvanCodeFileHandler::kNotApplicable) {
            NSLevelledLog(kLogLevel, "Version does not match.");
            return mode;
        }
    }
    logMode(mode);
    return mode;
}

int LocateInstalledApplication::modeFromVersions(const std::string& installed) const {
    // Both bounds are compared against the installed version, and an empty installed version is
    // passed as it is.
    const int compareOld = DotSeparatedVersionCompare(_findAppData.oldVersion, installed);
    const int compareNew = DotSeparatedVersionCompare(_findAppData.newVersion, installed);
    // Equality with the old bound wins first, so it stays install mode even when the combo flag is
    // set.
    if (compareOld == 0) return ZelvanCodeFileHandler::kInstallMode;
    // Combo mode needs the combo flag plus both compare results shown here; without the flag such
    // a version falls through to the repair and not-applicable cases.
    if (GetENVcomboFlag() && compareOld == -1 && compareNew == 1) return ZelvanCodeFileHandler::kComboPatchMode;
    if (compareNew == 0) return ZelvanCodeFileHandler::kRepairMode;
    return ZelvanCodeFileHandler::kNotApplicable;
}

void LocateInstalledApplication::logMode(int mode) {
    switch (mode) {
        case ZelvanCodeFileHandler::kInstallMode: NSLevelledLog(kLogLevel, "Install Mode"); break;
        case ZelvanCodeFileHandler::kComboPatchMode: NSLevelledLog(kLogLevel, "ComboPatch Mode"); break;
        // Any other mode logs as repair, because decidePatchMode only passes one of the three
        // accepted modes here.
        default: NSLevelledLog(kLogLevel, "Repair Mode"); break;
    }
}

int LocateInstalledApplication::validateBundle(const std::string& bundle) const {
    LogAlways("Validating Application: %@ ", bundle);
    NSLevelledLog(kLogLevel, "Existence check ...");
    // A missing bundle is not valid (-1), unlike a missing folder, which is not located (1).
    if (!fm::Exists(bundle)) {
        LogAlways("Application could not be found.");
        LogAlways("app is NOT proper");
        return kNotValid;
    }
    NSLevelledLog(kLogLevel, "Application is present.");
    // The version check runs only when the configuration gives an old version, and the identifier
    // check runs only when it gives an identifier.
    if (_findAppData.oldVersion) {
        const int versionResult = checkBundleVersion(bundle, *_findAppData.oldVersion);
        if (versionResult != kValid) return versionResult;
    }
    if (_validateAppData.appBundleIdentifier && !checkBundleIdentifier(bundle, *_validateAppData.appBundleIdentifier))
        return kNotValid;
    return kValid;
}

int LocateInstalledApplication::checkBundleVersion(const std::string& bundle, const std::string& expected) {
    NSLevelledLog(kLogLevel, "Version check ...");
    const std::optional<std::string> installed = InfoPlistValue(bundle, "CFBundleVersion");
    // A bundle without CFBundleVersion passes the version check.
    if (!installed) {
        NSLevelledLog(kLogLevel, "Version info missing in installed application");
        return kValid;
    }
    NSLevelledLog(kLogLevel, "Installed App Version : %@", *installed);
    NSLevelledLog(kLogLevel, "Expected App Version  : %@", expected);
    // Compared as versions, not as text: as text "10.0" would order before "9.0".
    const int order = expected == *installed ? 0 : DotSeparatedVersionCompare(expected, installed);
    if (order == 0) {
        NSLevelledLog(kLogLevel, "Bundle Version matched.");
        return kValid;
    }
    // A negative order is treated as the installed bundle being past the expected version, so the
    // patch is not needed.
    if (order < 0) {
        NSLevelledLog(kLogLevel, "Application is already up-to-date.");
        return kAlreadyUpToDate;
    }
    NSLevelledLog(kLogLevel, "Bundle Version does not match.");
    LogAlways("app is NOT proper");
    return kNotValid;
}

bool LocateInstalledApplication::checkBundleIdentifier(const std::string& bundle, const std::string& expected) {
    NSLevelledLog(kLogLevel, "Bundle Identifier check ...");
    const std::optional<std::string> installed = InfoPlistValue(bundle, "CFBundleIdentifier");
    // As with the version, a missing identifier passes.
    if (!installed) {
        NSLevelledLog(kLogLevel, "BundleIdentifier missing in installed application");
        return true;
    }
    NSLevelledLog(kLogLevel, "Installed App BundleIdentifier : %@", *installed);
    NSLevelledLog(kLogLevel, "Expected BundleIdentifier      : %@ ", expected);
    if (*installed == expected) {
        NSLevelledLog(kLogLevel, "BundleIdentifiers matched");
        return true;
    }
    NSLevelledLog(kLogLevel, "BundleIdentifier does not match");
    LogAlways("app is NOT proper");
    return false;
}

void LocateInstalledApplication::checkKeyValues() const {
    // Pairs are logged one by one; their results go nowhere.
    if (!_validateAppData.keyValuePairs) {
        NSLevelledLog(kLogLevel, "keyValuesPair is not present in the configuration file.");
        return;
    }
    for (const platform::XmlNode& pair : *_validateAppData.keyValuePairs) checkKeyValuePair(pair);
}

void LocateInstalledApplication::checkKeyValuePair(const platform::XmlNode& pair) const {
    const auto filePath = SingleValue(pair, "./filePath", "File Path is not present in configuration file.");
    const auto fileType = SingleValue(pair, "./fileType", "File Type is not present in configuration file.");
    const auto keyName = SingleValue(pair, "./keyName", "Key Name is not present in configuration file.");
    const auto section = SingleValue(pair, "./section", "section Name is not present in configuration file.");
    std::vector<std::string> acceptable;
    // The acceptable values are every keyValue under keyValues, in document order.
    for (const platform::XmlNode& node : pair.evaluate("./keyValues/keyValue").nodes)
        acceptable.push_back(node.stringValue());
    if (acceptable.empty())
        NSLevelledLog(kLogLevel, "Acceptable keyValues are not present in configuration file.");
    else
        NSLevelledLog(kLogLevel, "Acceptable keyValues are : %@ ", JoinList(acceptable));

    // The type is taken from the file's extension before the configured one.
    const std::optional<std::string> value =
        getKeyValues(keyName, section, filePath, KeyValueFileType(filePath, fileType));
    NSLevelledLog(kLogLevel, "Key Value From application : %@", value);
    // Without a value or an acceptable list nothing is compared, and the pair is only reported.
    if (!value || acceptable.empty()) {
        NSLevelledLog(kLogLevel, "KeyType is not valid for keyValuesPair in configuration file for key ");
        return;
    }
    NSLevelledLog(kLogLevel, "Acceptable values are %@", JoinList(acceptable));
    // Exact, case-sensitive match; a value not on the list is only logged.
    if (std::ranges::find(acceptable, *value) == acceptable.end()) {
        NSLevelledLog(kLogLevel, " %@ key is not in the list", *value);
        NSLevelledLog(kLogLevel, " The List is %@ ", JoinList(acceptable));
    }
}

std::optional<std::string> LocateInstalledApplication::getKeyValues(
    const std::optional<std::string>& keyName, const std::optional<std::string>& ofSection,
    const std::optional<std::string>& fromFile, const std::optional<std::string>& ofFileType) const {
    // Each comma expression logs, then returns none; the first missing argument is the one named.
    if (!keyName) return NSLevelledLog(kLogLevel, "Key Name is NULL"), std::nullopt;
    if (!ofSection) return NSLevelledLog(kLogLevel, "File section is NULL"), std::nullopt;
    if (!fromFile) return NSLevelledLog(kLogLevel, "File path is NULL"), std::nullopt;
    if (!ofFileType) return NSLevelledLog(kLogLevel, "File Type is NULL"), std::nullopt;

    // Lowercased here, so a configured "XML" or "Plist" is handled like its extension form.
    const std::string type = LowerCase(*ofFileType);
    if (type == "plist") {
        NSLevelledLog(kLogLevel, "File Type is Plist, fetching information form plist");
        const auto plist = platform::PropertyList::load(*fromFile);
        return plist ? plist->stringForKey(*keyName) : std::nullopt;
    }
    if (type == "xml") return xmlKeyValue(*keyName, *ofSection, *fromFile);
    // "csl" is accepted silently yet still gives none.
    if (type != "csl") NSLevelledLog(kLogLevel, "Provided File Type %@ is not supported", *ofFileType);
    return std::nullopt;
}

std::optional<std::string> LocateInstalledApplication::xmlKeyValue(const std::string& keyName,
                                                                   const std::string& section,
                                                                   const std::string& path) {
    NSLevelledLog(kLogLevel, "File Type is XML, fetching information form xml File");
    const platform::XmlLoadResult loaded = platform::LoadXmlFile(path);
    // A path that cannot be made into a URL is logged. Any other load failure gives none silently.
    if (loaded.badPath) return NSLevelledLog(kLogLevel, "Can't create an URL from File"), std::nullopt;
    if (!loaded.document) return std::nullopt;
    // Evaluated under the root as "section/keyName", for example "settings/theme".
    const platform::XPathResult found = loaded.document->root().evaluate(section + "/" + keyName);
    if (found.nodes.empty()) {
        NSLevelledLog(kLogLevel, "%@ Key not present in %@ file.", keyName, path);
        return std::nullopt;
    }
    // More than one match is ambiguous and gives none without a log.
    if (found.nodes.size() != 1) return std::nullopt;
    return found.nodes.front().stringValue();
}

int LocateInstalledApplication::isSufficientDiskSpace(const std::string& folder) {
    NSLevelledLog(kLogLevel, "Space availability check ... ");
    // The application's volume is checked first, so when both volumes are short the result is 6.
    if (!volumeHasSpace(folder, _validateAppData.spaceRequiedOnAppVolume)) return kNoSpaceOnAppVolume;
    // "/tmp" stands for the system volume.
    if (!volumeHasSpace("/tmp", _validateAppData.spaceRequiedOnOSVolume)) return kNoSpaceOnSystemVolume;
    NSLevelledLog(kLogLevel, "Passed.");
    return kEnoughSpace;
}

bool LocateInstalledApplication::volumeHasSpace(const std::string& path, const std::optional<std::string>& requiredKB) {
    // Free space is counted in whole KB, rounded down, to match the configured requirement.
    const std::uint64_t freeKB = GetFreeDiskSpaceInBytes(path) / 1024;
    bool saturated = false;
    // A missing requirement reads as 0, which any volume with at least 1 KB free passes.
    const std::int32_t required = LeadingInt32(requiredKB, saturated);
    if (saturated) NSLevelledLog(kLogLevel, "Required size buffer overflow");
    // Sign-extended and compared unsigned: a negative requirement can never be met.
    return freeKB > static_cast<std::uint64_t>(static_cast<std::int64_t>(required));
}
