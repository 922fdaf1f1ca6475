// libFuzzer target: any bytes as an update manifest must load (first the strict parse, then the
// tolerant one) or be refused, and every entry must read as the walker reads it (fields, path
// elements with their localized names, folder tokens expanded and confined), as a package's
// entry and as a rollback journal's, into an operation or a refusal, never a crash. The same
// bytes as a file go through the streaming reader the walk uses (ManifestFile), entry by entry.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "patcher/core/Environment.h"
#include "patcher/manifest/ManifestEntry.h"
#include "patcher/manifest/ManifestFile.h"
#include "patcher/target/DirTokenResolver.h"
#include "platform/foundation/Xml.h"

namespace {

constexpr std::string_view kFileLists[] = {"/Manifest/FileSet/File", "/Manifest/BundleSet/Bundle/File"};
constexpr std::string_view kDirectoryList = "/Manifest/DirectorySet/Directory";

// Reads the bytes as the walk reads a manifest file, set by set.
void Stream(const uint8_t* data, size_t size, const ManifestEntryContext& context) {
    const int fd = memfd_create("manifest", MFD_CLOEXEC);
    if (fd < 0) return;
    if (write(fd, data, size) == static_cast<ssize_t>(size)) {
        if (const auto manifest = ManifestFile::open("/proc/self/fd/" + std::to_string(fd))) {
            using Set = ManifestFile::Set;
            ManifestFile::Entries files = manifest->entries(Set::File);
            while (const auto entry = files.next()) (void)ReadFileEntry(*entry, context);
            ManifestFile::Entries bundles = manifest->entries(Set::Bundle);
            while (const auto bundle = bundles.next()) {
                for (const platform::XmlNode& entry : bundle->childElements()) (void)ReadFileEntry(entry, context);
            }
            ManifestFile::Entries directories = manifest->entries(Set::Directory);
            while (const auto entry = directories.next()) (void)ReadDirectoryEntry(*entry, context);
        }
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetENVverbosityLevel("0");
    SetENVinstallLanguage("fr_FR");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const DirTokenResolver tokens;
    const std::optional<std::string> appPath = "/Applications/App.app";
    Stream(data, size, ManifestEntryContext{tokens, appPath, false});
    const platform::XmlLoadResult loaded =
        platform::ParseXml(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!loaded.document) return 0;
    const platform::XmlNode root = loaded.document->root();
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
