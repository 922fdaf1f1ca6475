// File access shared by the versioners. A versioner only ever reads a short prefix of a file;
// none of these helpers writes, and a file that cannot be opened or read simply gives false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zfv {

// The platform's form of a UTF-8 path; on this platform the UTF-8 path itself. False when it is empty.
bool UTF8ToPlatformFilePath(const std::string& utf8Path, std::string& platformPath);

// True when the file can be opened for reading (it is closed again at once).
bool DoesFilePathExist(const std::string& platformPath);

// The first `maxBytes` bytes of the file, fewer when the file is shorter. False when the file
// cannot be opened or the read fails; `bytes` then holds `maxBytes` zero bytes.
bool ReadFileBytes(const std::string& platformPath, std::size_t maxBytes, std::vector<std::uint8_t>& bytes);

}  // namespace zfv
