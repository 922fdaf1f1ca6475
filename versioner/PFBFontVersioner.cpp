/*
 * Versions Type 1 fonts whose path ends in .pfb, in any letter case, from the "/version (...)
 * readonly def" entry in their first 4096 bytes.
 */
#include "versioner/PFBFontVersioner.h"

#include "versioner/TextVersionMatcher.h"

namespace zfv {

bool PFBFontVersioner::VersionFile(const std::string& platformPath, ZFV_FileVersion& version, ZFV_FileType& type) {
    // Leading zeros are read as decimal: "/version (001.002) readonly def" gives 1.2.0.0.
    static const TextVersionMatcher matcher({
        .pathTest = R"(\.[pP]{1}[fF]{1}[bB]{1}\z)",
        .readSize = 4096,
        .marker = nullptr,
        .version = R"(/version[\s\t]+\((\d+)\.(\d+)\.?(\d*)\.?(\d*)\)[\s\t]+readonly[\s\t]+def)",
        .type = ZFV_TypePFBFont,
    });
    return VersionFromText<PFBFontVersioner>(matcher, platformPath, version, type);
}

}  // namespace zfv
