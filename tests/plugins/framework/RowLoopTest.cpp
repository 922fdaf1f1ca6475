// The shared row loop and size check: rows in file order in either direction, the stop request
// asked before each row, progress after each row that went through, the first error kept; the
// chunk's rectangle; the size limit and the reason that names it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plugins/framework/HostParamBlock.h"
#include "plugins/framework/ImageLimits.h"
#include "plugins/framework/Refusal.h"
#include "plugins/framework/RowLoop.h"

namespace plugin {
namespace {

// A host that asks to stop at its `stopAt`-th check (counting from 0; -1: never) and records
// every call in order: "abort", "row <index>", "progress <done>/<total>".
class RecordingHost : public HostCalls {
public:
    explicit RecordingHost(int stopAt = -1) : stopAt_(stopAt) {}
    bool abortRequested() override {
        calls.push_back("abort");
        return checks_++ == stopAt_;
    }
    void reportProgress(int32_t done, int32_t total) override {
        calls.push_back("progress " + std::to_string(done) + "/" + std::to_string(total));
    }
    int16_t exchangeRows(ImageDescription&) override { return noErr; }
    std::vector<std::string> calls;

private:
    int stopAt_;
    int checks_ = 0;
};

TEST(RowLoop, WalksTheChunkInFileOrderAskingBeforeAndReportingAfterEachRow) {
    uint8_t rows[3][4] = {};
    const ChunkRows chunk{rows[0], 4, 3};
    struct Case {
        const char* name;
        RowOrder order;
        std::vector<uint8_t*> expected;  // the row given for index 0, 1, 2
    };
    const Case cases[] = {{"top first", RowOrder::kTopFirst, {rows[0], rows[1], rows[2]}},
                          {"bottom first", RowOrder::kBottomFirst, {rows[2], rows[1], rows[0]}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        int16_t result = noErr;
        int16_t done = 5;  // rows of earlier chunks
        std::vector<uint8_t*> given;
        EXPECT_TRUE(RunRows(host, result, chunk, c.order, done, 20, [&](uint8_t* row, int32_t index) {
            host.calls.push_back("row " + std::to_string(index));
            given.push_back(row);
        }));
        EXPECT_EQ(given, c.expected);
        EXPECT_EQ(done, 8);
        EXPECT_EQ(result, noErr);
        const std::vector<std::string> calls = {"abort",         "row 0", "progress 6/20", "abort",        "row 1",
                                                "progress 7/20", "abort", "row 2",         "progress 8/20"};
        EXPECT_EQ(host.calls, calls);
    }
}

TEST(RowLoop, StopsAtTheFirstErrorWithoutReportingTheRowItEnded) {
    uint8_t rows[3][2] = {};
    const ChunkRows chunk{rows[0], 2, 3};
    struct Case {
        const char* name;
        int stopAt;       // the abort check that asks to stop, -1 for none
        int failingRow;   // the row whose codec records an error, -1 for none
        int16_t earlier;  // an error already there before the chunk
        int16_t expected;
        int32_t expectedDone;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"stop before the second row", 1, -1, noErr, userCanceledErr, 1, {"abort", "row 0", "progress 1/3", "abort"}},
        {"codec fails on the second row", -1, 1, noErr, ioErr, 1, {"abort", "row 0", "progress 1/3", "abort", "row 1"}},
        {"an earlier error runs no row", 0, -1, eofErr, eofErr, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host(c.stopAt);
        int16_t result = c.earlier;
        int32_t done = 0;
        EXPECT_FALSE(RunRows(host, result, chunk, RowOrder::kTopFirst, done, 3, [&](uint8_t*, int32_t index) {
            host.calls.push_back("row " + std::to_string(index));
            if (index == c.failingRow) KeepFirstError(result, ioErr);
        }));
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(done, c.expectedDone);
        EXPECT_EQ(host.calls, c.calls);
    }
}

TEST(RowLoop, ChunkRectangleFillsTheImageFromTheEndTheFileStartsAt) {
    ImageDescription image{};
    image.rows = 10;
    image.columns = 7;
    const struct {
        RowOrder order;
        int32_t done, count;
        int32_t top, bottom;
    } cases[] = {{RowOrder::kTopFirst, 4, 3, 4, 7},
                 {RowOrder::kBottomFirst, 4, 3, 3, 6},
                 {RowOrder::kBottomFirst, 0, 10, 0, 10},
                 {RowOrder::kBottomFirst, 10, 0, 0, 0}};
    for (const auto& c : cases) {
        SetChunkRectangle(image, c.order, c.done, c.count);
        EXPECT_EQ(std::make_pair(image.transferTop, image.transferBottom), std::make_pair(c.top, c.bottom))
            << c.done << " done, " << c.count << " rows";
        EXPECT_EQ(std::make_pair(image.transferLeft, image.transferRight), std::make_pair(0, 7));
    }
}

TEST(ImageLimits, RefusesSizesOutsideOneToTheFormatsMaximumNamingTheLimit) {
    const struct {
        int64_t width, height;
        int32_t maxDimension;
        int16_t expected;
        const char* reason;
    } cases[] = {
        {1, 1, 30000, noErr, ""},
        {30000, 30000, 30000, noErr, ""},
        {0, 5, 30000, errFormatDamaged, "width outside 1 to 30000"},
        {-1, 5, 30000, errFormatDamaged, "width outside 1 to 30000"},
        {30001, 5, 30000, errFormatDamaged, "width outside 1 to 30000"},
        {5, 0, 32767, errFormatDamaged, "height outside 1 to 32767"},
        {5, 32768, 32767, errFormatDamaged, "height outside 1 to 32767"},
        {0, 0, 32767, errFormatDamaged, "width outside 1 to 32767"},
        {0x7FFFFFFF, 0x80000000LL, 0x7FFFFFFF, errFormatDamaged, "height outside 1 to 2147483647"},
    };
    for (const auto& c : cases) {
        ForgetRefusal();
        EXPECT_EQ(CheckImageSize(c.width, c.height, c.maxDimension), c.expected) << c.width << " x " << c.height;
        EXPECT_STREQ(LastRefusal(), c.reason) << c.width << " x " << c.height;
    }
}

}  // namespace
}  // namespace plugin
