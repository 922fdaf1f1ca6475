// The plug-in as the host runs it: round trips of every depth, compression and image mode,
// read back by us and by netpbm; the options dialog driven by scripted events; recorded
// parameters; developer data; the host's abort and failure knobs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/HostEngine.h"
#include "plugins/framework/StreamIo.h"
#include "plugins/targa-format/TgaFormat.h"
#include "tests/plugins/SelectorOrderChecks.h"
#include "tests/plugins/targa/TgaTestSupport.h"

namespace tga::test {
namespace {

using host::Descriptor;
using host::DescriptorEntry;
using host::Document;
using host::HostEngine;
using host::ValueKind;

// Builds the recorded-parameter entry for pixel depth as an integer under the key "BtDp". The
// expected recordings below list this entry first and compression second.
DescriptorEntry Depth(SInt32 bits) {
    return {FourCC("BtDp"), host::typeInteger, ValueKind::Integer, bits};
}
// Builds the recorded-parameter entry for compression as a boolean. A replayed descriptor that
// leaves it out is still recorded with false, as RecordedParametersReplayWithoutDialog expects.
DescriptorEntry Compress(bool on) {
    return {FourCC("Cmpr"), host::typeBoolean, ValueKind::Boolean, on};
}

// The plug-in is loaded once per suite and shared by every test, while each test gets a fresh
// HostEngine. Every test writes to `out`, and TearDown deletes it so no file carries over to the
// next test.
class TgaPlugin : public testing::Test {
protected:
    static void SetUpTestSuite() { plugin = &plugintest::LoadedPlugin("targa-format"); }
    void TearDown() override { std::filesystem::remove(out); }

    // Options from recorded parameters (none: no options step), size estimate, write.
    OSErr Save(HostEngine& engine, Document& document, std::optional<Descriptor> params, SInt32* estimate = nullptr) {
        OSErr err = noErr;
        if (params) {
            engine.setScriptParams(params, kPlayModeSilent);
            err = engine.options(*plugin, document);
        }
        SInt32 minimum = 0, maximum = 0;
        if (err == noErr) err = engine.estimate(*plugin, document, &minimum, &maximum);
        if (estimate) *estimate = maximum;
        if (err == noErr) err = engine.write(*plugin, document, out);
        return err;
    }

    std::vector<uint8_t> Written() const { return ReadFileBytes(out); }

    static host::Plugin* plugin;
    // The process id in the name keeps test binaries that run at the same time from writing to the
    // same file.
    const std::string out = testing::TempDir() + "/tga_host_" + std::to_string(getpid()) + ".tga";
};

host::Plugin* TgaPlugin::plugin = nullptr;

// Fills every plane with a pattern the encoder can both compress and not compress. Row 2 of every
// five and the first four columns hold 7, which gives runs; other pixels are mixed. For example,
// x=5, y=1, p=0 gives (145+7)^5 = 157, which an indexed image stores as 157 % 13 = 1. The alpha
// plane is the last plane for four or two planes, otherwise plane 0.
host::Image Picture(UInt16 mode, SInt16 planes, SInt32 rows = 19, SInt32 columns = 33) {
    host::Image image;
    image.mode = mode;
    image.rows = rows;
    image.columns = columns;
    image.planeCount = planes;
    image.alphaPlane = planes == 4 ? 3 : planes == 2 ? 1 : 0;
    image.allocate();
    for (SInt32 y = 0; y < rows; ++y) {
        for (SInt32 x = 0; x < columns; ++x) {
            for (int p = 0; p < planes; ++p) {
                // Runs of equal pixels on some rows and columns, noise elsewhere.
                const UInt32 v = (y % 5 == 2 || x < 4) ? 7 : UInt32((x * 29 + y * 7 + p * 61) ^ (x * y));
                image.setSample(p, y, x, mode == kModeIndexed ? v % 13 : v & 0xFF);
            }
        }
    }
    // Only 13 entries are filled because indexed samples are reduced modulo 13, so every index
    // points at a set colour.
    for (int i = 0; i < 13; ++i) {
        image.lutRed[i] = UInt8(i * 19);
        image.lutGreen[i] = UInt8(200 - i * 7);
        image.lutBlue[i] = UInt8(i * 3);
    }
    return image;
}

// A channel as it comes back from five bits.
uint8_t Kept5(uint8_t v) {
    return uint8_t((v & 0xF8) | (v >> 5));
}

// One round-trip case. `imageType`, `depth` and `descriptor` are the header bytes the written file
// must carry. Null params mean no options step at all, while an empty Descriptor runs the options
// step with no keys. A `transparentIndex` of 256 or more means no colour is keyed.
struct RoundTrip {
    const char* name;
    UInt16 mode;
    SInt16 planes;
    std::optional<Descriptor> params;
    uint8_t imageType;
    uint8_t depth;
    uint8_t descriptor;
    SInt32 rows = 19;  // 600 rows of 700 RGB pixels take two chunks
    UInt32 transparentIndex = 256;
};

void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << c.name;
}

class RoundTrips : public TgaPlugin, public testing::WithParamInterface<RoundTrip> {};

TEST_P(RoundTrips, WrittenFileReadsBackByUsAndByNetpbm) {
    const RoundTrip& c = GetParam();
    HostEngine engine;
    Document document;
    // Images taller than 100 rows are made 700 columns wide so they need more than one chunk.
    document.image = Picture(c.mode, c.planes, c.rows, c.rows > 100 ? 700 : 33);
    document.image.transparentIndex = c.transparentIndex;
    SInt32 estimate = 0;
    ASSERT_EQ(Save(engine, document, c.params, &estimate), noErr);
    const std::vector<uint8_t> file = Written();
    ASSERT_GT(file.size(), kHeaderSize + kFooterSize);
    EXPECT_EQ(file[header::kImageType], c.imageType);
    EXPECT_EQ(file[header::kPixelDepth], c.depth);
    EXPECT_EQ(file[header::kDescriptor], c.descriptor);
    // Reducing the type modulo kTypeRle judges a run-length colour-mapped type like its plain
    // form, so exactly those cases must declare a colour map.
    EXPECT_EQ(file[header::kColourMapType], c.imageType % kTypeRle == kTypeColourMapped ? 1 : 0);
    // Only uncompressed sizes are fully known in advance, so only they must equal the estimate's
    // maximum exactly.
    if (!(c.imageType & kTypeRle)) {
        EXPECT_EQ(SInt32(file.size()), estimate);
    }

    // With a keyed index, expected alpha is 0 exactly where the sample equals that index and 255
    // elsewhere. The flat index i is split into row i / columns and column i % columns. For
    // example, i=40 with 33 columns is row 1, column 7.
    Rgba expected = Colours(document.image);
    const bool keyed = c.transparentIndex < 256;
    for (size_t i = 0; keyed && i < expected.pixels.size() / 4; ++i) {
        const UInt32 index =
            document.image.sample(0, SInt32(i) / document.image.columns, SInt32(i) % document.image.columns);
        expected.pixels[4 * i + 3] = index == c.transparentIndex ? 0 : 255;
    }
    // At 16 bits every expected byte goes through Kept5, so the comparison allows for the five-bit
    // channels.
    if (c.depth == 16) {
        for (size_t i = 0; i < expected.pixels.size(); ++i) expected.pixels[i] = Kept5(expected.pixels[i]);
    }
    Document back;
    ASSERT_EQ(engine.read(*plugin, out, back), noErr);
    const Rgba got = Colours(back.image);
    EXPECT_EQ(FirstColourDifference(got, expected), -1);
    // Alpha is compared byte for byte only in 32-bit files made from an alpha plane or a keyed
    // index. Other forms are checked on colour alone.
    if (c.depth == 32 && (c.planes == 4 || c.planes == 2 || keyed)) {
        EXPECT_EQ(got.pixels, expected.pixels);  // alpha too
    }
    const auto netpbm = DecodeWithNetpbm(out);
    ASSERT_TRUE(netpbm);
    EXPECT_EQ(FirstColourDifference(*netpbm, expected, c.depth == 16 ? 1 : 0), -1);
    // The forms that hold alpha read back whole in the other peers.
    if (c.depth != 32) return;
    // A peer that is not installed yields `expected` itself, so its check passes without reading
    // the file.
    for (const auto& [peer, theirs] :
         {std::pair{"ImageMagick", plugintest::ImageMagickInstalled()
                                       ? plugintest::ReadFileWithImageMagick(out, got.width, got.height)
                                       : std::optional(expected)},
          std::pair{"Pillow", plugintest::PillowInstalled() ? plugintest::ReadFileWithPillow(out, got.width, got.height)
                                                            : std::optional(expected)}}) {
        ASSERT_TRUE(theirs) << peer << " refused the file";
        EXPECT_EQ(theirs->pixels, expected.pixels) << peer;
    }
}

// The fields in order are name, mode, planes, params, image type, depth, descriptor, and
// optionally rows and transparent index. Each case expects a descriptor of 8 with 32-bit pixels, 1
// with 16-bit pixels, and 0 otherwise. The image types expected with compression are the plain
// types plus 8.
INSTANTIATE_TEST_SUITE_P(
    All, RoundTrips,
    testing::Values(
        RoundTrip{"rgb_without_options", kModeRGB, 3, std::nullopt, 2, 24, 0},
        RoundTrip{"rgba_without_options", kModeRGB, 4, std::nullopt, 2, 32, 8},
        RoundTrip{"rgb_16", kModeRGB, 3, Descriptor{Depth(16)}, 2, 16, 1},
        RoundTrip{"rgb_16_rle", kModeRGB, 3, Descriptor{Depth(16), Compress(true)}, 10, 16, 1},
        RoundTrip{"rgb_24_rle", kModeRGB, 3, Descriptor{Depth(24), Compress(true)}, 10, 24, 0},
        RoundTrip{"rgb_32_from_three_planes", kModeRGB, 3, Descriptor{Depth(32)}, 2, 32, 8},
        RoundTrip{"rgb_32_rle_from_three_planes", kModeRGB, 3, Descriptor{Depth(32), Compress(true)}, 10, 32, 8},
        RoundTrip{"rgba_24_drops_alpha", kModeRGB, 4, Descriptor{Depth(24)}, 2, 24, 0},
        RoundTrip{"rgba_32_rle", kModeRGB, 4, Descriptor{Depth(32), Compress(true)}, 10, 32, 8},
        RoundTrip{"rgba_16_rle", kModeRGB, 4, Descriptor{Depth(16), Compress(true)}, 10, 16, 1},
        RoundTrip{"grey", kModeGrayscale, 1, Descriptor{}, 3, 8, 0},
        RoundTrip{"grey_rle", kModeGrayscale, 1, Descriptor{Compress(true)}, 11, 8, 0},
        // Grey with alpha, and indices with a transparent entry, as 32-bit colour: other readers
        // take 16-bit grey for 5-5-5 colour and refuse colour maps of 32 bits.
        RoundTrip{"grey_alpha", kModeGrayscale, 2, Descriptor{}, 2, 32, 8},
        RoundTrip{"grey_alpha_rle_32", kModeGrayscale, 2, Descriptor{Depth(32), Compress(true)}, 10, 32, 8},
        RoundTrip{"indexed", kModeIndexed, 1, Descriptor{}, 1, 8, 0},
        RoundTrip{"indexed_rle", kModeIndexed, 1, Descriptor{Compress(true)}, 9, 8, 0},
        RoundTrip{"indexed_transparent_entry", kModeIndexed, 1, Descriptor{}, 2, 32, 8, 19, 7},
        RoundTrip{"rgb_24_two_chunks", kModeRGB, 3, std::nullopt, 2, 24, 0, 600},
        RoundTrip{"rgb_16_rle_two_chunks", kModeRGB, 3, Descriptor{Depth(16), Compress(true)}, 10, 16, 1, 600}));

struct DialogCase {
    const char* script;
    OSErr result;
    uint8_t imageType;
    uint8_t depth;
};

TEST_F(TgaPlugin, OptionsDialogChoosesDepthAndCompression) {
    // Each script is parsed into dialog steps; the expected type and depth are those of the file
    // written after the dialog closes.
    const DialogCase cases[] = {
        {"key return\n", noErr, 2, 24},  // opens on the planes' depth
        {"click 1003\nkey return\n", noErr, 2, 32},
        {"click 1001\nclick 1004\nkey return\n", noErr, 10, 16},
        {"click 1001\nclick 1002\nclick 1004\nclick 1004\nkey return\n", noErr, 2, 24},
        {"click 1001\nkey escape\n", userCanceledErr, 0, 0},
    };
    for (const DialogCase& c : cases) {
        HostEngine engine;
        Document document;
        document.image = Picture(kModeRGB, 3);
        std::string error;
        auto steps = host::ParseDialogScript(c.script, &error);
        ASSERT_TRUE(steps) << error;
        engine.setDialogScript(*steps);
        // Dialog play mode with no parameters makes the options step show the dialog, which the
        // scripted steps then drive.
        engine.setScriptParams(std::nullopt, kPlayModeDialog);
        ASSERT_EQ(engine.options(*plugin, document), c.result) << c.script;
        // A cancelled dialog must return userCanceledErr, and nothing is saved for that case.
        if (c.result != noErr) continue;
        // Save receives no parameters, so the options step is not run again and the dialog's
        // confirmed choices must carry through to the write.
        ASSERT_EQ(Save(engine, document, std::nullopt), noErr);
        const std::vector<uint8_t> file = Written();
        EXPECT_EQ(file[header::kImageType], c.imageType) << c.script;
        EXPECT_EQ(file[header::kPixelDepth], c.depth) << c.script;
        // The recording must hold the chosen depth, with compression set exactly when the file
        // came out as type 10.
        EXPECT_EQ(engine.recordedParams(), (Descriptor{Depth(c.depth), Compress(c.imageType == 10)})) << c.script;
    }
}

struct ScriptCase {
    const char* name;
    Descriptor params;
    Descriptor recorded;
};

TEST_F(TgaPlugin, RecordedParametersReplayWithoutDialog) {
    // Replayed depths are normalised: a requested depth of 8 is written and recorded as 24. Keys
    // the plug-in does not know are dropped from the recording.
    const ScriptCase cases[] = {
        {"depth 8 is taken as 24", {Depth(8)}, {Depth(24), Compress(false)}},
        {"16 compressed", {Depth(16), Compress(true)}, {Depth(16), Compress(true)}},
        {"unknown keys are skipped",
         {{FourCC("Xtra"), host::typeInteger, ValueKind::Integer, 5}, Depth(32)},
         {Depth(32), Compress(false)}},
    };
    for (const ScriptCase& c : cases) {
        HostEngine engine;
        Document document;
        document.image = Picture(kModeRGB, 3);
        ASSERT_EQ(Save(engine, document, c.params), noErr) << c.name;
        // Every host suite the plug-in acquired during the save must also have been released.
        EXPECT_EQ(engine.log().suiteAcquires, engine.log().suiteReleases);
        EXPECT_EQ(engine.recordedParams(), c.recorded) << c.name;
        // The first recorded entry is the depth, so its value must match the header's pixel-depth
        // byte.
        EXPECT_EQ(Written()[header::kPixelDepth], c.recorded[0].value) << c.name;
    }
}

// A confirmed depth serves one save; the next save without options takes the planes' depth.
TEST_F(TgaPlugin, ConfirmedDepthIsUsedOnce) {
    HostEngine engine;
    Document document;
    document.image = Picture(kModeRGB, 3);
    ASSERT_EQ(Save(engine, document, Descriptor{Depth(16)}), noErr);
    EXPECT_EQ(Written()[header::kPixelDepth], 16);
    ASSERT_EQ(Save(engine, document, std::nullopt), noErr);
    EXPECT_EQ(Written()[header::kPixelDepth], 24);
}

// A host that saves without the size step still gets a whole file.
TEST_F(TgaPlugin, SaveWithoutSizeStepIsLaidOutByWriteBegin) {
    HostEngine engine;
    Document document;
    document.image = Picture(kModeRGB, 4);
    // The write is called without running the estimate first, so writing alone has to lay out the
    // whole file.
    ASSERT_EQ(engine.write(*plugin, document, out), noErr);
    // A four-plane image is written uncompressed at 32 bits: 18 + 19·33·4 = 18 + 2508 bytes of
    // header and pixels, plus the footer.
    EXPECT_EQ(Written().size(), kHeaderSize + 19u * 33u * 4u + kFooterSize);
    Document back;
    ASSERT_EQ(engine.read(*plugin, out, back), noErr);
    EXPECT_EQ(Colours(back.image).pixels, Colours(document.image).pixels);
}

TEST_F(TgaPlugin, DeveloperDataGoesIntoTheFileAndComesBack) {
    HostEngine engine;
    Document document;
    document.image = Picture(kModeGrayscale, 1);
    const std::string data = "private document data of the host";
    // Developer data is keyed by the plug-in's name, and only this entry is expected to reach the
    // file and come back.
    document.developerData[plugin->name()] = data;
    SInt32 estimate = 0;
    ASSERT_EQ(Save(engine, document, std::nullopt, &estimate), noErr);
    const std::vector<uint8_t> file = Written();
    // The developer area counts toward the estimate, so the file size must still equal it.
    EXPECT_EQ(SInt32(file.size()), estimate);
    // The footer's developer offset is little-endian. It must point just past 19·33 one-byte grey
    // pixels, since no colour map or ID field comes before them.
    const uint32_t directory = plugin::LoadLE32(file.data() + file.size() - kFooterSize + footer::kDeveloperOffset);
    EXPECT_EQ(directory, kHeaderSize + 19u * 33u);
    // Two bytes into the directory comes the first entry's tag, which must name the document data.
    EXPECT_EQ(plugin::LoadLE16(file.data() + directory + 2), kDocumentDataTag);

    Document back;
    ASSERT_EQ(engine.read(*plugin, out, back), noErr);
    EXPECT_EQ(back.developerData[plugin->name()], data);
}

struct FailureCase {
    const char* name;
    host::HostKnobs knobs;
    OSErr reading;
    OSErr writing;
};

// Applies the setter to default knobs. Lambdas without captures convert to this function pointer,
// so the case table can set one knob per row.
host::HostKnobs Knobs(void (*set)(host::HostKnobs&)) {
    host::HostKnobs knobs;
    set(knobs);
    return knobs;
}

TEST_F(TgaPlugin, HostFailuresStopReadingAndWriting) {
    const FailureCase cases[] = {
        {"abort", Knobs([](host::HostKnobs& k) { k.abortAfterRows = 0; }), userCanceledErr, userCanceledErr},
        {"no buffer", Knobs([](host::HostKnobs& k) { k.failBufferAllocation = 1; }), memFullErr, memFullErr},
        {"file I/O", Knobs([](host::HostKnobs& k) { k.failFileIOAt = 40; }), errFormatDamaged, ioErr},
        {"grey not accepted", Knobs([](host::HostKnobs& k) { k.acceptedModes = 1 << kModeRGB; }), errFormatUnsupported,
         noErr},
    };
    // The file read under each failure is saved once, cleanly, for each compression setting. It is
    // then moved aside, because the failing saves in the loop write to `out` again.
    const std::string input = testing::TempDir() + "/tga_host_input_" + std::to_string(getpid()) + ".tga";
    for (const bool compress : {false, true}) {
        HostEngine first;
        Document document;
        document.image = Picture(kModeGrayscale, 1);
        ASSERT_EQ(Save(first, document, Descriptor{Compress(compress)}), noErr);
        std::filesystem::rename(out, input);
        for (const FailureCase& c : cases) {
            HostEngine reader(c.knobs), writer(c.knobs);
            Document read;
            EXPECT_EQ(reader.read(*plugin, input, read), c.reading) << c.name << (compress ? " rle" : "");
            // The same knobs act on writing too. Only reading is refused when the host accepts RGB
            // alone, so the grey save is expected to succeed.
            EXPECT_EQ(Save(writer, document, Descriptor{Compress(compress)}), c.writing) << c.name;
        }
    }
    // The input file is not covered by TearDown, so it is removed here.
    std::filesystem::remove(input);
}

// Damage found before and after the buffers are allocated ends the read with its code.
TEST_F(TgaPlugin, DamagedFilesAreRefusedAndReleaseEverything) {
    // The first case is shorter than a header. The second declares two rows but stops after one
    // run packet. The third has a footer that points at a directory whose document data runs past
    // the end of the file.
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"17 bytes", std::vector<uint8_t>(17, 0)},
        {"run-length rows end early", Header(11, 2, 2, 8).raw({0x81, 9}).bytes},
        {"document data past the end",
         Header(3, 1, 1, 8).raw({7, 1, 0, 20, 0, 19, 0, 0, 0, 99, 0, 0, 0}).footer(0, 19).bytes},
    };
    for (const auto& [name, bytes] : cases) {
        WriteFileBytes(out, bytes);
        HostEngine engine;
        Document document;
        EXPECT_EQ(engine.read(*plugin, out, document), errFormatDamaged) << name;
        // A refused read must leave no developer data in the document, even where the directory
        // itself was found.
        EXPECT_TRUE(document.developerData.empty()) << name;
    }
}

TEST_F(TgaPlugin, ImageModesWithoutTargaFormAreRefused) {
    HostEngine engine;
    Document document;
    document.image = Picture(kModeRGB, 3);
    // Bitmap mode has no Targa form, so both the options step and a plain save must refuse it.
    document.image.mode = kModeBitmap;
    engine.setScriptParams(Descriptor{}, kPlayModeSilent);
    EXPECT_EQ(engine.options(*plugin, document), errFormatUnsupported);
    EXPECT_EQ(Save(engine, document, std::nullopt), errFormatUnsupported);
}

TEST_F(TgaPlugin, SelectorsOutOfOrderAreRefused) {
    plugintest::ExpectOutOfOrderSelectorsRefused(*plugin, errFormatDamaged);
}

// Inputs once read wrong: each reads, and what it declares of alpha is kept to.
TEST_F(TgaPlugin, RegressionFilesReadAsTheyShould) {
    for (const std::string& path : plugintest::RegressionFiles(ZELVAN_SOURCE_DIR "/tests/plugins/targa/regressions")) {
        HostEngine engine;
        Document document;
        const OSErr err = engine.read(*plugin, path, document);
        // Each regression file must be refused exactly when plugintest::MustBeRefused says so for
        // that path.
        EXPECT_EQ(err != noErr, plugintest::MustBeRefused(path)) << path << ": " << err;
        // Neither file holds alpha: one says so in its extension area, the other is 8-bit grey.
        if (err == noErr) {
            // A negative result from AlphaPlaneOf means the image was given no alpha plane.
            EXPECT_LT(host::AlphaPlaneOf(document.image), 0) << path;
        }
    }
}

}  // namespace
}  // namespace tga::test
