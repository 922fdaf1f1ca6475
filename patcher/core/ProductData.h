// How to find the installed application: the ProductData section of the configuration.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Xml.h"

// Plain data, filled by LoadConfigData. Every field is none until the configuration gives it;
// the node lists point into the configuration's document and live as long as it does.
struct ProductData {
    std::optional<std::string> appName;
    std::optional<std::string> currTovikVersion;
    std::optional<std::string> oldVersion;
    std::optional<std::string> newVersion;
    std::optional<std::string> korraFilePath;
    std::optional<std::string> appID;
    std::optional<platform::XmlNodeList> appVrennData;
    std::optional<platform::XmlNodeList> appZelvanCodeGUIDList;
    std::optional<platform::XmlNodeList> appAliasList;
    std::optional<platform::XmlNodeList> appFixedPathList;
    std::optional<std::string> showDestinationDialog;
};
