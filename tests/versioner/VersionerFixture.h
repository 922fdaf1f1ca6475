// Small files in a private temporary folder, for tests that version file contents.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "versioner/ZelvanFileVersioner.h"

class VersionerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "zfv-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }

    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes `contents` (any bytes, zero bytes included) to `name` inside the folder; returns its path.
    std::string WriteFile(const std::string& name, std::string_view contents) const {
        const std::filesystem::path path = dir_ / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(contents.data(), static_cast<std::streamsize>(contents.size()));
        return path.string();
    }

    std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

// A version record with the four given parts.
inline ZFV_FileVersion Version(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    return ZFV_FileVersion{{a, b, c, d}};
}

inline bool operator==(const ZFV_FileVersion& lhs, const ZFV_FileVersion& rhs) {
    return std::equal(std::begin(lhs.parts), std::end(lhs.parts), std::begin(rhs.parts));
}

inline std::ostream& operator<<(std::ostream& out, const ZFV_FileVersion& version) {
    return out << version.parts[0] << '.' << version.parts[1] << '.' << version.parts[2] << '.' << version.parts[3];
}
