// Prints "<digest>  <path>" for every path given, the way md5sum does, in one process.
#include <cstdio>
#include <optional>
#include <string>

#include "patcher/manifest/MD5cksum.h"

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::optional<std::string> digest = MD5cksum::getMD5cksumOfFile(std::string(argv[i]));
        if (!digest) {
            status = 1;
            continue;
        }
        std::printf("%s  %s\n", digest->c_str(), argv[i]);
    }
    return status;
}
