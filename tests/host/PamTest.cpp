#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/Pam.h"

namespace {

class PamTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("pam-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = (folder_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path folder_;
};

std::string Header(int width, int height, int depth, int maxval, const char* type) {
    return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
           std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " + type + "\nENDHDR\n";
}

TEST_F(PamTest, RoundTripsEveryKindUnchanged) {
    const struct {
        std::string pam;
        UInt16 mode;
        SInt16 depth;
    } cases[] = {
        {Header(2, 1, 3, 255, "RGB") + "\x01\x02\x03\xfa\xfb\xfc", kModeRGB, 8},
        {Header(1, 2, 4, 255, "RGB_ALPHA") + std::string("\x01\x02\x03\x00\x04\x05\x06\xff", 8), kModeRGB, 8},
        {Header(2, 1, 2, 65535, "GRAYSCALE_ALPHA") + std::string("\x12\x34\xff\xff\x00\x01\x80\x00", 8), kModeGray16,
         16},
        {Header(3, 1, 1, 1, "BLACKANDWHITE") + std::string("\x01\x00\x01", 3), kModeBitmap, 1},
    };
    for (const auto& c : cases) {
        host::Image image;
        std::string error;
        ASSERT_TRUE(host::ReadNetpbm(Write("in.pam", c.pam), &image, &error)) << error;
        EXPECT_EQ(image.mode, c.mode);
        EXPECT_EQ(image.depth, c.depth);
        ASSERT_TRUE(host::WritePam((folder_ / "out.pam").string(), image, &error)) << error;
        EXPECT_EQ(Read((folder_ / "out.pam").string()), c.pam);
    }
}

TEST_F(PamTest, IndexedImagesAreDumpedAsRgb) {
    host::Image image;
    image.mode = kModeIndexed;
    image.rows = 1;
    image.columns = 2;
    image.planeCount = 1;
    image.allocate();
    image.lutRed[7] = 10;
    image.lutGreen[7] = 20;
    image.lutBlue[7] = 30;
    image.setSample(0, 0, 1, 7);
    image.transparentIndex = 0;
    std::string error;
    ASSERT_TRUE(host::WritePam((folder_ / "out.pam").string(), image, &error));
    EXPECT_EQ(Read((folder_ / "out.pam").string()),
              Header(2, 1, 4, 255, "RGB_ALPHA") + std::string("\0\0\0\0\x0a\x14\x1e\xff", 8));
}

TEST_F(PamTest, DamagedFilesAreRefused) {
    const std::string cases[] = {
        "P6\n1 1\n255\n\0\0\0",
        Header(0, 1, 3, 255, "RGB"),
        Header(1, 1, 5, 255, "RGB"),
        Header(1, 1, 3, 70000, "RGB") + "abcdef",
        Header(100000000, 100000000, 4, 255, "RGB_ALPHA"),
        Header(2, 2, 3, 255, "RGB") + "short",
        "P7\nWIDTH 1\nHEIGHT 1\n",
    };
    for (const auto& bytes : cases) {
        host::Image image;
        std::string error;
        EXPECT_FALSE(host::ReadNetpbm(Write("bad.pam", bytes), &image, &error)) << bytes;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
