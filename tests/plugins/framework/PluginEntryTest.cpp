/*
 * Loads the framework's test plug-in and drives its entry point through host::HostEngine with a 3
 * × 2 RGB document. The tests cover which symbols the library exports, how long the globals live,
 * when the dialog suite is acquired and released, how selectors outside the table are answered,
 * property queries, and recorded script parameters. Dialog input comes from scripts parsed by
 * host::ParseDialogScript. Results are read from the plug-in's TestGlobals and from the engine's
 * log and knobs.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/HostEngine.h"
#include "platform/carbon/Dialogs.h"
#include "platform/carbon/Events.h"
#include "platform/carbon/MacMemory.h"
#include "tests/plugins/framework/testplugin/TestGlobals.h"

namespace {

using host::Descriptor;
using host::DescriptorEntry;
using host::ValueKind;

// Each line becomes one script line. On a parse error the test fails, and an empty step list is
// returned so the caller can go on.
std::vector<host::ScriptStep> Script(const std::vector<const char*>& lines) {
    std::string text;
    for (const char* line : lines) text += std::string(line) + "\n";
    std::string error;
    auto steps = host::ParseDialogScript(text, &error);
    EXPECT_TRUE(steps) << error;
    return steps ? *steps : std::vector<host::ScriptStep>{};
}

// The test plug-in loaded fresh for each test, with a 3 × 2 RGB document.
class PluginEntryTest : public ::testing::Test {
protected:
    // The plug-in is loaded again for each test, so its globals start out null. Each sample is
    // p*100 + y*10 + x; for example, plane 2, row 1, column 2 holds 212.
    void SetUp() override {
        std::string error;
        plugin_ = host::Plugin::Load(TEST_PLUGIN_PATH, &error);
        ASSERT_TRUE(plugin_) << error;
        host::Image& image = document_.image;
        image.mode = kModeRGB;
        image.rows = 2;
        image.columns = 3;
        image.planeCount = 3;
        image.allocate();
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x) image.setSample(p, y, x, UInt32(p * 100 + y * 10 + x));
        folder_ = std::filesystem::temp_directory_path() / ("plugin-entry-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // globals() is a Handle, and its master pointer is cast to TestGlobals. This is only valid
    // after a call has created the globals.
    TestGlobals& Globals() { return *reinterpret_cast<TestGlobals*>(*plugin_->globals()); }
    // The parameter block is prepared again for the Options purpose before every selector, so no
    // state is carried over from a previous call.
    OSErr Call(SInt16 selector) {
        engine_.prepareBlock(host::Purpose::Options, *plugin_, document_);
        return engine_.call(*plugin_, document_, selector);
    }
    std::string Path(const std::string& name) const { return (folder_ / name).string(); }

    host::HostEngine engine_;
    std::unique_ptr<host::Plugin> plugin_;
    host::Document document_;
    std::filesystem::path folder_;
};

// RTLD_LOCAL keeps the lookups to this library. The entry point and the Fast* routines must be
// found; the internal tables and the C++ helper, looked up by its mangled name, must not.
TEST(PluginExportsTest, OnlyTheEntryPointsAreVisible) {
    void* library = dlopen(TEST_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : {"main", "FastOpen", "FastRead", "FastWrite", "FastSetPosition", "FastGetPosition",
                             "FastGetEOF", "FastFlush", "FastClose", "HSafeLock"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    for (const char* name : {"kPluginTraits", "kPluginResourceText", "_Z18AcquireDialogSuiteP14SuiteHostProcs"})
        EXPECT_EQ(dlsym(library, name), nullptr) << name;
    dlclose(library);
}

// Before any call the handle is null. The second call must reuse the same handle and not create a
// new one.
TEST_F(PluginEntryTest, GlobalsAreCreatedOnceAndKeptBetweenCalls) {
    EXPECT_EQ(plugin_->globals(), nullptr);
    ASSERT_EQ(Call(SEL_READ_SETUP), noErr);
    Handle globals = plugin_->globals();
    ASSERT_NE(globals, nullptr);
    ASSERT_EQ(Call(SEL_OPTIONS_SETUP), noErr);
    EXPECT_EQ(plugin_->globals(), globals);
    EXPECT_EQ(Globals().handled[SEL_READ_SETUP], 1);
    EXPECT_EQ(Globals().handled[SEL_OPTIONS_SETUP], 1);
}

// Of the selectors listed, only OPTIONS_BEGIN and WRITE_BEGIN acquire the suite, once each, and
// the about box acquires it once. Releases equal acquires after every call.
TEST_F(PluginEntryTest, SuiteIsHeldExactlyDuringTheDialogSelectors) {
    engine_.setScriptParams(Descriptor{{FourCC("Levl"), host::typeInteger, ValueKind::Integer, 1}}, kPlayModeSilent);
    const std::pair<SInt16, int> cases[] = {{SEL_READ_SETUP, 0}, {SEL_OPTIONS_SETUP, 0}, {SEL_OPTIONS_BEGIN, 1},
                                            {SEL_SIZE_BEGIN, 0}, {SEL_WRITE_SETUP, 0},   {SEL_WRITE_BEGIN, 1},
                                            {SEL_PROPERTY, 0},   {SEL_OPTIONS_MORE, 0}};
    for (auto [selector, acquires] : cases) {
        int before = engine_.log().suiteAcquires;
        Call(selector);
        EXPECT_EQ(engine_.log().suiteAcquires - before, acquires) << "selector " << selector;
        EXPECT_EQ(engine_.log().suiteReleases, engine_.log().suiteAcquires) << "selector " << selector;
    }
    int before = engine_.log().suiteAcquires;
    EXPECT_EQ(engine_.about(*plugin_), noErr);
    EXPECT_EQ(engine_.log().suiteAcquires - before, 1);
    EXPECT_EQ(engine_.log().suiteReleases, engine_.log().suiteAcquires);
}

// When the suite is refused, the dialog selectors fail before reaching the format handler (its
// count stays 0), while READ_ROWS still runs. Nothing was acquired, so nothing is released.
TEST_F(PluginEntryTest, RefusedSuiteStopsOnlyTheDialogSelectors) {
    engine_.knobs().refuseSuite = true;
    EXPECT_EQ(engine_.about(*plugin_), errDialogSuiteMissing);
    EXPECT_EQ(Call(SEL_OPTIONS_BEGIN), errDialogSuiteMissing);
    EXPECT_EQ(Globals().handled[SEL_OPTIONS_BEGIN], 0);
    EXPECT_EQ(Call(SEL_READ_ROWS), noErr);
    EXPECT_EQ(Globals().handled[SEL_READ_ROWS], 1);
    EXPECT_EQ(engine_.log().suiteReleases, 0);
}

// Selectors 20, -1 and 17 get errFormatUnsupported, while 7, 8 and 19 get noErr. None of the six
// reaches the handler, as every handled count for 0 to 19 stays 0.
TEST_F(PluginEntryTest, SelectorsOutsideTheTable) {
    const std::pair<SInt16, OSErr> cases[] = {{20, errFormatUnsupported},
                                              {-1, errFormatUnsupported},
                                              {17, errFormatUnsupported},
                                              {7, noErr},
                                              {8, noErr},
                                              {19, noErr}};
    for (auto [selector, expected] : cases) EXPECT_EQ(Call(selector), expected) << "selector " << selector;
    for (int selector = 0; selector < 20; ++selector)
        EXPECT_EQ(Globals().handled[selector], 0) << "selector " << selector;
}

// value starts at -1, so 0 shows a written answer for the keys other than "frot", not an untouched
// variable.
TEST_F(PluginEntryTest, PropertyQueryAnswersFourOnlyForFrot) {
    const std::pair<OSType, SInt32> cases[] = {{FourCC("frot"), 4}, {FourCC("frou"), 0}, {0, 0}};
    for (auto [key, expected] : cases) {
        SInt32 value = -1;
        EXPECT_EQ(engine_.property(*plugin_, document_, key, &value), noErr);
        EXPECT_EQ(value, expected);
    }
}

// Each script puts a plain key, a period without command and a mouse-down before the closer, none
// of which may close the box. The "key z" after the closer must still be pending, which proves the
// box consumed nothing past its closer.
TEST_F(PluginEntryTest, AboutBoxClosesOnTheDocumentedKeysOnly) {
    const std::vector<const char*> closers = {"key return", "key enter", "mouseup 5 5", "key escape", "key period cmd"};
    for (const char* closer : closers) {
        engine_.setDialogScript(Script({"key a", "key period", "mousedown 1 1", closer, "key z"}));
        EXPECT_EQ(engine_.about(*plugin_), noErr) << closer;
        EventRecord next{};
        ASSERT_TRUE(GetNextScriptedEvent(&next)) << closer;
        EXPECT_EQ(next.message & charCodeMask, UInt32('z')) << closer;
        EXPECT_EQ(carbon_testing::LiveDialogCount(), 0);
    }
}

// The count may grow by at most 0, which allows one new handle for the globals against the
// descriptor that was freed. The unknown key "Xtra" is ignored on reading and absent from what the
// write step records.
TEST_F(PluginEntryTest, RecordedParametersAreReadAndTheDescriptorDisposed) {
    Descriptor recorded = {{FourCC("Levl"), host::typeInteger, ValueKind::Integer, 7},
                           {FourCC("Xtra"), host::typeInteger, ValueKind::Integer, 1},
                           {FourCC("Flag"), host::typeBoolean, ValueKind::Boolean, 1},
                           {FourCC("Shap"), FourCC("Shap"), ValueKind::Enumeration, SInt32(FourCC("squa"))}};
    engine_.setScriptParams(recorded, kPlayModeSilent);
    int handles = carbon_testing::LiveHandleCount();
    ASSERT_EQ(engine_.options(*plugin_, document_), noErr);
    EXPECT_EQ(Globals().level, 7);
    EXPECT_EQ(Globals().flag, 1);
    EXPECT_EQ(Globals().shape, FourCC("squa"));
    EXPECT_FALSE(engine_.recordedParams());
    EXPECT_LT(carbon_testing::LiveHandleCount(), handles + 1);  // descriptor gone, globals new

    ASSERT_EQ(engine_.write(*plugin_, document_, Path("out.tst")), noErr);
    Descriptor expected = {recorded[0], recorded[2], recorded[3]};
    EXPECT_EQ(engine_.recordedParams(), expected);
}

// In all three cases, which are no descriptor, a failing descriptor open and a key with the wrong
// kind, the step fails with its own code. In the first two the reader is never called.
TEST_F(PluginEntryTest, ScriptParameterFailures) {
    engine_.setScriptParams(std::nullopt, kPlayModeSilent);
    EXPECT_EQ(engine_.options(*plugin_, document_), errFormatUnsupported);
    EXPECT_EQ(Globals().readerCalls, 0);

    engine_.setScriptParams(Descriptor{{FourCC("Levl"), host::typeInteger, ValueKind::Integer, 1}}, kPlayModeSilent);
    engine_.knobs().failDescriptorOpen = true;
    EXPECT_EQ(engine_.options(*plugin_, document_), memFullErr);
    EXPECT_EQ(Globals().readerCalls, 0);

    engine_.knobs().failDescriptorOpen = false;
    engine_.setScriptParams(Descriptor{{FourCC("Levl"), host::typeBoolean, ValueKind::Boolean, 1}}, kPlayModeSilent);
    EXPECT_EQ(engine_.options(*plugin_, document_), paramErr);  // the wrong kind for the key
}

// answers lists the Run results the dialog recorded, in order; result is what the options step
// returns.
struct DialogCase {
    std::vector<const char*> script;
    bool resetAllowed;
    std::vector<SInt32> answers;
    OSErr result;
};

// SEL_READ_SETUP runs first so the globals exist before resetAllowed is written. An empty script
// counts as cancelled. Where a -1 answer appears, the dialog kept running until a later event gave
// 1. Option-click on item 2 cancels, unless reset is allowed, in which case it answers 99.
TEST_F(PluginEntryTest, ToolkitAnswersAndValidation) {
    const DialogCase cases[] = {
        {{"key return"}, false, {1}, noErr},
        {{"key enter"}, false, {1}, noErr},
        {{"key escape"}, false, {2}, userCanceledErr},
        {{"key period cmd"}, false, {2}, userCanceledErr},
        {{}, false, {2}, userCanceledErr},  // the user walked away: cancelled
        {{"click 100", "key return", "click 100", "key return"}, false, {100, -1, 100, 1}, noErr},
        {{"click 101", "click-item 5", "click 1"}, false, {101, -1, 1}, noErr},
        {{"click 2 option"}, false, {2}, userCanceledErr},
        {{"click 2 option"}, true, {99}, noErr},
    };
    for (const DialogCase& c : cases) {
        ASSERT_EQ(Call(SEL_READ_SETUP), noErr);
        Globals().resetAllowed = c.resetAllowed;
        engine_.setScriptParams(std::nullopt, kPlayModeDialog);
        engine_.setDialogScript(Script(c.script));
        EXPECT_EQ(engine_.options(*plugin_, document_), c.result) << c.script.size();
        std::vector<SInt32> answers(Globals().answers, Globals().answers + Globals().answerCount);
        EXPECT_EQ(answers, c.answers) << (c.script.empty() ? "" : c.script[0]);
        EXPECT_EQ(carbon_testing::LiveDialogCount(), 0);
    }
}

// A return alone sends one check, and a tab adds one. A typed key adds none. Clicking 103 and then
// 102 adds two focus changes, for a total of 3 with the return.
TEST_F(PluginEntryTest, FocusChangesAndOkSendValidation) {
    const std::pair<std::vector<const char*>, SInt32> cases[] = {
        {{"key return"}, 1},
        {{"key tab", "key return"}, 2},
        {{"key x", "key return"}, 1},
        {{"click 103", "click 102", "key return"}, 3},
        {{"click 102", "click 102", "key return"}, 2},  // the second click leaves the focus where it was
    };
    for (const auto& [script, checks] : cases) {
        ASSERT_EQ(Call(SEL_READ_SETUP), noErr);
        Globals().checks = 0;
        engine_.setScriptParams(std::nullopt, kPlayModeDialog);
        engine_.setDialogScript(Script(script));
        ASSERT_EQ(engine_.options(*plugin_, document_), noErr);
        EXPECT_EQ(Globals().checks, checks) << script[0];
    }
}

// Growing is held between 100 × 100 and 600 × 1000: 50 × 50 becomes 100 × 100 and 700 × 1200
// becomes 600 × 1000. The grow itself yields a -1 answer before the return.
TEST_F(PluginEntryTest, GrowingTheWindowStaysWithinItsLimits) {
    const struct {
        const char* grow;
        SInt16 width, height;
    } cases[] = {{"grow 50 50", 100, 100}, {"grow 700 1200", 600, 1000}, {"grow 300 250", 300, 250}};
    for (const auto& c : cases) {
        ASSERT_EQ(Call(SEL_READ_SETUP), noErr);
        engine_.setScriptParams(std::nullopt, kPlayModeDialog);
        engine_.setDialogScript(Script({c.grow, "key return"}));
        ASSERT_EQ(engine_.options(*plugin_, document_), noErr);
        EXPECT_EQ(Globals().windowWidth, c.width) << c.grow;
        EXPECT_EQ(Globals().windowHeight, c.height) << c.grow;
        EXPECT_EQ(Globals().answers[0], -1) << c.grow;
    }
}

// The update and the activate event each produce one call of the host's event procedure, which
// makes 2.
TEST_F(PluginEntryTest, HostWindowEventsReachTheEventProcedure) {
    engine_.setScriptParams(std::nullopt, kPlayModeDialog);
    engine_.setDialogScript(Script({"update", "activate", "key return"}));
    ASSERT_EQ(engine_.options(*plugin_, document_), noErr);
    EXPECT_EQ(engine_.log().eventProcCalls, 2);
}

}  // namespace
