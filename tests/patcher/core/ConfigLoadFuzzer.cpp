// libFuzzer target: any bytes as the patcher's configuration file must load or be refused,
// never crash or touch memory outside the loader's buffers.
#include <cstddef>
#include <cstdint>

#include "patcher/core/Environment.h"
#include "patcher/core/LoadConfigData.h"
#include "tests/support/FuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetENVverbosityLevel("0");  // every value found is logged at level 3
    return 0;
}

namespace {

// The lists stay nodes of the loaded document; their users read each node's text later.
void ReadTexts(const std::optional<platform::XmlNodeList>& nodes) {
    if (!nodes) return;
    for (const platform::XmlNode& node : *nodes) (void)node.stringValue();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto config = LoadConfigData::loadConfigInfoFromFile(testsupport::FuzzInputFile(data, size, "config.xml"));
    if (!config) return 0;
    const ProductData& product = config->getAppLocateInfo();
    for (const auto* list :
         {&product.appVrennData, &product.appZelvanCodeGUIDList, &product.appAliasList, &product.appFixedPathList})
        ReadTexts(*list);
    const AppValidationData& validation = config->getAppValidationInfo();
    for (const auto* list :
         {&validation.appRunning, &validation.appKeyFilePath, &validation.appVrennData, &validation.keyValuePairs})
        ReadTexts(*list);
    return 0;
}
