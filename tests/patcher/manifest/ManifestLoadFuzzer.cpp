// libFuzzer target: any bytes as an update manifest must load (first the strict parse, then the
// tolerant one) or be refused, and reading its entries the way the walker does (the entry lists,
// each entry's fields and path elements, the folder tokens expanded) must never crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "patcher/core/Environment.h"
#include "patcher/target/DirTokenResolver.h"
#include "platform/foundation/Xml.h"

namespace {

constexpr std::string_view kEntryLists[] = {"/Manifest/FileSet/File", "/Manifest/BundleSet/Bundle",
                                            "/Manifest/BundleSet/Bundle/File", "/Manifest/AliasSet/Alias",
                                            "/Manifest/DirectorySet/Directory", "/Manifest/ServiceSet/Service"};
constexpr std::string_view kFields[] = {"./Operation", "./ObjectName", "./Touch", "./Checksum/BeforePatch",
                                        "./Checksum/AfterPatch", "./DirectoryBase", "./DestinationPath",
                                        "./RenamePath"};

void ReadPathElement(const platform::XmlNode& element, const DirTokenResolver& tokens) {
    const auto name = element.attribute("defName");
    const auto dir = element.attribute("dir");
    for (const platform::XmlNode& child : element.childElements()) (void)child.attribute("lang");
    (void)element.evaluate(platform::XPathWhereAttributeEquals("./FileName", "lang", "fr_FR"));
    if (name && dir) (void)tokens.expandDirectoryTokenForPath(*dir + "/" + *name, std::string("/Applications/App"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetENVverbosityLevel("0");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const platform::XmlLoadResult loaded = platform::ParseXml(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!loaded.document) return 0;
    const DirTokenResolver tokens;
    for (std::string_view list : kEntryLists) {
        for (const platform::XmlNode& entry : loaded.document->root().evaluate(list).nodes) {
            for (std::string_view field : kFields) {
                const platform::XPathResult found = entry.evaluate(field);
                if (!platform::IsSingleElement(found.nodes)) continue;
                (void)found.nodes.front().stringValue();
                ReadPathElement(found.nodes.front(), tokens);
            }
        }
    }
    return 0;
}
