/*
 * Keeps the versioner registry as a lazily built list of constructor functions, and runs each of
 * them in turn to version a file.
 */
#include "versioner/VersionFactory.h"

namespace zfv {

bool VersionFactory::RegisterVersionMethod(VersionerFunc func) {
    GetVersionerFuncs().push_back(func);
    return true;
}

std::vector<VersionerFunc>& VersionFactory::GetVersionerFuncs() {
    // A function-local static: filled once, under the runtime's guard, by the first caller.
    static std::vector<VersionerFunc> versionMethods = BuiltInVersioners();
    return versionMethods;
}

bool VersionFactory::GetFileVersion(const std::string& platformPath, ZFV_FileVersion& version, ZFV_FileType& type) {
    for (VersionerFunc create : GetVersionerFuncs()) {
        // A fresh versioner is built and destroyed for each attempt; the first true return ends
        // the search, so later versioners never see that file.
        if (create()->VersionFile(platformPath, version, type)) return true;
    }
    return false;
}

std::vector<std::int32_t> VersionOps::VersionToVector(const ZFV_FileVersion& version) {
    return {version.parts[0], version.parts[1], version.parts[2], version.parts[3]};
}

}  // namespace zfv
