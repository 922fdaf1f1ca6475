/*
 * Implements the three C entry points on top of the versioner registry. Each checks its pointer
 * arguments with ZFV_ASSERT before entering its try block, so a null argument aborts the process
 * instead of becoming a result code. ZFV_CompareFiles versions both paths with ZFV_GetFileVersion,
 * then compares them with ZFV_CompareVersions, returning the first result that is not ZFV_Success.
 */
#include "versioner/ZelvanFileVersioner.h"

#include <functional>
#include <string>

#include "versioner/Assert.h"
#include "versioner/FileHelpers.h"
#include "versioner/VersionFactory.h"

using namespace zfv;

namespace {

// -1, 0 or 1 as `lhs` is lower than, equal to or higher than `rhs`; both must be valid.
std::int32_t Compare(const ZFV_FileVersion& lhs, const ZFV_FileVersion& rhs) {
    if (VersionOps::CompareVersions(lhs, rhs, std::less<std::int32_t>())) return -1;
    if (VersionOps::CompareVersions(rhs, lhs, std::less<std::int32_t>())) return 1;
    return 0;
}

}  // namespace

extern "C" ZFV_Result ZFV_GetFileVersion(const char* inUTF8Path, ZFV_FileVersion* outVersion, ZFV_FileType* outType) {
    ZFV_ASSERT(inUTF8Path);
    ZFV_ASSERT(outVersion);
    ZFV_ASSERT(outType);
    try {
        std::string platformPath;
        if (!UTF8ToPlatformFilePath(inUTF8Path, platformPath)) return ZFV_FileNotFound;
        // A path that converts but names no readable file is reported as not found before any
        // versioner runs.
        if (!DoesFilePathExist(platformPath)) return ZFV_FileNotFound;
        return VersionFactory::GetFileVersion(platformPath, *outVersion, *outType) ? ZFV_Success : ZFV_Error;
    } catch (...) {
        return ZFV_Error;
    }
}

extern "C" ZFV_Result ZFV_CompareVersions(const ZFV_FileVersion* inVersion1, const ZFV_FileVersion* inVersion2,
                                          std::int32_t* outResult) {
    ZFV_ASSERT(inVersion1);
    ZFV_ASSERT(inVersion2);
    ZFV_ASSERT(outResult);
    try {
        // Checked here so that an unset part returns ZFV_InvalidVersion rather than tripping the
        // assertions inside CompareVersions, which would abort.
        if (!inVersion1->IsValid() || !inVersion2->IsValid()) return ZFV_InvalidVersion;
        *outResult = Compare(*inVersion1, *inVersion2);
        return ZFV_Success;
    } catch (...) {
        return ZFV_Error;
    }
}

extern "C" ZFV_Result ZFV_CompareFiles(const char* inUTF8Path1, const char* inUTF8Path2, std::int32_t inRequireSameType,
                                       std::int32_t* outResult) {
    ZFV_ASSERT(inUTF8Path1);
    ZFV_ASSERT(inUTF8Path2);
    ZFV_ASSERT(outResult);
    try {
        // Default member initialisers set every part to -1.
        ZFV_FileVersion version1;
        ZFV_FileVersion version2;
        ZFV_FileType type1 = ZFV_TypeNone;
        ZFV_FileType type2 = ZFV_TypeNone;
        if (const ZFV_Result result = ZFV_GetFileVersion(inUTF8Path1, &version1, &type1); result != ZFV_Success)
            return result;
        if (const ZFV_Result result = ZFV_GetFileVersion(inUTF8Path2, &version2, &type2); result != ZFV_Success)
            return result;
        // Checked only after both files are versioned, so a missing or unrecognised file is
        // reported before a kind mismatch.
        if (inRequireSameType != 0 && type1 != type2) return ZFV_TypeMismatch;
        return ZFV_CompareVersions(&version1, &version2, outResult);
    } catch (...) {
        return ZFV_Error;
    }
}
