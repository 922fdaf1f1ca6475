/*
 * Versions fonts whose path ends in .otf, in any letter case, from a version string followed by
 * ";ZLVN;" within their first 8192 bytes.
 */
#include "versioner/OTFFontVersioner.h"

#include "versioner/TextVersionMatcher.h"

namespace zfv {

bool OTFFontVersioner::VersionFile(const std::string& platformPath, ZFV_FileVersion& version, ZFV_FileType& type) {
    // The \z anchor rejects a path such as "font.otf.bak".
    static const TextVersionMatcher matcher({
        .pathTest = R"(\.[oO]{1}[tT]{1}[fF]{1}\z)",
        .readSize = 8192,
        .marker = nullptr,
        .version = R"((\d+)\.(\d+)\.?(\d*)\.?(\d*);ZLVN;)",
        .type = ZFV_TypeOTFFont,
    });
    return VersionFromText<OTFFontVersioner>(matcher, platformPath, version, type);
}

}  // namespace zfv
