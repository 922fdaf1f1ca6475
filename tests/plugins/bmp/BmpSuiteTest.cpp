// The public BMP and PNG suites against reference renderings decoded with libpng.
#include <gtest/gtest.h>

#include <filesystem>

#include "plugins/bmp-format/BmpFormat.h"
#include "tests/plugins/bmp/BmpTestSupport.h"
#include "tests/support/Testdata.h"

namespace bmp::test {
namespace {

// One suite file: its path under bmpsuite/, the rendering to compare with, and the result code
// DecodeBmp must give.
struct Case {
    const char* bmp;
    const char* reference;  // html/ rendering to compare with; null: none
    int16_t result;
    const char* why = "";  // why a questionable or bad file is taken or refused
};

// One file of a table: its result code, and its colours against the reference rendering.
void CheckSuiteFile(const Case& c) {
    // Adds the file name to every failure reported below.
    SCOPED_TRACE(c.bmp);
    // The table paths carry their folder: g/, q/, b/ or x/.
    const DecodeResult decoded = DecodeBmp(ReadFileBytes(SuitePath(std::string("bmpsuite/") + c.bmp)));
    // A wrong result stops the check here and reports the case's reason. Files with no reference
    // are checked by their result alone.
    ASSERT_EQ(decoded.result, c.result) << c.why;
    if (c.reference == nullptr) return;
    // The reference PNG is decoded to RGBA, and its size must match the decoded image before any
    // colour is compared.
    const std::optional<Rgba> reference = DecodePngToRgba(SuitePath(std::string("bmpsuite/html/") + c.reference));
    ASSERT_TRUE(reference.has_value());
    // Colours gives the decoded image as an Rgba, in the same form as the reference.
    const Rgba ours = Colours(decoded.image);
    ASSERT_EQ(ours.width, reference->width);
    ASSERT_EQ(ours.height, reference->height);
    // Channels narrower or wider than 8 bits may round either way in the renderings.
    EXPECT_EQ(FirstColourDifference(ours, *reference, c.bmp[0] == 'g' ? 0 : 1), -1);
}

// Files under g/ must match exactly. pal1wb, pal8-0, the run-length, top-down, OS/2 and v4/v5
// forms share the rendering of their plain counterpart, so each must show the same colours.
const Case kGood[] = {Case{"g/pal1.bmp", "pal1.png", 0},
                      Case{"g/pal1wb.bmp", "pal1.png", 0},
                      Case{"g/pal1bg.bmp", "pal1bg.png", 0},
                      Case{"g/pal4.bmp", "pal4.png", 0},
                      Case{"g/pal4gs.bmp", "pal4gs.png", 0},
                      Case{"g/pal4rle.bmp", "pal4.png", 0},
                      Case{"g/pal8.bmp", "pal8.png", 0},
                      Case{"g/pal8-0.bmp", "pal8.png", 0},
                      Case{"g/pal8gs.bmp", "pal8gs.png", 0},
                      Case{"g/pal8rle.bmp", "pal8.png", 0},
                      Case{"g/pal8w126.bmp", "pal8w126.png", 0},
                      Case{"g/pal8w125.bmp", "pal8w125.png", 0},
                      Case{"g/pal8w124.bmp", "pal8w124.png", 0},
                      Case{"g/pal8topdown.bmp", "pal8.png", 0},
                      Case{"g/pal8nonsquare.bmp", "pal8nonsquare-e.png", 0},
                      Case{"g/pal8os2.bmp", "pal8.png", 0},
                      Case{"g/pal8v4.bmp", "pal8.png", 0},
                      Case{"g/pal8v5.bmp", "pal8.png", 0},
                      Case{"g/rgb16.bmp", "rgb16.png", 0},
                      Case{"g/rgb16bfdef.bmp", "rgb16.png", 0},
                      Case{"g/rgb16-565.bmp", "rgb16-565.png", 0},
                      Case{"g/rgb16-565pal.bmp", "rgb16-565.png", 0},
                      Case{"g/rgb24.bmp", "rgb24.png", 0},
                      Case{"g/rgb24pal.bmp", "rgb24.png", 0},
                      Case{"g/rgb32.bmp", "rgb24.png", 0},
                      Case{"g/rgb32bfdef.bmp", "rgb24.png", 0},
                      Case{"g/rgb32bf.bmp", "rgb24.png", 0}};

// Undefined pixels of the run-length files (skipped by moves or after an early end) hold
// index 0, which is what the "-0" renderings show.
const Case kQuestionable[] = {
    Case{"q/pal1huffmsb.bmp", nullptr, errFormatDamaged, "1 bit allows no compression"},
    Case{"q/pal1p1.bmp", "pal1p1.png", 0, "one entry; the rest is filled"},
    Case{"q/pal2.bmp", nullptr, errFormatUnsupported, "2 bits fit no image mode"},
    Case{"q/pal2color.bmp", nullptr, errFormatUnsupported, "2 bits fit no image mode"},
    Case{"q/pal4rlecut.bmp", "pal4rlecut-0.png", 0, "early end of bitmap"},
    Case{"q/pal4rletrns.bmp", "pal4rletrns-0.png", 0, "moves leave index 0"},
    Case{"q/pal8offs.bmp", "pal8.png", 0, "the data offset is honoured"},
    Case{"q/pal8os2-hs.bmp", "pal8.png", 0, "reserved words are ignored"},
    Case{"q/pal8os2-sz.bmp", "pal8.png", 0, "the file-size field is ignored"},
    Case{"q/pal8os2sp.bmp", "pal8.png", 0, "short palette: unused entries read pixel bytes"},
    Case{"q/pal8os2v2-16.bmp", "pal8.png", 0, "fields past a short header read as 0"},
    Case{"q/pal8os2v2-40sz.bmp", "pal8.png", 0, "a plain 40-byte header"},
    Case{"q/pal8os2v2-sz.bmp", "pal8.png", 0, "bytes past 56 are skipped"},
    Case{"q/pal8os2v2.bmp", "pal8.png", 0, "bytes past 56 are skipped"},
    Case{"q/pal8oversizepal.bmp", "pal8.png", 0, "300 entries fit before the data; 256 are kept"},
    Case{"q/pal8rlecut.bmp", "pal8rlecut-0.png", 0, "early end of bitmap"},
    Case{"q/pal8rletrns.bmp", "pal8rletrns-0.png", 0, "moves leave index 0"},
    Case{"q/rgb16-231.bmp", "rgb16-231.png", 0, "masks scale to 0..255"},
    Case{"q/rgb16-3103.bmp", "rgb16-3103.png", 0, "masks scale to 0..255"},
    Case{"q/rgb16faketrns.bmp", "rgb16.png", 0, "no bit fields: the top bit is unused"},
    Case{"q/rgb24jpeg.bmp", nullptr, errFormatDamaged, "depth 0 (embedded JPEG)"},
    Case{"q/rgb24largepal.bmp", "rgb24.png", 0, "a palette is ignored above 8 bits"},
    Case{"q/rgb24lprof.bmp", "rgb24.png", 0, "the colour profile is ignored"},
    Case{"q/rgb24png.bmp", nullptr, errFormatDamaged, "depth 0 (embedded PNG)"},
    Case{"q/rgb24prof.bmp", "rgb24.png", 0, "the colour profile is ignored"},
    Case{"q/rgb24rle24.bmp", nullptr, errFormatDamaged, "24 bits allow no compression"},
    Case{"q/rgb32-111110.bmp", "rgb24.png", 0, "masks scale to 0..255"},
    Case{"q/rgb32-7187.bmp", "rgb32-7187.png", 0, "masks scale to 0..255"},
    Case{"q/rgb32-xbgr.bmp", "rgb24.png", 0, "masks in a 124-byte header"},
    Case{"q/rgb32fakealpha.bmp", "rgb24.png", 0, "the fourth byte goes to the fourth plane"},
    Case{"q/rgb32h52.bmp", "rgb24.png", 0, "masks inside a 52-byte header"},
    Case{"q/rgba16-1924.bmp", "rgba16-1924.png", 0, "alpha mask in a 124-byte header"},
    Case{"q/rgba16-4444.bmp", "rgba16-4444.png", 0, "alpha mask in a 124-byte header"},
    Case{"q/rgba16-5551.bmp", "rgba16-5551.png", 0, "alpha mask in a 124-byte header"},
    Case{"q/rgba32-1.bmp", "rgba32.png", 0, "alpha mask in a 124-byte header"},
    Case{"q/rgba32-1010102.bmp", "rgba32-1010102.png", 0, "10-bit channels scale to 8 bits"},
    Case{"q/rgba32-2.bmp", "rgba32.png", 0, "alpha mask in a 124-byte header"},
    Case{"q/rgba32-61754.bmp", "rgba32-61754.png", 0, "masks scale to 0..255"},
    Case{"q/rgba32-81284.bmp", "rgba32-81284.png", 0, "masks scale to 0..255"},
    Case{"q/rgba32abf.bmp", nullptr, errFormatDamaged, "compression 6 is not ours"},
    Case{"q/rgba32h56.bmp", "rgba32.png", 0, "alpha mask inside a 56-byte header"},
    Case{"q/rgba64.bmp", nullptr, errFormatDamaged, "depths above 32 bits"}};

// Fields the reader never uses (file size, data size, header size past 56) do not make a file
// unreadable; everything the decoding depends on does.
const Case kBad[] = {Case{"b/badbitcount.bmp", nullptr, errFormatDamaged, "depth 30000"},
                     Case{"b/badbitssize.bmp", "pal1.png", 0, "the data-size field is not used"},
                     Case{"b/baddens1.bmp", nullptr, errFormatDamaged, "density does not fit the host's resolution"},
                     Case{"b/baddens2.bmp", nullptr, errFormatDamaged, "density does not fit the host's resolution"},
                     Case{"b/badfilesize.bmp", "pal1.png", 0, "the file-size field is not used"},
                     Case{"b/badheadersize.bmp", "pal1.png", 0, "bytes past 56 are skipped"},
                     Case{"b/badpalettesize.bmp", nullptr, errFormatDamaged, "palette larger than the file"},
                     Case{"b/badplanes.bmp", nullptr, errFormatDamaged, "planes other than 1"},
                     Case{"b/badrle.bmp", nullptr, 0, "runs past the row are dropped"},
                     Case{"b/badrle4.bmp", nullptr, 0, "runs past the row are dropped"},
                     Case{"b/badrle4bis.bmp", nullptr, 0, "a move past the row leaves the row's rest clear"},
                     Case{"b/badrle4ter.bmp", nullptr, 0, "a move past the row leaves the row's rest clear"},
                     Case{"b/badrlebis.bmp", nullptr, 0, "a move past the row leaves the row's rest clear"},
                     Case{"b/badrleter.bmp", nullptr, 0, "a move past the row leaves the row's rest clear"},
                     Case{"b/badwidth.bmp", nullptr, errFormatDamaged, "negative width"},
                     Case{"b/pal8badindex.bmp", nullptr, 0, "indices past the palette show the fill colour"},
                     Case{"b/reallybig.bmp", nullptr, errFormatDamaged, "3000000 x 2000000"},
                     Case{"b/rgb16-880.bmp", "rgb16-880.png", 0, "an empty blue mask gives blue 0"},
                     Case{"b/rletopdown.bmp", nullptr, errFormatDamaged, "run-length rows cannot be top-down"},
                     Case{"b/shortfile.bmp", nullptr, eofErr, "the rows end early"},
                     Case{"x/ba-bm.bmp", nullptr, errFormatDamaged, "not \"BM\""}};

// Each table runs as its own test, so a failure shows which table it came from.
TEST(BmpSuite, GoodFilesDecodeLikeTheirReferences) {
    ZELVAN_REQUIRE_TESTDATA();
    for (const Case& c : kGood) CheckSuiteFile(c);
}

TEST(BmpSuite, QuestionableFilesDecodeOrAreRefusedAsListed) {
    ZELVAN_REQUIRE_TESTDATA();
    for (const Case& c : kQuestionable) CheckSuiteFile(c);
}

TEST(BmpSuite, BadFilesAreRefusedUnlessOnlyUnusedFieldsAreWrong) {
    ZELVAN_REQUIRE_TESTDATA();
    for (const Case& c : kBad) CheckSuiteFile(c);
}

TEST(BmpSuite, EveryFileIsListed) {
    ZELVAN_REQUIRE_TESTDATA();
    // Counts the files of the four table folders; html/ and its references are not counted.
    int count = 0;
    for (const char* folder : {"g", "q", "b", "x"}) {
        // Only regular files count, so subfolders are skipped.
        for (const auto& entry : std::filesystem::directory_iterator(SuitePath(std::string("bmpsuite/") + folder))) {
            count += entry.is_regular_file();
        }
    }
    // 27 and 42 are the sizes of kGood and kQuestionable, 20 is the number of b/ entries in kBad,
    // and 1 is x/ba-bm.bmp. A file added to any of the four folders without a table entry breaks
    // this count.
    EXPECT_EQ(count, 27 + 42 + 20 + 1);
}

// Each BMP of the PNG suite holds the pixels of its PNG original.
TEST(BmpSuite, PngSuiteConversionsDecodeLikeTheOriginals) {
    ZELVAN_REQUIRE_TESTDATA();
    int files = 0;
    // Each BMP's stem names its PNG original in pngsuite/png.
    for (const auto& entry : std::filesystem::directory_iterator(SuitePath("pngsuite/bmp"))) {
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        const DecodeResult decoded = DecodeBmp(ReadFileBytes(entry.path().string()));
        // Every converted file must decode; none of them may be refused.
        ASSERT_EQ(decoded.result, 0);
        const std::optional<Rgba> original = DecodePngToRgba(SuitePath("pngsuite/png/" + name + ".png"));
        ASSERT_TRUE(original.has_value());
        // Colours may differ by 1 per channel, as for the suite files outside g/.
        EXPECT_EQ(FirstColourDifference(Colours(decoded.image), *original, 1), -1);
        ++files;
    }
    // Checking for 161 files catches files missing from the folder, since the loop alone would
    // pass on an empty one.
    EXPECT_EQ(files, 161);
}

}  // namespace
}  // namespace bmp::test
