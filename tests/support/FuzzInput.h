// For fuzz targets whose parser reads a file: the input written to a file of the process's own
// temporary folder, rewritten for every input and removed at exit.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

inline const std::string& FuzzFolder() {
    // Never destroyed: the removal at exit still needs its name.
    static const std::string* folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelvan-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        auto* made = new std::string(pattern);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(FuzzFolder(), ec);
        });
        return made;
    }();
    return *folder;
}

// The path of a file named `name` holding the input.
inline std::string FuzzInputFile(const std::uint8_t* data, std::size_t size, const std::string& name) {
    const std::string path = FuzzFolder() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

}  // namespace testsupport
