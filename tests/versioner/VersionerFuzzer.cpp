// libFuzzer target: any file content, under each of the names the versioners look for, must be
// versioned or left unrecognised; outputs are written only on success.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/support/FuzzInput.h"
#include "versioner/ZelvanFileVersioner.h"

namespace {

// The path tests: colour profiles, OpenType and Type 1 fonts, and a name no test claims.
constexpr const char* kNames[] = {"profile.icc", "font.otf", "font.pfb", "data.txt"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const char* name : kNames) {
        const std::string path = testsupport::FuzzInputFile(data, size, name);
        ZFV_FileVersion version;
        ZFV_FileType type = ZFV_TypeNone;
        const ZFV_Result result = ZFV_GetFileVersion(path.c_str(), &version, &type);
        const bool untouched = version.parts[0] == -1 && version.parts[1] == -1 && version.parts[2] == -1 &&
                               version.parts[3] == -1 && type == ZFV_TypeNone;
        if (result != ZFV_Success && !untouched) std::abort();
        if (result == ZFV_Success && (type < ZFV_TypeColorProfile || type > ZFV_TypeJSX)) std::abort();
        std::int32_t order = 0;
        ZFV_CompareFiles(path.c_str(), path.c_str(), 1, &order);
    }
    return 0;
}
