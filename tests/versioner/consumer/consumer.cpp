// The same program in C++.
#include <zelvan/ZelvanFileVersioner.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // Left uninitialized; its parts are read only when the call reports success.
        ZFV_FileVersion version;
        ZFV_FileType type = ZFV_TypeNone;
        const ZFV_Result result = ZFV_GetFileVersion(argv[i], &version, &type);
        if (result == ZFV_Success)
            std::printf("%d.%d.%d.%d type %d\n", version.parts[0], version.parts[1], version.parts[2], version.parts[3],
                        type);
        else
            std::printf("result %d\n", result);
    }
    // With two or more names, the first two are compared once after the loop, and order is printed
    // even when the result is not success.
    if (argc >= 3) {
        std::int32_t order = 0;
        const ZFV_Result result = ZFV_CompareFiles(argv[1], argv[2], 1, &order);
        std::printf("compare %d %d\n", result, order);
    }
    return 0;
}
