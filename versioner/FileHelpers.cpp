/*
 * Implements the path and file helpers with std::ifstream in binary mode; the path passes through
 * unchanged.
 */
#include "versioner/FileHelpers.h"

#include <fstream>

namespace zfv {

bool UTF8ToPlatformFilePath(const std::string& utf8Path, std::string& platformPath) {
    platformPath = utf8Path;
    return !platformPath.empty();
}

bool DoesFilePathExist(const std::string& platformPath) {
    return std::ifstream(platformPath, std::ios::binary).is_open();
}

bool ReadFileBytes(const std::string& platformPath, std::size_t maxBytes, std::vector<std::uint8_t>& bytes) {
    // Sized before the open, so a failed open leaves maxBytes zero bytes in the output.
    bytes.assign(maxBytes, 0);
    std::ifstream file(platformPath, std::ios::binary);
    if (!file.is_open()) return false;
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(maxBytes));
    // Only bad() counts as failure: a short read sets eof and fail but not bad, so a 300-byte file
    // read with maxBytes 1024 yields 300 bytes.
    if (file.bad()) return false;
    // End of file before maxBytes is an ordinary short file, not a failure.
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return true;
}

}  // namespace zfv
