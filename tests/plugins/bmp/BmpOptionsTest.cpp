// The options step: recorded parameters, the two pages driven by scripted clicks, and the
// parameters recorded after writing.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "plugins/bmp-format/BmpOptions.h"

namespace bmp::test {
namespace {

// One recorded parameter. Booleans carry type `kBoolean` and value 0 or 1. Enumerations here use
// the key as their type.
struct Param {
    uint32_t key;
    uint32_t type;
    uint32_t value;  // enum value, or 0/1
};
constexpr uint32_t kBoolean = FourCC("bool");

class ParamList : public ScriptReader {
public:
    // `failAt` is the index of the entry whose getter returns -1700. The default of -1 never
    // matches an index.
    explicit ParamList(std::vector<Param> params, int16_t failAt = -1) : params_(std::move(params)), failAt_(failAt) {}
    // Hands out entries in order. Each getter then reads the entry this call last returned
    // (`next_` - 1), so a getter is only valid after a `nextKey` that returned true.
    bool nextKey(uint32_t& key, uint32_t& type) override {
        if (next_ >= params_.size()) return false;
        key = params_[next_].key;
        type = params_[next_].type;
        ++next_;
        return true;
    }
    int16_t getBoolean(bool& value) override {
        value = params_[next_ - 1].value != 0;
        // The value is filled in even when the call reports failure.
        return int16_t(next_ - 1) == failAt_ ? int16_t(-1700) : int16_t(0);
    }
    int16_t getEnum(uint32_t& value) override {
        value = params_[next_ - 1].value;
        return int16_t(next_ - 1) == failAt_ ? int16_t(-1700) : int16_t(0);
    }
    // Any getter works on any entry whatever its type: the stored value is just reinterpreted.
    int16_t getInteger(int32_t& value) override {
        value = int32_t(params_[next_ - 1].value);
        return int16_t(next_ - 1) == failAt_ ? int16_t(-1700) : int16_t(0);
    }

private:
    std::vector<Param> params_;
    size_t next_ = 0;
    int16_t failAt_;
};

// Stores every put as a `Param`, with booleans typed `kBoolean` and integers typed "long".
// Comparisons with expected lists therefore check the types as well. Every put reports success.
class ParamRecorder : public ScriptWriter {
public:
    int16_t putBoolean(uint32_t key, bool value) override {
        params.push_back({key, kBoolean, value});
        return 0;
    }
    int16_t putEnum(uint32_t key, uint32_t type, uint32_t value) override {
        params.push_back({key, type, value});
        return 0;
    }
    int16_t putInteger(uint32_t key, int32_t value) override {
        params.push_back({key, FourCC("long"), uint32_t(value)});
        return 0;
    }
    std::vector<Param> params;
};

// Lets `EXPECT_EQ` compare whole vectors of parameters.
bool operator==(const Param& a, const Param& b) {
    return a.key == b.key && a.type == b.type && a.value == b.value;
}

// A page whose controls are values in a map, hit by a script of clicks; each click may first
// check the page as it stands.
class FakePage : public OptionPage {
public:
    // Controls start off and enabled. `std::map::operator[]` creates one on first use, so asking
    // about an untouched id gives off and enabled.
    struct Control {
        bool on = false;
        bool enabled = true;
    };
    struct Click {
        int16_t page;
        int32_t hit;
        std::function<void(FakePage&)> check = nullptr;
    };

    // The script is held by reference and shared with every page `ScriptedPages` opens. Clicks are
    // therefore consumed in one order across both pages.
    FakePage(int16_t id, std::deque<Click>& script) : id_(id), script_(script) {}
    void setValue(int32_t id, bool on) override { controls[id].on = on; }
    bool isOn(int32_t id) override { return controls[id].on; }
    void setEnabled(int32_t id, bool enabled) override { controls[id].enabled = enabled; }
    // Each call takes the next click, expects it to be for this page, and runs its check on the
    // page as it stands before returning the hit.
    int32_t run() override {
        // An exhausted script is a test failure. The value returned only lets the step end.
        if (script_.empty()) {
            ADD_FAILURE() << "the script ended on page " << id_;
            return 2;
        }
        Click click = script_.front();
        script_.pop_front();
        EXPECT_EQ(click.page, id_);
        if (click.check) click.check(*this);
        return click.hit;
    }
    bool enabled(int32_t id) { return controls[id].enabled; }

    std::map<int32_t, Control> controls;

private:
    int16_t id_;
    std::deque<FakePage::Click>& script_;
};

class ScriptedPages : public OptionPages {
public:
    explicit ScriptedPages(std::deque<FakePage::Click> script) : script(std::move(script)) {}
    // Counts how many pages were opened, so tests can prove a silent run opened none.
    std::unique_ptr<OptionPage> open(int16_t id) override {
        ++opened;
        return std::make_unique<FakePage>(id, script);
    }
    std::deque<FakePage::Click> script;
    int opened = 0;
};

// An 8 by 8 image. The first `paletteEntries` red entries get distinct nonzero values, and the
// rest stay zero from value-initialisation.
plugin::ImageDescription Image(uint16_t mode, int16_t planes, int paletteEntries = 0) {
    plugin::ImageDescription image{};
    image.imageMode = mode;
    image.planeCount = planes;
    image.rows = image.columns = 8;
    for (int i = 0; i < paletteEntries; ++i) image.lutRed[i] = uint8_t(10 + i);
    return image;
}

class BmpOptions : public testing::Test {
protected:
    void SetUp() override { ResetOptionPageMemory(); }
    // Value-initialised, so each test starts from zeroed globals and an empty record.
    BmpGlobals g{};
    BmpDocumentRecord record{};
};

int16_t RunStep(BmpGlobals& g, BmpDocumentRecord& record, const plugin::ImageDescription& image, int16_t playMode,
                const std::vector<Param>& params, ScriptedPages& pages, int16_t failAt = -1) {
    // With no parameters the reader reports that none were recorded. Otherwise the list is read
    // through `ReadOptionParams`, with its error passed back through `error`.
    return RunOptionsStep(
        g, record, image, playMode,
        [&](int16_t& error) {
            if (params.empty()) return false;
            ParamList list(params, failAt);
            return ReadOptionParams(g, record, playMode, list, error);
        },
        pages);
}

// Silent play with recorded parameters opens no page. x565 becomes 16 bits with bit fields: red in
// the top 5 bits (0xF800), green in 6 (0x07E0), blue in 5 (0x001F).
TEST_F(BmpOptions, RecordedParametersAreTakenWithoutADialog) {
    ScriptedPages pages({});
    const std::vector<Param> params = {{kKeyPlatform, kKeyPlatform, kPlatformWindows},
                                       {kKeyDepth, kKeyDepth, FourCC("x565")}};
    ASSERT_EQ(RunStep(g, record, Image(kModeRGB, 3), kPlayModeSilent, params, pages), 0);
    EXPECT_EQ(pages.opened, 0);
    EXPECT_EQ(record.bitCount, 16);
    EXPECT_EQ(record.compression, kCompressBitFields);
    EXPECT_EQ(record.redMask, 0xF800u);
    EXPECT_EQ(record.greenMask, 0x07E0u);
    EXPECT_EQ(record.blueMask, 0x001Fu);
}

// The same record runs twice. The second run has no flip entry and must clear the `topDown` the
// first run set, leaving `topDown` at 0 in both the record and the globals.
TEST_F(BmpOptions, ParametersWithoutFlipStoreBottomUpRows) {
    ScriptedPages pages({});
    const std::vector<Param> flipped = {{kKeyDepth, kKeyDepth, FourCC("BD24")}, {kKeyFlip, kBoolean, 1}};
    ASSERT_EQ(RunStep(g, record, Image(kModeRGB, 3), kPlayModeSilent, flipped, pages), 0);
    EXPECT_EQ(record.topDown, 1);
    const std::vector<Param> plain = {{kKeyDepth, kKeyDepth, FourCC("BD24")}};
    ASSERT_EQ(RunStep(g, record, Image(kModeRGB, 3), kPlayModeSilent, plain, pages), 0);
    EXPECT_EQ(record.topDown, 0);
    EXPECT_EQ(g.topDownRows, 0);
}

// Silent play with nothing recorded is refused. With `failAt` 0 the first getter fails, and its
// -1700 ends the step unchanged. No page opens in either case.
TEST_F(BmpOptions, StepFailures) {
    ScriptedPages pages({});
    EXPECT_EQ(RunStep(g, record, Image(kModeRGB, 3), kPlayModeSilent, {}, pages), errFormatUnsupported);
    const std::vector<Param> params = {{kKeyDepth, kKeyDepth, FourCC("BD24")}};
    EXPECT_EQ(RunStep(g, record, Image(kModeRGB, 3), kPlayModeSilent, params, pages, 0), -1700);
    EXPECT_EQ(pages.opened, 0);
}

// Writes parameters from the chosen layout and the stored record. OS/2 records no compression
// flag, a flip is recorded only when rows are top-down, bit fields record compression as false,
// and an unknown layout is recorded as 32 bits.
TEST_F(BmpOptions, RecordedParametersFollowTheStoredOptions) {
    struct Case {
        const char* name;
        uint32_t layout;
        bool os2;
        uint32_t compression;
        bool topDown;
        std::vector<Param> params;
    };
    const Case cases[] = {
        {"8 bits compressed",
         kLayout8,
         false,
         kCompressRle8,
         false,
         {{kKeyPlatform, kKeyPlatform, kPlatformWindows},
          {kKeyDepth, kKeyDepth, FourCC("BD8 ")},
          {kKeyCompress, kBoolean, 1}}},
        {"OS/2 records no compression",
         kLayout24,
         true,
         0,
         false,
         {{kKeyPlatform, kKeyPlatform, kPlatformOs2}, {kKeyDepth, kKeyDepth, FourCC("BD24")}}},
        {"top-down 4444",
         kLayout4444,
         false,
         kCompressBitFields,
         true,
         {{kKeyPlatform, kKeyPlatform, kPlatformWindows},
          {kKeyDepth, kKeyDepth, FourCC("4444")},
          {kKeyCompress, kBoolean, 0},
          {kKeyFlip, kBoolean, 1}}},
        {"unknown layout is 32 bits",
         999,
         false,
         0,
         false,
         {{kKeyPlatform, kKeyPlatform, kPlatformWindows},
          {kKeyDepth, kKeyDepth, FourCC("BD32")},
          {kKeyCompress, kBoolean, 0}}},
    };
    // Fresh globals and a fresh record per case, so only the fields each case sets affect what is
    // written.
    for (const Case& c : cases) {
        BmpGlobals globals{};
        globals.layoutChoice = c.layout;
        BmpDocumentRecord r{};
        r.isOS2 = c.os2;
        r.compression = c.compression;
        r.topDown = c.topDown;
        ParamRecorder out;
        int16_t error = 0;
        EXPECT_TRUE(WriteOptionParams(globals, r, out, error)) << c.name;
        EXPECT_EQ(out.params, c.params) << c.name;
    }
}

// The record starts top-down. Choosing OS/2 must switch 32 bits to 24, disable the Windows-only
// controls and clear the row order. Going back to Windows must turn the row order back on and
// re-enable 32 bits and the advanced page, while 24 bits stays chosen.
TEST_F(BmpOptions, ChoosingOs2At32BitsFallsBackTo24AndWindowsRestoresTheRowOrder) {
    record.topDown = 1;
    ScriptedPages pages({
        {kBasicPageId, item::kOs2,
         [](FakePage& p) {
             EXPECT_TRUE(p.isOn(item::kDepth32));  // four planes, Windows: 32 bits
             EXPECT_TRUE(p.isOn(item::kTopDown));
         }},
        {kBasicPageId, item::kWindows,
         [](FakePage& p) {
             EXPECT_TRUE(p.isOn(item::kDepth24));
             EXPECT_FALSE(p.isOn(item::kDepth32));
             for (int32_t id : {item::kDepth16, item::kDepth32, item::kCompress, item::kAdvanced, item::kTopDown}) {
                 EXPECT_FALSE(p.enabled(id)) << id;
             }
             EXPECT_FALSE(p.isOn(item::kTopDown));
         }},
        {kBasicPageId, item::kOk,
         [](FakePage& p) {
             EXPECT_TRUE(p.isOn(item::kTopDown));
             EXPECT_TRUE(p.enabled(item::kDepth32));
             EXPECT_TRUE(p.enabled(item::kAdvanced));
         }},
    });
    ASSERT_EQ(RunStep(g, record, Image(kModeRGB, 4), kPlayModeDialog, {}, pages), 0);
    EXPECT_EQ(record.bitCount, 24);
    EXPECT_EQ(record.isOS2, 0);
    EXPECT_EQ(record.topDown, 1);
}

// The record asks for 4 bits, but 20 palette entries do not fit. The page offers 8 bits with 4
// disabled and advanced unavailable. The compress click then gives RLE8.
TEST_F(BmpOptions, IndexedImageWithMoreThan16ColoursCannotTake4Bits) {
    ScriptedPages pages({
        {kBasicPageId, item::kCompress,
         [](FakePage& p) {
             EXPECT_FALSE(p.enabled(item::kDepth4));
             EXPECT_TRUE(p.isOn(item::kDepth8));
             EXPECT_TRUE(p.enabled(item::kCompress));
             EXPECT_FALSE(p.enabled(item::kAdvanced));
         }},
        {kBasicPageId, item::kOk},
    });
    record.bitCount = 4;
    ASSERT_EQ(RunStep(g, record, Image(kModeIndexed, 1, 20), kPlayModeDialog, {}, pages), 0);
    EXPECT_EQ(record.bitCount, 8);
    EXPECT_EQ(record.compression, kCompressRle8);
}

// With three planes the advanced page starts on 555 and disables every alpha layout. After its
// click and OK the layout is x565 with bit fields and the 565 green mask.
TEST_F(BmpOptions, AdvancedPageOffersNoAlphaLayoutsForThreePlanes) {
    ScriptedPages pages({
        {kBasicPageId, item::kAdvanced},
        {kAdvancedPageId, 202,
         [](FakePage& p) {
             EXPECT_TRUE(p.isOn(item::kRadio555));
             for (int32_t id : {item::kRadio1555, item::kRadio4444, item::kRadioA888})
                 EXPECT_FALSE(p.enabled(id)) << id;
         }},
        {kAdvancedPageId, item::kOk},
    });
    ASSERT_EQ(RunStep(g, record, Image(kModeRGB, 3), kPlayModeDialog, {}, pages), 0);
    EXPECT_EQ(g.layoutChoice, kLayoutX565);
    EXPECT_EQ(record.compression, kCompressBitFields);
    EXPECT_EQ(record.greenMask, 0x07E0u);
}

TEST_F(BmpOptions, CancelLeavesTheRecordAsItWas) {
    // One script cancels on the basic page after a depth click. The other changes row order, opens
    // the advanced page and cancels there. Both must leave the record as it was.
    for (std::deque<FakePage::Click> script : {
             std::deque<FakePage::Click>{{kBasicPageId, item::kDepth8}, {kBasicPageId, item::kCancel}},
             std::deque<FakePage::Click>{
                 {kBasicPageId, item::kTopDown}, {kBasicPageId, item::kAdvanced}, {kAdvancedPageId, item::kCancel}},
         }) {
        BmpDocumentRecord before{};
        before.bitCount = 4;
        before.compression = kCompressRle4;
        before.width = 8;
        record = before;
        ScriptedPages pages(script);
        EXPECT_EQ(RunStep(g, record, Image(kModeIndexed, 1, 8), kPlayModeDialog, {}, pages), userCanceledErr);
        // The record is compared as raw memory, so a change to any field counts.
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
    }
}

}  // namespace
}  // namespace bmp::test
