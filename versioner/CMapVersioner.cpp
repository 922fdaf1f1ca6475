/*
 * Versions a CMap from the CMapVersion definition in its first 8192 bytes, but only when those
 * bytes also contain "begincmap".
 */
#include "versioner/CMapVersioner.h"

#include "versioner/TextVersionMatcher.h"

namespace zfv {

bool CMapVersioner::VersionFile(const std::string& platformPath, ZFV_FileVersion& version, ZFV_FileType& type) {
    // Trailing parts are optional: "/CMapVersion 1.2 def" gives 1.2.0.0.
    static const TextVersionMatcher matcher({
        .pathTest = nullptr,
        .readSize = 8192,
        .marker = "begincmap",
        .version = R"(/CMapVersion[\s\t]+(\d+)\.(\d+)\.?(\d*)\.?(\d*)[\s\t]+def)",
        .type = ZFV_TypeCMap,
    });
    return VersionFromText<CMapVersioner>(matcher, platformPath, version, type);
}

}  // namespace zfv
