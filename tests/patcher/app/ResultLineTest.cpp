// The one line a silent run ends with, read by roll-out programs as JSON.
#include "patcher/app/ResultLine.h"

#include <gtest/gtest.h>

#include "patcher/core/FailureReason.h"
#include "patcher/core/LoggerUtility.h"
#include "tests/support/StderrCapture.h"

namespace {

// OutcomeMeaning gives fixed text per outcome code, with wording that changes when check is true.
// An unlisted code such as 42 gives "unknown outcome".
TEST(ResultLine, ACheckSaysWhatTheUpdateWouldDo) {
    const struct {
        int outcome;
        bool check;
        const char* meaning;
    } cases[] = {
        {0, false, "updated"},
        {0, true, "would update"},
        {3, true, "already up to date; nothing to do"},
        {8, true, "would not update now: applications that must be quit are still running"},
        {9, true, "would not update: an entry would fail, or the package is refused; nothing was changed"},
        {42, false, "unknown outcome"},
    };
    for (const auto& c : cases) EXPECT_STREQ(OutcomeMeaning(c.outcome, c.check), c.meaning) << c.outcome;
}

TEST(ResultLine, ReasonIsQuotedOrNull) {
    RunResult result;
    result.outcome = 9;
    result.reason = "PATCH /Applications/A \"b\"\\c\n: checksum";
    result.log = "/root/x.log";
    EXPECT_EQ(ResultLine(result),
              "{\"outcome\":9,\"meaning\":\"not updated: the update failed or was cancelled and every change was "
              "undone\",\"check\":false,\"reason\":\"PATCH /Applications/A \\\"b\\\"\\\\c\\u000a: checksum\","
              "\"application\":null,\"from_version\":null,\"to_version\":null,\"duration_seconds\":0.000,"
              "\"log\":\"/root/x.log\"}");
    result.reason.reset();
    EXPECT_NE(ResultLine(result).find("\"reason\":null,"), std::string::npos);
}

// The first failure is the cause; what a step logged at level 0 is its reason, and only that.
TEST(FailureReason, FirstReasonAndTheStepsOwnMessages) {
    // The capture keeps the messages logged below out of the test output.
    testsupport::StderrCapture quiet;
    // The reason is held between calls, so it is cleared first to keep earlier tests from leaking
    // into this one.
    ClearFailureReason();
    EXPECT_FALSE(FailureReason());
    NSLevelledLog(0, "Mode of Execution: %@", "SILENT MODE");
    {
        // Collectors nest, and the outer one also sees what the inner step logged. Level 3 is not
        // collected. Text is trimmed and joined with "; ".
        const LevelZeroMessages outer;
        {
            const LevelZeroMessages step;
            NSLevelledLog(3, "details only the debug level keeps");
            NSLevelledLog(0, "  Checksum of %@ does not match\n", "/a/b");
            NSLevelledLog(0, "Skip this operation");
            NoteFailureReason("PATCH /a/b: " + step.text());
        }
        EXPECT_EQ(outer.text(), "Checksum of /a/b does not match; Skip this operation");
        // Ignored, because a reason is already noted: the first one stands.
        NoteFailureReason("rolled back");
    }
    EXPECT_EQ(FailureReason(), "PATCH /a/b: Checksum of /a/b does not match; Skip this operation");
    ClearFailureReason();
    // An empty reason leaves none noted.
    NoteFailureReason("");
    EXPECT_FALSE(FailureReason());
}

}  // namespace
