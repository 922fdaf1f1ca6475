#include "patcher/manifest/FileVersionCompare.h"

#include <cstdint>

#include "versioner/ZelvanFileVersioner.h"

bool FileVersionCompareAllowsReplace(const std::optional<std::string>& newFilePath,
                                     const std::optional<std::string>& installedFilePath) {
    if (!newFilePath || !installedFilePath) return true;

    ZFV_FileVersion installedVersion;
    ZFV_FileVersion newVersion;
    ZFV_FileType installedType = ZFV_TypeNone;
    ZFV_FileType newType = ZFV_TypeNone;
    // The results are not needed: a failed lookup leaves the kind at ZFV_TypeNone, which
    // allows the replacement below.
    ZFV_GetFileVersion(installedFilePath->c_str(), &installedVersion, &installedType);
    ZFV_GetFileVersion(newFilePath->c_str(), &newVersion, &newType);

    std::int32_t comparison = 0;
    if (installedType != ZFV_TypeNone && installedType != -1 && installedType == newType)
        ZFV_CompareVersions(&newVersion, &installedVersion, &comparison);
    return comparison != -1;
}
