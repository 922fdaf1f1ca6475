// What must hold before patching: the PrePatchValidation section of the configuration, the
// patcher's identifier, and the bundle identifier to expect.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Xml.h"

// Plain data, filled by LoadConfigData. Every field is none until the configuration gives it;
// the node lists point into the configuration's document and live as long as it does.
struct AppValidationData {
    std::optional<platform::XmlNodeList> appRunning;  // each entry's text is a name pattern
    std::optional<std::string> patcherID;
    // Not read from the file: the installer-database code under which the application was found.
    std::optional<std::string> appZelvanCodeGUID;
    std::optional<std::string> appBundleIdentifier;
    std::optional<platform::XmlNodeList> appKeyFilePath;
    std::optional<platform::XmlNodeList> appVrennData;
    std::optional<std::string> appMD5CheckPath;
    std::optional<std::string> appMD5CheckValue;
    std::optional<platform::XmlNodeList> keyValuePairs;  // KeyValuePair elements
    std::optional<std::string> versionOSX;
    std::optional<std::string> spaceRequiedOnOSVolume;   // kilobytes
    std::optional<std::string> spaceRequiedOnAppVolume;  // kilobytes
};
