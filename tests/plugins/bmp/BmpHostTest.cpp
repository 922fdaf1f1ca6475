// The plug-in as the host runs it: every selector through the host engine, with recorded
// parameters, scripted dialogs, and the host's failure knobs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "host/HostEngine.h"
#include "host/Pam.h"
#include "platform/carbon/MacMemory.h"
#include "plugins/bmp-format/BmpFormat.h"
#include "plugins/bmp-format/BmpMemoryHost.h"
#include "tests/plugins/SelectorOrderChecks.h"
#include "tests/plugins/bmp/BmpTestSupport.h"
#include "tests/support/Testdata.h"

namespace bmp::test {
namespace {

using host::Descriptor;
using host::DescriptorEntry;
using host::Document;
using host::HostEngine;
using host::ValueKind;

// An enumeration entry uses its own key as its type as well, the same shape the plug-in records
// (Pltf typed Pltf, BtDp typed BtDp). A descriptor built here therefore compares equal to
// `recordedParams()`.
DescriptorEntry Enum(const char (&key)[5], uint32_t value) {
    return {FourCC(key), FourCC(key), ValueKind::Enumeration, SInt32(value)};
}
// Boolean entries are typed `host::typeBoolean` rather than by key, unlike `Enum` above.
DescriptorEntry Flag(const char (&key)[5], bool value) {
    return {FourCC(key), host::typeBoolean, ValueKind::Boolean, value};
}

class BmpPlugin : public testing::Test {
protected:
    // The plug-in is loaded once for the whole suite and shared through the static pointer. Each
    // test reuses the same loaded plug-in with its own fresh `HostEngine`.
    static void SetUpTestSuite() { plugin = &plugintest::LoadedPlugin("bmp-format"); }
    // Runs after every test, so the next test never reads an output file left behind by an earlier
    // one.
    void TearDown() override { std::filesystem::remove(out); }

    // Options from recorded parameters (none: the dialog script decides), estimate, write.
    OSErr Write(HostEngine& engine, Document& document, std::optional<Descriptor> params) {
        // Recorded parameters play silently. With no parameters the play mode is dialog, so
        // whatever dialog script was set on the engine picks the options.
        engine.setScriptParams(params, params ? kPlayModeSilent : kPlayModeDialog);
        OSErr err = engine.options(*plugin, document);
        // The estimate's bounds are not checked. The step only has to succeed before `write` is
        // allowed to run.
        SInt32 minimum = 0, maximum = 0;
        // Each step runs only if the one before it returned `noErr`. The first failing code is the
        // one returned.
        if (err == noErr) err = engine.estimate(*plugin, document, &minimum, &maximum);
        if (err == noErr) err = engine.write(*plugin, document, out);
        return err;
    }

    static host::Plugin* plugin;
    // The process id in the name keeps test processes that run in parallel from writing the same
    // file.
    const std::string out = testing::TempDir() + "/bmp_host_" + std::to_string(getpid()) + ".bmp";
};

host::Plugin* BmpPlugin::plugin = nullptr;

// Every file the reader accepts goes BMP -> PAM -> BMP and keeps its colours.
TEST_F(BmpPlugin, SuiteFilesConvertToPamAndBack) {
    ZELVAN_REQUIRE_TESTDATA();
    int converted = 0;
    for (const char* folder : {"bmpsuite/g", "bmpsuite/q", "bmpsuite/b", "pngsuite/bmp"}) {
        for (const auto& entry : std::filesystem::directory_iterator(SuitePath(folder))) {
            const std::string path = entry.path().string();
            // The expected code comes from decoding the bytes directly. The host read must agree
            // with it, refusals included.
            const int16_t expected = DecodeBmp(ReadFileBytes(path), 0x0F, false).result;
            HostEngine engine;
            Document document;
            ASSERT_EQ(engine.read(*plugin, path, document), expected) << path;
            // Files the reader refuses only have their refusal code checked. They have no pixels
            // to convert.
            if (expected != 0) continue;
            // The PAM file sits beside `out`. It is removed right after reading, before the BMP
            // write reuses `out`.
            const std::string pam = out + ".pam";
            std::string error;
            ASSERT_TRUE(host::WritePam(pam, document.image, &error)) << error;
            Document fromPam;
            ASSERT_TRUE(host::ReadNetpbm(pam, &fromPam.image, &error)) << error;
            std::filesystem::remove(pam);
            // The layout follows the mode the PAM round trip gives back: RGB writes 24 bits,
            // bitmap writes 1 bit, and every other mode (grey, indexed) writes 8 bits.
            const uint32_t layout = fromPam.image.mode == kModeRGB      ? FourCC("BD24")
                                    : fromPam.image.mode == kModeBitmap ? FourCC("BD1 ")
                                                                        : FourCC("BD8 ");
            ASSERT_EQ(Write(engine, fromPam, Descriptor{Enum("BtDp", layout)}), noErr) << path;
            Document back;
            ASSERT_EQ(engine.read(*plugin, out, back), noErr) << path;
            // Colours are compared against the first read, not against `fromPam`. Both the PAM
            // trip and the BMP write must therefore lose nothing.
            EXPECT_EQ(FirstColourDifference(Colours(back.image), Colours(document.image)), -1) << path;
            ++converted;
        }
    }
    // More than 200 files must get through the whole round trip. A missing folder or a reader that
    // refuses broadly then fails instead of passing with few checks.
    EXPECT_GT(converted, 200);
}

// Builds a 19 by 33 test image. With four planes, plane 3 is marked as alpha.
host::Image Picture(UInt16 mode, SInt16 planes) {
    host::Image image;
    image.mode = mode;
    image.rows = 19;
    image.columns = 33;
    image.depth = mode == kModeBitmap ? 1 : 8;
    image.planeCount = planes;
    image.alphaPlane = planes == 4 ? 3 : 0;
    image.allocate();
    for (SInt32 y = 0; y < image.rows; ++y) {
        for (SInt32 x = 0; x < image.columns; ++x) {
            for (int p = 0; p < planes; ++p) {
                // Rows with y % 5 == 2 and the first four columns are all zero, which gives runs
                // for the run-length layouts. Elsewhere the value is mixed from x, y and plane.
                // For example x=5, y=1, p=0 gives 152 ^ 5 = 157, which is 1 in indexed mode (157 %
                // 13) and 1 as a bitmap.
                const UInt32 v = (y % 5 == 2 || x < 4) ? 0 : UInt32((x * 29 + y * 7 + p * 61) ^ (x * y));
                image.setSample(p, y, x, mode == kModeBitmap ? v & 1 : mode == kModeIndexed ? v % 13 : v & 0xFF);
            }
        }
    }
    // Exactly 13 palette entries are set, matching the % 13 above, so every indexed sample points
    // at a defined colour.
    for (int i = 0; i < 13; ++i) {
        image.lutRed[i] = UInt8(i * 19);
        image.lutGreen[i] = UInt8(200 - i * 7);
        image.lutBlue[i] = UInt8(i * 3);
    }
    return image;
}

// The colour a channel keeps in `bits` bits, as our reader widens it.
uint8_t Kept(uint8_t v, int bits) {
    // Rounds v to the nearest of 2^bits levels, then widens that level back to 0..255 with
    // rounding. For example, v=200 at 5 bits: max=31, level (6200+127)/255 = 24, back (6120+15)/31
    // = 197. At 8 bits every value stays unchanged.
    const int max = (1 << bits) - 1;
    return uint8_t((((v * max + 127) / 255) * 255 + max / 2) / max);
}

// One write layout to round-trip. `colourBits` applies to red and blue, `greenBits` to green, and
// `alphaBits` to alpha.
struct HostLayout {
    const char* name;
    UInt16 mode;
    SInt16 planes;
    Descriptor params;
    int colourBits;
    int greenBits;
    int alphaBits;  // 0: no alpha comes back
};

// Lets gtest print a failing parameter by its name instead of as raw bytes.
void PrintTo(const HostLayout& l, std::ostream* os) {
    *os << l.name;
}

class HostLayouts : public BmpPlugin, public testing::WithParamInterface<HostLayout> {};

TEST_P(HostLayouts, WriteThenReadGivesTheImageBack) {
    const HostLayout& l = GetParam();
    HostEngine engine;
    Document document;
    document.image = Picture(l.mode, l.planes);
    ASSERT_EQ(Write(engine, document, l.params), noErr);
    Document back;
    ASSERT_EQ(engine.read(*plugin, out, back), noErr);
    Rgba expected = Colours(document.image);
    for (size_t i = 0; i < expected.pixels.size(); ++i) {
        // Pixels are interleaved RGBA, so i % 4 is 1 for green and 3 for alpha. When `alphaBits`
        // is 0 the alpha byte is left as it was.
        const int bits = i % 4 == 1 ? l.greenBits : i % 4 == 3 ? l.alphaBits : l.colourBits;
        if (i % 4 != 3 || bits) expected.pixels[i] = Kept(expected.pixels[i], bits);
    }
    const Rgba got = Colours(back.image);
    EXPECT_EQ(FirstColourDifference(got, expected), -1);
    if (l.alphaBits) {
        // Alpha is checked pixel by pixel only for layouts that keep it. A failure reports the
        // pixel index (i / 4).
        for (size_t i = 3; i < got.pixels.size(); i += 4) ASSERT_EQ(got.pixels[i], expected.pixels[i]) << i / 4;
    }
}

// `Win` selects the Windows platform. `With` copies a descriptor and appends more entries, so each
// case below starts from its own copy.
const Descriptor Win = {Enum("Pltf", FourCC("Win "))};
Descriptor With(Descriptor d, std::initializer_list<DescriptorEntry> more) {
    d.insert(d.end(), more);
    return d;
}

// Bit counts follow each layout. For example, BD16 keeps 5 bits per channel, x565 keeps 6 bits of
// green, and 1565 keeps a single alpha bit, so alpha 128 comes back as 255.
INSTANTIATE_TEST_SUITE_P(
    All, HostLayouts,
    testing::Values(
        HostLayout{"bitmap", kModeBitmap, 1, With(Win, {Enum("BtDp", FourCC("BD1 "))}), 8, 8, 0},
        HostLayout{"bitmap_os2", kModeBitmap, 1, {Enum("Pltf", FourCC("OS2 ")), Enum("BtDp", FourCC("BD1 "))}, 8, 8, 0},
        HostLayout{"grey_8_rle", kModeGrayscale, 1, With(Win, {Enum("BtDp", FourCC("BD8 ")), Flag("Cmpr", true)}), 8, 8,
                   0},
        HostLayout{"indexed_4_rle", kModeIndexed, 1, With(Win, {Enum("BtDp", FourCC("BD4 ")), Flag("Cmpr", true)}), 8,
                   8, 0},
        HostLayout{"indexed_8_top_down", kModeIndexed, 1, With(Win, {Enum("BtDp", FourCC("BD8 ")), Flag("FlpV", true)}),
                   8, 8, 0},
        HostLayout{
            "indexed_8_os2", kModeIndexed, 1, {Enum("Pltf", FourCC("OS2 ")), Enum("BtDp", FourCC("BD8 "))}, 8, 8, 0},
        HostLayout{"rgb_24_os2", kModeRGB, 3, {Enum("Pltf", FourCC("OS2 ")), Enum("BtDp", FourCC("BD24"))}, 8, 8, 0},
        HostLayout{"rgb_16", kModeRGB, 3, With(Win, {Enum("BtDp", FourCC("BD16"))}), 5, 5, 0},
        HostLayout{"rgb_x565", kModeRGB, 3, With(Win, {Enum("BtDp", FourCC("x565"))}), 5, 6, 0},
        HostLayout{"rgb_x444", kModeRGB, 3, With(Win, {Enum("BtDp", FourCC("x444"))}), 4, 4, 0},
        HostLayout{"rgb_x888", kModeRGB, 3, With(Win, {Enum("BtDp", FourCC("x888"))}), 8, 8, 0},
        HostLayout{"rgba_32", kModeRGB, 4, With(Win, {Enum("BtDp", FourCC("BD32"))}), 8, 8, 8},
        HostLayout{"rgba_1555", kModeRGB, 4, With(Win, {Enum("BtDp", FourCC("1565"))}), 5, 5, 1},
        HostLayout{"rgba_4444_top_down", kModeRGB, 4, With(Win, {Enum("BtDp", FourCC("4444")), Flag("FlpV", true)}), 4,
                   4, 4}),
    [](const testing::TestParamInfo<HostLayout>& info) { return std::string(info.param.name); });

// The document record as bytes, to see that a step left it alone.
std::string RecordBytes(const Document& document) {
    // The record is stored under the plug-in's name. A missing entry or a null handle gives an
    // empty string.
    auto found = document.records.find("bmp-format");
    if (found == document.records.end() || !found->second) return {};
    // Copies the handle's full data, so any changed byte, including in unused fields, shows up in
    // a comparison.
    return std::string(*found->second, size_t(GetHandleSize(found->second)));
}

// Each case drives the options dialog through a script, with no recorded parameters. It then
// checks the descriptor the host recorded, which is the one a later silent play would use.
TEST_F(BmpPlugin, DialogChoicesAreRecordedForScripting) {
    struct Case {
        const char* name;
        UInt16 mode;
        SInt16 planes;
        const char* script;
        Descriptor recorded;
    };
    const Case cases[] = {
        {"defaults for RGBA",
         kModeRGB,
         4,
         "key return\n",
         {Enum("Pltf", FourCC("Win ")), Enum("BtDp", FourCC("BD32")), Flag("Cmpr", false)}},
        {"OS/2 turns 32 bits into 24",
         kModeRGB,
         4,
         "click 101\nkey return\n",
         {Enum("Pltf", FourCC("OS2 ")), Enum("BtDp", FourCC("BD24"))}},
        {"and back to Windows keeps 24",
         kModeRGB,
         4,
         "click 101\nclick 100\nclick 109\nkey return\n",
         {Enum("Pltf", FourCC("Win ")), Enum("BtDp", FourCC("BD24")), Flag("Cmpr", false), Flag("FlpV", true)}},
        {"advanced page",
         kModeRGB,
         3,
         "click 110\nclick 202\nkey return\n",
         {Enum("Pltf", FourCC("Win ")), Enum("BtDp", FourCC("x565")), Flag("Cmpr", false)}},
        {"indexed, compressed",
         kModeIndexed,
         1,
         "click 108\nkey return\n",
         {Enum("Pltf", FourCC("Win ")), Enum("BtDp", FourCC("BD8 ")), Flag("Cmpr", true)}},
    };
    // A fresh engine and document per case keeps one case's recorded parameters from leaking into
    // the next.
    for (const Case& c : cases) {
        HostEngine engine;
        Document document;
        document.image = Picture(c.mode, c.planes);
        std::string error;
        auto steps = host::ParseDialogScript(c.script, &error);
        ASSERT_TRUE(steps) << error;
        engine.setDialogScript(*steps);
        ASSERT_EQ(Write(engine, document, std::nullopt), noErr) << c.name;
        // A dialog run that succeeds must leave recorded parameters. Their absence stops the case
        // before it is dereferenced.
        ASSERT_TRUE(engine.recordedParams()) << c.name;
        EXPECT_EQ(*engine.recordedParams(), c.recorded) << c.name;
    }
}

TEST_F(BmpPlugin, CancelLeavesTheDocumentRecordAsItWas) {
    HostEngine engine;
    Document document;
    document.image = Picture(kModeIndexed, 1);
    // A first silent write creates the document record (4 bits, compressed) that the cancelled
    // dialogs must leave alone.
    ASSERT_EQ(Write(engine, document, Descriptor{Enum("BtDp", FourCC("BD4 ")), Flag("Cmpr", true)}), noErr);
    const std::string before = RecordBytes(document);
    ASSERT_FALSE(before.empty());
    // One script presses escape. The other clicks through several controls before it ends. Both
    // must end the step with `userCanceledErr`.
    for (const char* script : {"key escape\n", "click 109\nclick 110\nclick 2\n"}) {
        std::string error;
        engine.setDialogScript(*host::ParseDialogScript(script, &error));
        // Clears recorded parameters so that the dialog, not the earlier descriptor, drives this
        // step.
        engine.setScriptParams(std::nullopt, kPlayModeDialog);
        EXPECT_EQ(engine.options(*plugin, document), userCanceledErr) << script;
        // The record must match byte for byte even after clicks that changed controls before the
        // cancel.
        EXPECT_EQ(RecordBytes(document), before) << script;
    }
}

TEST_F(BmpPlugin, HostFailuresEndTheStepWithTheirCode) {
    ZELVAN_REQUIRE_TESTDATA();
    const std::string file = SuitePath("bmpsuite/g/rgb24.bmp");
    struct Case {
        const char* name;
        host::HostKnobs knobs;
        bool writing;
        OSErr result;
    };
    host::HostKnobs abortRead;
    abortRead.abortAfterRows = 10;
    host::HostKnobs noBuffer;
    noBuffer.failBufferAllocation = 1;
    host::HostKnobs ioFails;
    ioFails.failFileIOAt = 100;
    host::HostKnobs noSuite;
    noSuite.refuseSuite = true;
    host::HostKnobs onlyRgb;
    onlyRgb.acceptedModes = 1 << kModeRGB;
    const Case cases[] = {
        {"user stop while reading", abortRead, false, userCanceledErr},
        {"user stop while writing", abortRead, true, userCanceledErr},
        {"no buffer for reading", noBuffer, false, memFullErr},
        {"no buffer for writing", noBuffer, true, memFullErr},
        {"reading fails", ioFails, false, ioErr},
        {"writing fails", ioFails, true, ioErr},
        {"no dialog suite for writing", noSuite, true, errDialogSuiteMissing},
        {"mode not accepted", onlyRgb, false, noErr},
    };
    // Each case gets an engine built with its own knobs.
    for (const Case& c : cases) {
        HostEngine engine(c.knobs);
        Document document;
        if (!c.writing) {
            EXPECT_EQ(engine.read(*plugin, file, document), c.result) << c.name;
            continue;
        }
        document.image = Picture(kModeRGB, 3);
        // The missing-suite case passes no parameters, so options must open the dialog and meet
        // the missing suite. The other cases play 24 bits silently.
        const OSErr err =
            Write(engine, document,
                  c.knobs.refuseSuite ? std::nullopt : std::optional(Descriptor{Enum("BtDp", FourCC("BD24"))}));
        EXPECT_EQ(err, c.result) << c.name;
    }
    HostEngine engine(onlyRgb);
    Document indexed;
    // With only RGB accepted, an indexed file is refused, while the RGB file in the cases above
    // reads with `noErr`.
    EXPECT_EQ(engine.read(*plugin, SuitePath("bmpsuite/g/pal8.bmp"), indexed), errFormatUnsupported);
    HostEngine noSuiteEngine(noSuite);
    Document read;
    // A missing dialog suite only matters to the options step. Reading needs no dialog.
    EXPECT_EQ(noSuiteEngine.read(*plugin, file, read), noErr);
}

TEST_F(BmpPlugin, SilentPlayWithoutParametersIsRefused) {
    HostEngine engine;
    Document document;
    document.image = Picture(kModeRGB, 3);
    // Silent play with nothing recorded cannot pick options, so the step is refused without
    // opening a dialog.
    engine.setScriptParams(std::nullopt, kPlayModeSilent);
    EXPECT_EQ(engine.options(*plugin, document), errFormatUnsupported);
}

TEST_F(BmpPlugin, SelectorsOutOfOrderAreRefused) {
    // The shared helper checks that calls out of their order end with `errFormatDamaged`.
    plugintest::ExpectOutOfOrderSelectorsRefused(*plugin, errFormatDamaged);
}

// Inputs once read wrong: each reads, to the colours and alpha Pillow gives.
TEST_F(BmpPlugin, RegressionFilesReadAsPillowReadsThem) {
    // Pillow's presence is checked once. Refusal expectations are still checked for every file
    // without it.
    const bool pillow = PillowPresent();
    for (const std::string& path : plugintest::RegressionFiles(ZELVAN_SOURCE_DIR "/tests/plugins/bmp/regressions")) {
        host::HostEngine engine;
        host::Document document;
        const OSErr err = engine.read(*plugin, path, document);
        // Each file either must be refused or must read, as the file's own path decides.
        EXPECT_EQ(err != noErr, plugintest::MustBeRefused(path)) << path << ": " << err;
        if (err != noErr || !pillow) continue;
        const plugintest::Rgba ours = plugintest::Colours(document.image);
        // Pillow is asked for the size our reader found, so the two pixel lists line up.
        const std::optional<plugintest::Rgba> theirs = ReadWithPillow(ReadFileBytes(path), ours.width, ours.height);
        ASSERT_TRUE(theirs) << path;
        EXPECT_EQ(ours.pixels, theirs->pixels) << path;
    }
    // The skip comes after the loop, so the refusal checks above have already run for every file.
    if (!pillow) GTEST_SKIP() << "read back only by us: Pillow (python3-pil) is not installed";
}

}  // namespace
}  // namespace bmp::test
