// libFuzzer target: any bytes as a product's patch-history record must give a mode (or be moved
// aside as out of date), and appending this patch's entry must rewrite it or refuse; never a
// crash or an access outside the parser's buffers.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "patcher/core/Environment.h"
#include "patcher/system/ZelvanCodeFileHandler.h"
#include "tests/support/FuzzInput.h"

namespace {

constexpr std::int32_t kInstalled = 1700000000;

const std::string& ManifestFile() {
    static const std::string path = [] {
        const std::string manifest = testsupport::FuzzFolder() + "/manifest.xml";
        std::ofstream(manifest) << "<Manifest><FileSet><File><Operation>ADD</Operation></File></FileSet></Manifest>\n";
        return manifest;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetENVverbosityLevel("0");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path records = testsupport::FuzzFolder() + "/records";
    std::filesystem::create_directories(records);
    const std::string record = (records / "SAMPLE-1").string();
    std::ofstream(record, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    ZelvanCodeFileHandler* handler = ZelvanCodeFileHandler::createInstance(record, "SN-11", "1.0", "1.1", "Sample",
                                                                           "Family", kInstalled, kInstalled);
    if (handler->getPatcherMode() != ZelvanCodeFileHandler::kNotApplicable) handler->addPatcherEntry(ManifestFile());
    ZelvanCodeFileHandler::releaseInstance();
    // Records moved aside would pile up from one input to the next.
    std::filesystem::remove_all(records);
    return 0;
}
