// The options step and scripting as the host drives them: recorded parameters in both play
// modes, the dialog through scripted clicks, Cancel, and what a save records.
#include <gtest/gtest.h>

#include "plugins/png-format/PngFormat.h"
#include "tests/plugins/png/PngTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/Testdata.h"

namespace png::test {
namespace {

constexpr ImageKind kGrey = {"grey", kModeGrayscale, 8, 1, 0, 256};

struct Saved {
    OSErr err = noErr;
    uint8_t interlace = 0;
    std::vector<uint8_t> filters;
    std::optional<host::Descriptor> recorded;
};

class PngOptions : public testing::Test {
protected:
    // Every test starts from a 9 x 9 grey document.
    PngOptions() { document.image = MakeImage(kGrey, 9, 9); }

    void Script(const std::string& text) {
        std::string error;
        auto steps = host::ParseDialogScript(text, &error);
        // A script that does not parse fails the test with the parser's message and ends Script
        // before the engine gets any steps.
        ASSERT_TRUE(steps) << error;
        engine.setDialogScript(*steps);
    }

    // The options step, then (when it succeeded) the save and what the file holds.
    Saved OptionsAndSave(std::optional<host::Descriptor> params, SInt16 playMode) {
        Saved saved;
        engine.setScriptParams(params, playMode);
        saved.err = engine.options(PngPlugin(), document);
        // A failed options step saves nothing, so the other fields keep their defaults.
        if (saved.err != noErr) return saved;
        saved.err = engine.write(PngPlugin(), document, path);
        const Bytes file = ReadFileBytes(path);
        const auto chunks = ReadChunks(file);
        // Byte 12 of the first chunk's data is the IHDR interlace method in the PNG standard's
        // layout. 0xFF marks a file with no chunks.
        saved.interlace = chunks.empty() ? 0xFF : chunks[0].data[12];
        saved.filters = FilterBytes(file);
        // Whatever the engine recorded from the save, compared with what the options step was
        // given.
        saved.recorded = engine.recordedParams();
        return saved;
    }

    testsupport::TempDir dir;
    const std::string path = dir / "out.png";
    host::HostEngine engine;
    host::Document document;
};

// One expected filter byte for each row the file holds.
std::vector<uint8_t> Every(uint8_t filter, size_t rows) {
    return std::vector<uint8_t>(rows, filter);
}

// Adam7 of 9 x 9: 2 + 2 + 1 + 3 + 2 + 5 + 4 pass rows.
constexpr size_t kPassRows = 19;

// Silent play applies the given parameters with no dialog. The file comes out interlaced, with
// filter 4 on each of the 19 pass rows, and the same two parameters are recorded.
TEST_F(PngOptions, SilentParametersSaveWithoutADialog) {
    const Saved saved = OptionsAndSave(host::Descriptor{Enum("PGIT", "PGIA"), Enum("PNGf", "PGPt")}, kPlayModeSilent);
    ASSERT_EQ(saved.err, noErr);
    EXPECT_EQ(saved.interlace, 1);
    EXPECT_EQ(saved.filters, Every(4, kPassRows));
    // A dialog would have chosen adaptive filtering.
    EXPECT_EQ(saved.recorded, (host::Descriptor{Enum("PGIT", "PGIA"), Enum("PNGf", "PGPt")}));
}

TEST_F(PngOptions, UnknownOrMissingCodes) {
    struct Case {
        const char* name;
        host::Descriptor params;
        uint8_t interlace;
        uint8_t filter;
    };
    // Each case runs silently with no interlace, so all 9 rows carry one filter byte. An unknown
    // code leaves interlace at 0 or the filter at 0, and a key the plug-in does not know does not
    // change interlace.
    const Case cases[] = {
        {"no filter", {Enum("PNGf", "PGNo")}, 0, 0},
        {"sub", {Enum("PNGf", "PGSb")}, 0, 1},
        {"unknown filter code", {Enum("PNGf", "XXXX")}, 0, 0},
        {"unknown interlace code", {Enum("PGIT", "XXXX"), Enum("PNGf", "PGUp")}, 0, 2},
        {"other keys passed over", {Enum("Othr", "PGIA"), Enum("PNGf", "PGAv")}, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Saved saved = OptionsAndSave(c.params, kPlayModeSilent);
        ASSERT_EQ(saved.err, noErr);
        EXPECT_EQ(saved.interlace, c.interlace);
        EXPECT_EQ(saved.filters, Every(c.filter, 9));
    }
}

// The dialog opens on the recorded parameters. The scripted clicks change the interlace, and
// whatever filter was given, the recorded filter after a dialog is the adaptive one.
TEST_F(PngOptions, DialogShowsTheRecordedChoiceAndSavesAdaptive) {
    struct Case {
        const char* name;
        const char* script;
        uint8_t interlace;
    };
    const Case cases[] = {
        {"accepted as shown", "key return\n", 1},
        {"switched to none", "click 1001\nclick 1\n", 0},
        {"switched back", "click 1001\nclick 1002\nclick 1\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script(c.script);
        const Saved saved =
            OptionsAndSave(host::Descriptor{Enum("PGIT", "PGIA"), Enum("PNGf", "PGPt")}, kPlayModeDialog);
        ASSERT_EQ(saved.err, noErr);
        EXPECT_EQ(saved.interlace, c.interlace);
        ASSERT_TRUE(saved.recorded);
        EXPECT_EQ(saved.recorded->back(), Enum("PNGf", "PGAd"));
    }
}

// The first, silent save sets interlace 1 and filter 2. The dialog run is then cancelled, and the
// next write still gives interlace 1 and filter 2 on all 19 pass rows, so the parameters handed to
// the cancelled run do not reach the file.
TEST_F(PngOptions, CancelLeavesTheOptionsAsTheyWere) {
    ASSERT_EQ(OptionsAndSave(host::Descriptor{Enum("PGIT", "PGIA"), Enum("PNGf", "PGUp")}, kPlayModeSilent).err, noErr);
    Script("click 1001\nclick 2\n");
    engine.setScriptParams(host::Descriptor{Enum("PNGf", "PGSb")}, kPlayModeDialog);
    EXPECT_EQ(engine.options(PngPlugin(), document), userCanceledErr);
    ASSERT_EQ(engine.write(PngPlugin(), document, path), noErr);
    const Bytes file = ReadFileBytes(path);
    EXPECT_EQ(ReadChunks(file)[0].data[12], 1);
    EXPECT_EQ(FilterBytes(file), Every(2, kPassRows));
}

// Options with no parameters after reading an interlaced file leave the saved file interlaced.
TEST_F(PngOptions, ASaveAfterReadingKeepsTheFilesInterlace) {
    ZELVAN_REQUIRE_TESTDATA();
    ASSERT_EQ(engine.read(PngPlugin(), SuitePath("basi0g08.png"), document), noErr);
    const Saved saved = OptionsAndSave(std::nullopt, kPlayModeSilent);
    ASSERT_EQ(saved.err, noErr);
    EXPECT_EQ(saved.interlace, 1);
}

// The image mode is set to one the writer cannot save. options returns errFormatUnsupported before
// the scripted key can close a dialog, and no record is stored under the plug-in's name.
TEST_F(PngOptions, ModesTheWriterCannotSaveAreRefusedBeforeAnyDialog) {
    document.image.mode = 4;
    Script("key return\n");
    engine.setScriptParams(std::nullopt, kPlayModeDialog);
    EXPECT_EQ(engine.options(PngPlugin(), document), errFormatUnsupported);
    EXPECT_EQ(document.records[PngPlugin().name()], nullptr);
}

}  // namespace
}  // namespace png::test
