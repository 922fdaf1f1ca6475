/*
 * Versions the font database from a "version=" setting in its first 2048 bytes, but only when
 * those bytes also match the marker pattern; for example "version=3.1" gives 3.1.0.0.
 */
#include "versioner/FontDatabaseVersioner.h"

#include "versioner/TextVersionMatcher.h"

namespace zfv {

bool FontDatabaseVersioner::VersionFile(const std::string& platformPath, ZFV_FileVersion& version, ZFV_FileType& type) {
    static const TextVersionMatcher matcher({
        .pathTest = nullptr,
        .readSize = 2048,
        .marker = "Zelvan.+Font.+Database",
        .version = R"(version=(\d+)\.(\d+)\.?(\d*)\.?(\d*))",
        .type = ZFV_TypeFontDatabase,
    });
    return VersionFromText<FontDatabaseVersioner>(matcher, platformPath, version, type);
}

}  // namespace zfv
