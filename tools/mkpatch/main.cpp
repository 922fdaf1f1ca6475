// mkpatch: builds an update package (config.xml, manifest.xml, Payload.cpio.gz) that brings an
// installed application from the old tree to the new one.
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "tools/mkpatch/UpdatePackage.h"

namespace {

constexpr const char* kUsage =
    "usage: mkpatch --old <tree> --new <tree> --out <folder> [--config <config.xml>]\n"
    "               [--token <token>] [--name <product name>] [--family <family>] [--app-name <name>]\n"
    "               [--old-version <v>] [--new-version <v>] [--bundle-id <id>] [--patcher-id <id>]\n"
    "               [--service <label>=<definition file>]...\n";

bool ParseArguments(int argc, char* argv[], mkpatch::PackageOptions& options) {
    const std::map<std::string_view, std::string*> fields = {
        {"--old", &options.oldTree},          {"--new", &options.newTree},
        {"--out", &options.outputDir},        {"--token", &options.installDirToken},
        {"--name", &options.productName},     {"--family", &options.family},
        {"--app-name", &options.appName},     {"--old-version", &options.oldVersion},
        {"--new-version", &options.newVersion}, {"--bundle-id", &options.bundleIdentifier},
        {"--patcher-id", &options.patcherID},
    };
    for (int i = 1; i < argc; i += 2) {
        const std::string_view name = argv[i];
        if (i + 1 >= argc) return false;
        if (name == "--config") {
            options.configFile = argv[i + 1];
            continue;
        }
        if (name == "--service") {
            const std::string_view value = argv[i + 1];
            const std::size_t equals = value.find('=');
            if (equals == std::string_view::npos || equals == 0) return false;
            options.services.push_back({std::string(value.substr(0, equals)), std::string(value.substr(equals + 1))});
            continue;
        }
        auto field = fields.find(name);
        if (field == fields.end()) return false;
        *field->second = argv[i + 1];
    }
    return !options.oldTree.empty() && !options.newTree.empty() && !options.outputDir.empty();
}

}  // namespace

int main(int argc, char* argv[]) {
    mkpatch::PackageOptions options;
    if (!ParseArguments(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string error;
    if (!mkpatch::BuildUpdatePackage(options, error)) {
        std::fprintf(stderr, "mkpatch: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
