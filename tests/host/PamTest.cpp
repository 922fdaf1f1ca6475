/*
 * Tests the host's Netpbm reading and writing. Files go into a folder of their own and are read
 * with ReadNetpbm, then written as PAM with WritePam or in another form with WriteNetpbm, and the
 * bytes are compared with expected files built by hand, mostly with Header. NetpbmRefusal and
 * NetpbmLoss must agree with what the writer does: refused forms are not written, and lossy ones
 * drop the alpha channel. Damaged files and the files in the regressions folder must be refused
 * with a non-empty message, and where a case names words, the message must contain them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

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

// The fields come in a fixed order, WIDTH, HEIGHT, DEPTH, MAXVAL, TUPLTYPE, then ENDHDR, each
// ending in a newline, and the expected output of WritePam is compared against this exact text.
std::string Header(int width, int height, int depth, int maxval, const char* type) {
    return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
           std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " + type + "\nENDHDR\n";
}

TEST_F(PamTest, RoundTripsEveryKindUnchanged) {
    // Each PAM must be read and then written back byte for byte. An 8-bit RGB file, with or
    // without alpha, reads as 8-bit RGB; 65535 grey with alpha reads as Gray16 at depth 16, with
    // two big-endian bytes per sample; MAXVAL 1 black and white reads as a bitmap at depth 1.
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

// Pixel 1 holds index 7 and pixel 0 holds index 0, which is marked transparent. The dump is
// RGB_ALPHA: pixel 0 becomes 0 0 0 with alpha 0, and pixel 1 becomes palette entry 7, 10 20 30
// (0x0a 0x14 0x1e), with alpha 0xff.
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
    // The arguments are plane, row and column, so this sets row 0, column 1 to index 7.
    image.setSample(0, 0, 1, 7);
    image.transparentIndex = 0;
    std::string error;
    ASSERT_TRUE(host::WritePam((folder_ / "out.pam").string(), image, &error));
    EXPECT_EQ(Read((folder_ / "out.pam").string()),
              Header(2, 1, 4, 255, "RGB_ALPHA") + std::string("\0\0\0\0\x0a\x14\x1e\xff", 8));
}

// A palette's colours decide the form: .pnm and .pgm take an all-grey palette as PGM, and a
// colour palette is PPM (.pgm refuses it) rather than one channel of it.
TEST_F(PamTest, IndexedImagesGoToTheNetpbmFormThatHoldsTheirPalette) {
    using host::NetpbmFormat;
    using namespace std::string_literals;
    // Entry 7 is 10 20 30 in the colour cases and 40 40 40 in the grey ones. A grey palette gives
    // P5 with one byte per pixel (0x28 is 40); a colour palette gives P6 with three bytes per
    // pixel, and Pgm refuses it. Pixel 0, at index 0, comes out as zero in every expected file.
    const struct {
        UInt8 red, green, blue;
        NetpbmFormat format;
        std::optional<std::string> written;
    } cases[] = {
        {10, 20, 30, NetpbmFormat::Pnm, "P6\n2 1\n255\n\0\0\0\x0a\x14\x1e"s},
        {10, 20, 30, NetpbmFormat::Ppm, "P6\n2 1\n255\n\0\0\0\x0a\x14\x1e"s},
        {10, 20, 30, NetpbmFormat::Pgm, std::nullopt},
        {40, 40, 40, NetpbmFormat::Pnm, "P5\n2 1\n255\n\0\x28"s},
        {40, 40, 40, NetpbmFormat::Pgm, "P5\n2 1\n255\n\0\x28"s},
    };
    for (const auto& c : cases) {
        host::Image image;
        image.mode = kModeIndexed;
        image.rows = 1;
        image.columns = 2;
        image.planeCount = 1;
        image.allocate();
        image.lutRed[7] = c.red;
        image.lutGreen[7] = c.green;
        image.lutBlue[7] = c.blue;
        image.setSample(0, 0, 1, 7);
        // A refusal is reported exactly when no output is expected.
        EXPECT_EQ(host::NetpbmRefusal(image, c.format).has_value(), !c.written);
        if (!c.written) continue;
        std::string error;
        const std::string out = (folder_ / "out.pnm").string();
        ASSERT_TRUE(host::WriteNetpbm(out, image, c.format, &error)) << error;
        EXPECT_EQ(Read(out), *c.written);
    }
}

TEST_F(PamTest, PbmPgmAndPpmReadPlainAndRawAsThePamTheyEqual) {
    using namespace std::string_literals;
    // PBM's 1 is black, but BLACKANDWHITE's 1 is white, so reading inverts the bits: the P1 rows 1
    // 0 1 and 0 1 0 become 0 1 0 and 1 0 1. P4's 0xa0 and 0x40 hold the same rows, most
    // significant bit first.
    const std::string bits = Header(3, 2, 1, 1, "BLACKANDWHITE") + std::string("\0\1\0\1\0\1", 6);
    // Samples are scaled to MAXVAL 255 when the file's MAXVAL is below it, and to 65535 when it is
    // above 255. In P2 with MAXVAL 15, 0 and 15 become 0 and 255; in P6 with MAXVAL 1023, 1023
    // becomes 0xffff and 512 becomes 512*65535/1023 = 32799.5, written as 0x8020 (32800). MAXVAL 1
    // bitmaps and 65535 files keep their values.
    const struct {
        std::string file;
        std::string pam;
    } cases[] = {
        {"P1\n# a comment\n3 2\n1 0 1\n010\n", bits},  // 1 is black; plain digits may touch
        {"P4\n3 2\n\xa0\x40", bits},
        {"P2\n2 1\n15\n0 15\n", Header(2, 1, 1, 255, "GRAYSCALE") + std::string("\0\xff", 2)},
        {"P5 2 1 65535\n\x12\x34\xff\xff", Header(2, 1, 1, 65535, "GRAYSCALE") + "\x12\x34\xff\xff"},
        {"P3\n1 1\n255\n1 2 3\n", Header(1, 1, 3, 255, "RGB") + "\x01\x02\x03"},
        {"P6\n2 1\n255\n\x01\x02\x03\xfa\xfb\xfc", Header(2, 1, 3, 255, "RGB") + "\x01\x02\x03\xfa\xfb\xfc"},
        {"P6\n1 1\n1023\n\x03\xff\x00\x00\x02\x00"s,
         Header(1, 1, 3, 65535, "RGB") + std::string("\xff\xff\0\0\x80\x20", 6)},
        // Comments wherever netpbm takes them: between numbers, and right after MAXVAL or a
        // PBM's height, running to the end of the line that ends the header.
        {"P5 2# width\n1\n255# made by a scanner\n\x01\x02", Header(2, 1, 1, 255, "GRAYSCALE") + "\x01\x02"},
        {"P4\n3 2#\n\xa0\x40", bits},
        {"P7\n# c\nWIDTH 1\nHEIGHT 1\n  # c\nDEPTH 1\nMAXVAL 3\nTUPLTYPE GRAYSCALE\nENDHDR\n\x03",
         Header(1, 1, 1, 255, "GRAYSCALE") + "\xff"},
    };
    for (const auto& c : cases) {
        host::Image image;
        std::string error;
        ASSERT_TRUE(host::ReadNetpbm(Write("in.pnm", c.file), &image, &error)) << c.file << ": " << error;
        ASSERT_TRUE(host::WritePam((folder_ / "out.pam").string(), image, &error)) << error;
        EXPECT_EQ(Read((folder_ / "out.pam").string()), c.pam) << c.file;
    }
    // These are refused: a P1 with one digit for two pixels, a P4 row nine pixels wide with only
    // one byte, MAXVAL 70000, a letter among P3 numbers, a P6 with no pixel data, and a negative
    // width.
    for (const std::string bad : {"P1\n2 1\n1\n", "P4\n9 1\n\xff", "P2\n1 1\n70000\n5\n", "P3\n1 1\n255\n1 x 3\n",
                                  "P6 1 1 255", "P5\n-1 1\n255\n"}) {
        host::Image image;
        std::string error;
        EXPECT_FALSE(host::ReadNetpbm(Write("bad.pnm", bad), &image, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(PamTest, PbmPgmAndPpmAreWrittenRawWhenTheyHoldTheImage) {
    using host::NetpbmFormat;
    using namespace std::string_literals;
    const std::string rgb = Header(2, 1, 3, 255, "RGB") + "\x01\x02\x03\xfa\xfb\xfc";
    const std::string rgba = Header(1, 1, 4, 255, "RGB_ALPHA") + "\x01\x02\x03\x80";
    const std::string grey16 = Header(2, 1, 1, 65535, "GRAYSCALE") + "\x12\x34\xff\xff";
    const std::string bits = Header(3, 2, 1, 1, "BLACKANDWHITE") + "\0\1\0\1\0\1"s;
    // Each case reads a PAM, checks the refusal and loss reports for one form, then writes that
    // form. 16-bit grey to Ppm repeats each sample into all three channels, a bitmap to Pgm
    // becomes 0 and 255 at MAXVAL 255, and RGBA to Ppm drops alpha.
    const struct {
        std::string pam;
        NetpbmFormat format;
        std::optional<std::string> written;  // none: refused
        bool loses;                          // the alpha channel is left out
    } cases[] = {
        {rgb, NetpbmFormat::Ppm, "P6\n2 1\n255\n\x01\x02\x03\xfa\xfb\xfc", false},
        {rgb, NetpbmFormat::Pnm, "P6\n2 1\n255\n\x01\x02\x03\xfa\xfb\xfc", false},
        {rgb, NetpbmFormat::Pgm, std::nullopt, false},
        {rgb, NetpbmFormat::Pbm, std::nullopt, false},
        {rgba, NetpbmFormat::Ppm, "P6\n1 1\n255\n\x01\x02\x03", true},
        {rgba, NetpbmFormat::Pam, rgba, false},
        {grey16, NetpbmFormat::Pgm, "P5\n2 1\n65535\n\x12\x34\xff\xff", false},
        {grey16, NetpbmFormat::Ppm, "P6\n2 1\n65535\n\x12\x34\x12\x34\x12\x34\xff\xff\xff\xff\xff\xff", false},
        {bits, NetpbmFormat::Pbm, "P4\n3 2\n\xa0\x40", false},
        {bits, NetpbmFormat::Pnm, "P4\n3 2\n\xa0\x40", false},
        {bits, NetpbmFormat::Pgm, "P5\n3 2\n255\n\0\xff\0\xff\0\xff"s, false},
    };
    for (const auto& c : cases) {
        host::Image image;
        std::string error;
        ASSERT_TRUE(host::ReadNetpbm(Write("in.pam", c.pam), &image, &error)) << error;
        EXPECT_EQ(host::NetpbmRefusal(image, c.format).has_value(), !c.written) << c.written.value_or("refused");
        EXPECT_EQ(host::NetpbmLoss(image, c.format).has_value(), c.loses) << c.written.value_or("refused");
        if (!c.written) continue;
        const std::string out = (folder_ / "out.pnm").string();
        ASSERT_TRUE(host::WriteNetpbm(out, image, c.format, &error)) << error;
        EXPECT_EQ(Read(out), *c.written);
        // And it reads back as the same image.
        host::Image back;
        ASSERT_TRUE(host::ReadNetpbm(out, &back, &error)) << error;
        ASSERT_TRUE(host::WritePam((folder_ / "back.pam").string(), back, &error)) << error;
        // Cases that lose alpha, and Ppm and Pgm cases, can read back as a different kind of image
        // (grey widened to RGB, bits to grey), so only the others must reproduce the PAM they came
        // from.
        if (!c.loses && c.format != NetpbmFormat::Ppm && c.format != NetpbmFormat::Pgm) {
            EXPECT_EQ(Read((folder_ / "back.pam").string()), c.pam);
        }
    }
}

TEST_F(PamTest, DamagedFilesAreRefused) {
    // An empty says matches any message, so cases without words only check that the file is
    // refused with some message. The header-only cases cover zero width, DEPTH 5 for RGB, MAXVAL
    // above 65535, a 100000000 × 100000000 image, data too short for 2 × 2 RGB, and a header with
    // no ENDHDR. In the GRAYSCALE_ALPHA case, the bytes 0x03 0xe9 are 1001, above MAXVAL 1000.
    const struct {
        std::string bytes;
        const char* says = "";  // words the message must hold
    } cases[] = {
        {"P6\n1 1\n255\n\0\0\0"},
        {Header(0, 1, 3, 255, "RGB")},
        {Header(1, 1, 5, 255, "RGB")},
        {Header(1, 1, 3, 70000, "RGB") + "abcdef"},
        {Header(100000000, 100000000, 4, 255, "RGB_ALPHA")},
        {Header(2, 2, 3, 255, "RGB") + "short"},
        {"P7\nWIDTH 1\nHEIGHT 1\n"},
        // Tuple types not read, or not matching DEPTH.
        {Header(1, 1, 4, 255, "CMYK") + "abcd", "tuple type CMYK is not one imagehost reads"},
        {Header(1, 1, 3, 255, "GRAYSCALE") + "abc", "does not have DEPTH 3"},
        // Samples above MAXVAL.
        {"P2\n2 1\n3\n0 4\n", "sample 4 above the file's MAXVAL 3 (row 1, column 2)"},
        {"P5\n1 1\n15\n\x10", "above the file's MAXVAL"},
        {Header(1, 1, 1, 1, "BLACKANDWHITE") + "\x02", "above the file's MAXVAL"},
        {Header(1, 1, 2, 1000, "GRAYSCALE_ALPHA") + std::string("\x03\xe9\0\0", 4), "sample 1001 above"},
        // A header line far longer than any header needs.
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE " + std::string(1 << 20, 'G') + "\nENDHDR\n\x01",
         "header line longer than"},
    };
    for (const auto& c : cases) {
        host::Image image;
        std::string error;
        EXPECT_FALSE(host::ReadNetpbm(Write("bad.pam", c.bytes), &image, &error)) << c.bytes.substr(0, 80);
        EXPECT_FALSE(error.empty());
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// Inputs once read wrong: each reads or is refused with a message, as its name says.
TEST_F(PamTest, RegressionFilesReadOrAreRefused) {
    // The folder's path is built from the source directory given at build time.
    for (const auto& entry : std::filesystem::directory_iterator(ZELVAN_SOURCE_DIR "/tests/host/regressions")) {
        const std::string name = entry.path().filename().string();
        host::Image image;
        std::string error;
        const bool read = host::ReadNetpbm(entry.path().string(), &image, &error);
        // rfind with position 0 tests for a prefix: files named refused-... must fail, and every
        // other file must read.
        EXPECT_EQ(read, name.rfind("refused-", 0) != 0) << name << ": " << error;
        // The message is empty exactly when the read succeeded.
        EXPECT_EQ(error.empty(), read) << name;
    }
}

}  // namespace
