// The patcher's configuration: which product the patch belongs to, which versions it updates
// from and to, how to find the installation and what must hold before patching.
//
// Read once from the configuration file in the patcher's resources (an XML document whose root
// is PatcherConfig), logging every value it finds or misses; read-only afterwards, except for the
// installer-database code that the application search records in the validation data. Missing
// elements never fail a load: each keeps its field at its default.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "patcher/core/AppValidationData.h"
#include "patcher/core/ProductData.h"
#include "platform/foundation/Xml.h"

class LoadConfigData {
public:
    // An empty configuration: the five defaults and two empty records.
    LoadConfigData();
    LoadConfigData(const LoadConfigData&) = delete;
    LoadConfigData& operator=(const LoadConfigData&) = delete;

    // Loads the configuration at `path` by its extension, ignoring letter case: "xml" is read,
    // "plist" and "csl" give the empty configuration without reading the file, anything else is
    // refused. None when there is no path, the type is refused or the XML file cannot be read.
    static std::unique_ptr<LoadConfigData> loadConfigInfoFromFile(const std::optional<std::string>& path);

    // Reads the XML file at `path`: 0 read (whatever was present), 1 the file cannot be parsed as
    // XML, -1 no file URL can be made from the path.
    int loadInfoFromXML(const std::string& path);

    // Logs the code of an error that the XML layer reported.
    static void handleError(const platform::XmlError& error);

    // True when `nodes` holds exactly one node and that node is an element.
    static bool isSingleElementType(const platform::XmlNodeList& nodes);

    const std::string& getProductFamily() const { return _productFamily; }
    const std::string& getProductName() const { return _productName; }
    const std::string& getComboFlag() const { return _isCombo; }
    // How the texts people read name what is updated: the application's name (the product's
    // when the configuration names no application), with the versions the update takes it
    // between ("Big Editor 3.0 → 3.1"), only the new one, or none.
    enum class Versions { Both, New, None };
    std::string getApplicationTitle(Versions versions) const;
    const std::optional<std::string>& getAppGUID() const { return _appValidationInfo.appZelvanCodeGUID; }
    const ProductData& getAppLocateInfo() const { return _appLocateInfo; }
    const AppValidationData& getAppValidationInfo() const { return _appValidationInfo; }
    // The application search records the code it found the application under here.
    AppValidationData& getAppValidationInfo() { return _appValidationInfo; }

private:
    void resetToInitialValues();
    void readConfiguration(const platform::XmlNode& root);
    void readProductData(const platform::XmlNode& root);
    void readPrePatchValidation(const platform::XmlNode& root);
    void readAppValidityCheck(const platform::XmlNode& prePatchValidation);
    void readSpaceRequirement(const platform::XmlNode& prePatchValidation);

    std::string _productFamily;
    std::string _productName;
    std::string _patcherName;
    std::string _isCombo;
    std::string _newProductVersion;
    ProductData _appLocateInfo;
    AppValidationData _appValidationInfo;
    // Keeps the nodes of the list fields alive.
    std::optional<platform::XmlDocument> document_;
};
