/* Content versions of support files that carry no bundle version: CMaps, colour profiles,
 * OpenType and Type 1 fonts, Unicode maps, ICU data, the font database and scripts.
 *
 * A plain C interface over plain records; the header compiles as C99 and as C++. Nothing throws
 * out of it: any exception inside the library becomes ZFV_Error. Outputs are written only when
 * the result is ZFV_Success; on any other result they keep the values the caller put there.
 * Every pointer argument is required; a null pointer is a programming error that ends the
 * process with a message naming it.
 *
 * Installed as <zelvan/ZelvanFileVersioner.h>, with a static and a shared library (pkg-config:
 * zelvan-file-versioner; CMake: find_package(ZelvanFileVersioner), targets Zelvan::FileVersioner
 * and Zelvan::FileVersionerStatic). The versioners are built into the library and known from the
 * first call; no link option or set-up call is needed. */
#ifndef ZELVAN_FILE_VERSIONER_H
#define ZELVAN_FILE_VERSIONER_H

#include <stdint.h>

#if defined(ZFV_BUILDING_LIBRARY)
#define ZFV_EXPORT __attribute__((visibility("default")))
#else
#define ZFV_EXPORT
#endif

/* Four signed parts, part 0 the most significant. -1 in a part means "not set"; every other
 * value, negative ones included, is a valid part. Set all four to -1 before asking for a version. */
typedef struct ZFV_FileVersion {
#ifdef __cplusplus
    int32_t parts[4] = {-1, -1, -1, -1};

    bool IsValid() const {
        return parts[0] != -1 && parts[1] != -1 && parts[2] != -1 && parts[3] != -1;
    }
#else
    int32_t parts[4];
#endif
} ZFV_FileVersion;

/* The kind of file a versioner recognised. The numbers are part of the interface; 1 is unused. */
typedef int32_t ZFV_FileType;
enum {
    ZFV_TypeNone = 0,
    ZFV_TypeColorProfile = 2,
    ZFV_TypeOTFFont = 3,
    ZFV_TypePFBFont = 4,
    ZFV_TypeUnicodeMap = 5,
    ZFV_TypeICU = 6,
    ZFV_TypeFontDatabase = 7,
    ZFV_TypeCMap = 8,
    ZFV_TypeJSX = 9
};

/* Result codes of the three functions below; 3 is unused. */
typedef int32_t ZFV_Result;
enum {
    ZFV_Success = 0,
    ZFV_Error = 1,          /* no versioner recognised the file, or an exception */
    ZFV_FileNotFound = 2,   /* empty path, or the file cannot be opened for reading */
    ZFV_InvalidVersion = 4, /* a version to compare has a part equal to -1 */
    ZFV_TypeMismatch = 5    /* files of different kinds where one kind was required */
};

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the content version and the kind of the file at the zero-terminated UTF-8 path. */
ZFV_EXPORT ZFV_Result ZFV_GetFileVersion(const char* inUTF8Path, ZFV_FileVersion* outVersion, ZFV_FileType* outType);

/* *outResult becomes -1 when version 1 is lower than version 2, 1 when higher, 0 when equal. */
ZFV_EXPORT ZFV_Result ZFV_CompareVersions(const ZFV_FileVersion* inVersion1, const ZFV_FileVersion* inVersion2,
                                          int32_t* outResult);

/* Versions both files and compares them as ZFV_CompareVersions does. With a non-zero
 * inRequireSameType, files of two different kinds give ZFV_TypeMismatch. */
ZFV_EXPORT ZFV_Result ZFV_CompareFiles(const char* inUTF8Path1, const char* inUTF8Path2, int32_t inRequireSameType,
                                       int32_t* outResult);

#ifdef __cplusplus
}
#endif

#endif
