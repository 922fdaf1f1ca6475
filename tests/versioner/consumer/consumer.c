/* A program outside the tree, in C99: prints the version and kind of each file named, or the
 * result code when there is none, and how the first two compare. */
#include <stdio.h>

#include <zelvan/ZelvanFileVersioner.h>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        ZFV_FileVersion version = {{-1, -1, -1, -1}};
        ZFV_FileType type = ZFV_TypeNone;
        const ZFV_Result result = ZFV_GetFileVersion(argv[i], &version, &type);
        if (result == ZFV_Success)
            printf("%d.%d.%d.%d type %d\n", (int)version.parts[0], (int)version.parts[1], (int)version.parts[2],
                   (int)version.parts[3], (int)type);
        else
            printf("result %d\n", (int)result);
    }
    if (argc >= 3) {
        int32_t order = 0;
        const ZFV_Result result = ZFV_CompareFiles(argv[1], argv[2], 1, &order);
        printf("compare %d %d\n", (int)result, (int)order);
    }
    return 0;
}
