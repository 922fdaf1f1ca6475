// libFuzzer target: any bytes as an update manifest must load (first the strict parse, then the
// tolerant one) or be refused, and every entry must read as the walker reads it (fields, path
// elements with their localized names, folder tokens expanded and confined), as a package's
// entry and as a rollback journal's, into an operation or a refusal, never a crash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "patcher/core/Environment.h"
#include "patcher/manifest/ManifestEntry.h"
#include "patcher/target/DirTokenResolver.h"
#include "platform/foundation/Xml.h"

namespace {

constexpr std::string_view kFileLists[] = {"/Manifest/FileSet/File", "/Manifest/BundleSet/Bundle/File"};
constexpr std::string_view kDirectoryList = "/Manifest/DirectorySet/Directory";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetENVverbosityLevel("0");
    SetENVinstallLanguage("fr_FR");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const platform::XmlLoadResult loaded =
        platform::ParseXml(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!loaded.document) return 0;
    const platform::XmlNode root = loaded.document->root();
    const DirTokenResolver tokens;
    const std::optional<std::string> appPath = "/Applications/App.app";
    for (const bool fromJournal : {false, true}) {
        const ManifestEntryContext context{tokens, appPath, fromJournal};
        for (std::string_view list : kFileLists) {
            for (const platform::XmlNode& entry : root.evaluate(list).nodes) (void)ReadFileEntry(entry, context);
        }
        for (const platform::XmlNode& entry : root.evaluate(kDirectoryList).nodes)
            (void)ReadDirectoryEntry(entry, context);
    }
    return 0;
}
