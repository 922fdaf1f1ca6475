// The public BMP and PNG suites against reference renderings decoded with libpng.
#include <gtest/gtest.h>

#include <filesystem>

#include "plugins/bmp-format/BmpFormat.h"
#include "tests/plugins/bmp/BmpTestSupport.h"

namespace bmp::test {
namespace {

struct Case {
  const char* bmp;
  const char* reference;  // html/ rendering; null: refused
  int16_t result;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.bmp; }

class SuiteFile : public testing::TestWithParam<Case> {};

TEST_P(SuiteFile, DecodesLikeItsReferenceOrIsRefused) {
  const Case& c = GetParam();
  const DecodeResult decoded = DecodeBmp(ReadFileBytes(SuitePath(std::string("bmpsuite/") + c.bmp)));
  ASSERT_EQ(decoded.result, c.result);
  if (c.reference == nullptr) return;
  const std::optional<Rgba> reference = DecodePng(SuitePath(std::string("bmpsuite/html/") + c.reference));
  ASSERT_TRUE(reference.has_value());
  const Rgba ours = ToRgba(decoded.image);
  ASSERT_EQ(ours.width, reference->width);
  ASSERT_EQ(ours.height, reference->height);
  EXPECT_EQ(FirstColourDifference(ours, *reference), -1);
}

INSTANTIATE_TEST_SUITE_P(Good, SuiteFile, testing::Values(
    Case{"g/pal1.bmp", "pal1.png", 0},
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
    Case{"g/rgb32bf.bmp", "rgb24.png", 0}));

TEST(SuiteFile, EveryGoodFileIsListed) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SuitePath("bmpsuite/g"))) count += entry.is_regular_file();
  EXPECT_EQ(count, 27);
}

}  // namespace
}  // namespace bmp::test
