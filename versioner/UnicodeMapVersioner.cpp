/*
 * Versions Unicode mapping tables from a "##Zelvan File Version:" comment in their first 4096
 * bytes, with no path or marker test.
 */
#include "versioner/UnicodeMapVersioner.h"

#include "versioner/TextVersionMatcher.h"

namespace zfv {

bool UnicodeMapVersioner::VersionFile(const std::string& platformPath, ZFV_FileVersion& version, ZFV_FileType& type) {
    // Exactly one space must separate the colon from the first digit.
    static const TextVersionMatcher matcher({
        .pathTest = nullptr,
        .readSize = 4096,
        .marker = nullptr,
        .version = R"(##Zelvan File Version: (\d+)\.(\d+)\.?(\d*)\.?(\d*))",
        .type = ZFV_TypeUnicodeMap,
    });
    return VersionFromText<UnicodeMapVersioner>(matcher, platformPath, version, type);
}

}  // namespace zfv
