// libFuzzer target: any bytes as the payload archive must unpack, wholly, in part or not at all,
// into the payload folder and nowhere else, never crash; once with every member wanted and once
// with only the members a manifest could name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_set>

#include "patcher/core/Environment.h"
#include "patcher/manifest/PayloadHandler.h"
#include "tests/support/FuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetENVverbosityLevel("0");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& folder = testsupport::FuzzFolder();
    const std::string resources = folder + "/Resources";
    std::filesystem::create_directories(resources);
    testsupport::FuzzInputFile(data, size, std::string("Resources/") + std::string(kPayloadArchiveName));
    const std::string payload = folder + "/payload";
    const PayloadHandler::Members some = std::unordered_set<std::string>{"a.txt", "sub/c.txt", "lnk"};
    for (const PayloadHandler::Members& wanted : {PayloadHandler::Members(), some}) {
        PayloadHandler::extractFile(resources, payload, wanted);
        // Nothing but the archive and the payload folder may appear beside them.
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name != "Resources" && name != "payload") std::abort();
        }
        PayloadHandler::cleanupDir(payload);
    }
    return 0;
}
