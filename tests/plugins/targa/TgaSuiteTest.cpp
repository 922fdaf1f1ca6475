// The Targa test files through the plug-in as the host runs it: conformance files against
// their reference decodes (libpng) or netpbm's reader, and damaged or unsupported files
// refused with their code.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "host/HostEngine.h"
#include "tests/plugins/targa/TgaTestSupport.h"
#include "tests/support/Testdata.h"

namespace tga::test {
namespace {

class TgaSuite : public testing::Test {
protected:
    static void SetUpTestSuite() { plugin = &plugintest::LoadedPlugin("targa-format"); }

    // Reads through the engine; the colours when the read succeeded.
    static OSErr Read(const std::string& path, Rgba* colours) {
        host::HostEngine engine;
        host::Document document;
        const OSErr err = engine.read(*plugin, path, document);
        if (err == noErr) *colours = Colours(document.image);
        return err;
    }

    static host::Plugin* plugin;
};

host::Plugin* TgaSuite::plugin = nullptr;

struct Reference {
    const char* file;
    const char* png;
    int tolerance = 0;  // 5-bit channels: the references round where we replicate the high bits
};

TEST_F(TgaSuite, ConformanceFilesMatchTheirReferenceDecodes) {
    ZELVAN_REQUIRE_TESTDATA();
    std::vector<Reference> cases = {
        {"pillow/misc/200x32_p_bl_raw_origin.tga", "pillow/common/200x32_p.png"},
        {"pillow/misc/p_16.tga", "pillow/misc/p_16.png"},
    };
    for (const char* image : {"1x1_l", "200x32_l", "200x32_la", "200x32_p", "200x32_rgb", "200x32_rgba"}) {
        for (const char* variant : {"_bl_raw", "_bl_rle", "_tl_raw", "_tl_rle"}) {
            static std::vector<std::string> names;
            names.push_back(std::string("pillow/common/") + image + variant + ".tga");
            names.push_back(std::string("pillow/common/") + image + ".png");
            cases.push_back({names[names.size() - 2].c_str(), names.back().c_str()});
        }
    }
    for (const char* name : {"b5-attrib", "b5-cmap", "b5-noattrib", "b5-unused-cmap", "bottom_left", "bottom_right",
                             "cbw8", "cmap_offset", "ctc24", "top_left", "top_right", "ubw8", "utc24", "utc32"}) {
        static std::vector<std::string> names;
        names.push_back(std::string("image-rs/images/testsuite/") + name + ".tga");
        names.push_back(std::string("image-rs/reference/testsuite/") + name + ".tga.png");
        cases.push_back({names[names.size() - 2].c_str(), names.back().c_str(), name[0] == 'b' && name[1] == '5'});
    }
    for (const Reference& c : cases) {
        const auto reference = DecodePngToRgba(SuitePath(c.png));
        ASSERT_TRUE(reference) << c.png;
        Rgba got;
        ASSERT_EQ(Read(SuitePath(c.file), &got), noErr) << c.file;
        EXPECT_EQ(FirstColourDifference(got, *reference, c.tolerance), -1) << c.file;
    }
}

Rgba Mirrored(const Rgba& image) {
    Rgba out = image;
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            const size_t from = (size_t(y) * size_t(image.width) + size_t(x)) * 4;
            const size_t to = (size_t(y) * size_t(image.width) + size_t(image.width - 1 - x)) * 4;
            std::copy_n(image.pixels.begin() + std::ptrdiff_t(from), 4, out.pixels.begin() + std::ptrdiff_t(to));
        }
    }
    return out;
}

// Files without a reference decode are compared with netpbm's reader, which rounds 5-bit
// channels where we replicate their high bits, and ignores the right-to-left bit.
TEST_F(TgaSuite, FilesWithoutReferenceMatchNetpbm) {
    ZELVAN_REQUIRE_TESTDATA();
    const std::pair<const char*, bool> cases[] = {
        {"image-rs/images/testsuite/ccm8.tga", false},
        {"image-rs/images/testsuite/ucm8.tga", false},
        {"image-rs/images/testsuite/utc16.tga", false},
        {"image-rs/images/encoding/black_white.tga", false},
        {"pillow/misc/rgb32rle.tga", false},
        {"pillow/misc/rgb32rle_top_right.tga", true},
        {"pillow/misc/rgb32rle_bottom_right.tga", true},
        {"pillow/misc/rgba16.tga", false},
        {"pillow/misc/tga_id_field.tga", false},
    };
    for (const auto& [file, rightToLeft] : cases) {
        const auto reference = DecodeWithNetpbm(SuitePath(file));
        ASSERT_TRUE(reference) << file;
        Rgba got;
        ASSERT_EQ(Read(SuitePath(file), &got), noErr) << file;
        EXPECT_EQ(FirstColourDifference(got, rightToLeft ? Mirrored(*reference) : *reference, 1), -1) << file;
    }
}

struct Refusal {
    const char* file;
    OSErr code;
};

TEST_F(TgaSuite, DamagedAndUnsupportedFilesAreRefused) {
    ZELVAN_REQUIRE_TESTDATA();
    const Refusal cases[] = {
        {"image-rs/regression/bad-color-map.tga", errFormatDamaged},
        {"image-rs/regression/flip-zero-height.tga", errFormatDamaged},
        {"image-rs/regression/flip-zero-height2.tga", errFormatDamaged},
        {"image-rs/regression/orientation-zero-width.tga", errFormatDamaged},
        {"image-rs/regression/overfull-image.tga", errFormatDamaged},
        {"image-rs/regression/sixteen-bit-gray-colormap.tga", errFormatDamaged},
        {"image-rs/regression/sixteen-bit-gray-colormap2.tga", errFormatUnsupported},  // 32-bit grey
        {"image-rs/regression/slice-copy-length.tga", errFormatDamaged},
        {"pillow/misc/p_8.tga", errFormatDamaged},  // ID field past the end
        {"pillow/misc/cross_scan_line_truncated.tga", errFormatDamaged},
        // Its last packet needs the first byte of the footer: the image data ends early.
        {"pillow/misc/cross_scan_line.tga", errFormatDamaged},
    };
    for (const Refusal& c : cases) {
        Rgba got;
        EXPECT_EQ(Read(SuitePath(c.file), &got), c.code) << c.file;
    }
}

}  // namespace
}  // namespace tga::test
