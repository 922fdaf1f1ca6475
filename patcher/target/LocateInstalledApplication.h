// Finds the installed application through the installer database and decides whether this
// patch may be applied to it.
//
// Each product code of the configuration is looked up in turn; a registered folder is checked
// for the right product, a version the patch applies to (install, combo patch or repair mode,
// recorded in the patch history) and an intact bundle. An application moved after installation
// is found again through the product's Korra configuration file. The free space on the
// application's volume and on the system volume is checked last. Outcomes are result numbers,
// never exceptions; every failing check is logged and nothing is shown to the user here.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "patcher/core/AppValidationData.h"
#include "patcher/core/LoadConfigData.h"
#include "patcher/core/ProductData.h"
#include "platform/foundation/Xml.h"

class LocateInstalledApplication {
public:
    // Results of locateAndValidateApplication and isProperProduct.
    static constexpr int kNotValid = -1;
    static constexpr int kValid = 0;
    static constexpr int kNotLocated = 1;
    static constexpr int kAlreadyUpToDate = 3;
    // Results of isSufficientDiskSpace (5 and 6 are also results of the search).
    static constexpr int kEnoughSpace = 4;
    static constexpr int kNoSpaceOnSystemVolume = 5;
    static constexpr int kNoSpaceOnAppVolume = 6;

    // Keeps `configData` (may be null: no configuration could be loaded) for the object's life;
    // the search records the code it found the application under in its validation record.
    LocateInstalledApplication(LoadConfigData* configData, bool underTovik);

    // Sets `installDir` to none, then searches. -1 no product codes or the last candidate is not
    // valid for this patch, 0 valid, 1 not located, 3 already up to date, 5 / 6 not enough space
    // on the system / application volume. `installDir` is set only together with 0.
    int locateAndValidateApplication(std::optional<std::string>& installDir);

    // Checks one candidate installation folder: 1 the folder or the application's Korra file is
    // missing, -1 not valid for this patch, 3 already up to date, 0 valid. Creates the patch
    // history handler for the run.
    int isProperProduct(const std::optional<std::string>& folder);

    // 4 enough space, 5 not enough on the system volume, 6 not enough on the application's.
    int isSufficientDiskSpace(const std::string& folder);

    // The value of `keyName` in a property-list file (top level) or an XML file (at
    // "section/keyName" under the root); none when anything is missing or unreadable.
    std::optional<std::string> getKeyValues(const std::optional<std::string>& keyName,
                                            const std::optional<std::string>& ofSection,
                                            const std::optional<std::string>& fromFile,
                                            const std::optional<std::string>& ofFileType) const;

    // True when `nodes` holds exactly one node and that node is an element.
    static bool isSingleElementType(const platform::XmlNodeList& nodes);

    bool isRunningUnderTovik() const { return _isRunningUnderTovik; }

private:
    // The outcome of the search so far: its result, the candidate folder and the code tried last.
    struct Candidate {
        int result;
        std::optional<std::string> folder;
        std::optional<std::string> code;
    };
    Candidate searchProductCodes(const std::vector<std::string>& codes);
    // Looks for the application where its Korra file is registered now, and checks it there.
    Candidate recoverMovedApplication(const std::string& code);
    std::optional<std::string> findMovedInstallFolder(const std::string& code) const;
    // The folder that "[INSTALLDIR]" stands for, given the bundle's parents on both sides.
    static std::string mapTokenFolder(std::string tokenFolder, std::string actualFolder);
    void acceptFolder(const std::string& folder, const std::string& code);

    // The patch mode (a ZelvanCodeFileHandler mode), after creating the run's history handler.
    int decidePatchMode();
    int modeFromVersions(const std::string& installed) const;
    static void logMode(int mode);
    int validateBundle(const std::string& bundle) const;
    static int checkBundleVersion(const std::string& bundle, const std::string& expected);
    static bool checkBundleIdentifier(const std::string& bundle, const std::string& expected);
    // Only logs: the values found never change the outcome.
    void checkKeyValues() const;
    void checkKeyValuePair(const platform::XmlNode& pair) const;
    static std::optional<std::string> xmlKeyValue(const std::string& keyName, const std::string& section,
                                                  const std::string& path);
    static bool volumeHasSpace(const std::string& path, const std::optional<std::string>& requiredKB);

    // Stands in for a configuration that could not be loaded.
    std::unique_ptr<LoadConfigData> emptyConfig_;
    LoadConfigData* _configData;
    const ProductData& _findAppData;
    AppValidationData& _validateAppData;
    bool _isRunningUnderTovik;
};
