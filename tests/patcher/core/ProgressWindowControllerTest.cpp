/*
 * Checks the state that the progress window controller exposes through view(). The cancel button
 * is shown once a range is set, and the status line is built from a key and the last path
 * component. The count goes away while undoing. Cancelling takes two steps: a confirmation sheet
 * must be answered before the update counts as cancelled.
 */
#include "patcher/core/ProgressWindowController.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressWindowController, StartsHiddenAndShowsTheButtonOnceTheRangeIsSet) {
    ProgressWindowController window;
    // A fresh controller hides the cancel button and shows the bare status key.
    EXPECT_TRUE(window.view().cancelButtonHidden);
    EXPECT_EQ(window.view().displayText, "Processing");
    // Setting the range fixes the minimum at 0 and the maximum at the file count, and shows the
    // button.
    window.setProperties(12);
    EXPECT_FALSE(window.view().cancelButtonHidden);
    EXPECT_EQ(window.view().maxValue, 12.0);
    EXPECT_EQ(window.view().minValue, 0.0);
}

TEST(ProgressWindowController, StatusShowsTheLastComponentOfTheWorkingFile) {
    const struct {
        const char* path;
        const char* shown;
    } cases[] = {
        {"/Applications/A.app/Contents/Info.plist", "ProcessingInfo.plist"},
        {"/Library/Fonts/", "ProcessingFonts"},
        {"/Library/Fonts", "ProcessingFonts"},
    };
    ProgressWindowController window;
    // The status joins the key and the file name with no separator, and a trailing slash is
    // ignored, so both folder paths show Fonts.
    for (const auto& c : cases) {
        window.setProgress(3, c.path);
        EXPECT_EQ(window.view().displayText, c.shown);
        EXPECT_EQ(window.view().value, 3.0);
    }
}

TEST(ProgressWindowController, CountsFilesForwardAndSaysWhenItUndoes) {
    ProgressWindowController window;
    window.setProperties(10);
    window.setProgress(3, "/a/b");
    const std::string counted = window.view().countText;
    EXPECT_FALSE(counted.empty());
    // Undoing hides the cancel button and switches the key; called without an argument, it also
    // leaves the count text empty on later progress.
    window.setUndoing();
    EXPECT_EQ(window.view().displayText, "Undoing");  // the key: no strings file here
    EXPECT_TRUE(window.view().cancelButtonHidden);
    window.setProgress(2, "/a/c");
    EXPECT_EQ(window.view().displayText, "Undoingc");
    EXPECT_EQ(window.view().countText, "");
}

TEST(ProgressWindowController, CancelWaitsForTheSheetAndOnlyItsAlternateAnswerCancels) {
    const struct {
        int answer;
        bool cancelled;
    } cases[] = {
        {ProgressWindowController::kDefaultButton, false},
        {ProgressWindowController::kAlternateButton, true},
    };
    for (const auto& c : cases) {
        ProgressWindowController window;
        // A click only opens the sheet; the update is not cancelled until the sheet is answered.
        window.cancelButtonClicked();
        EXPECT_TRUE(window.waitForCancelConfirmation());
        EXPECT_TRUE(window.view().sheetTitle.has_value());
        EXPECT_FALSE(window.userCancelUpdate());
        // Only kAlternateButton cancels the update; kDefaultButton leaves it running.
        window.cancelSheetClosed(c.answer);
        EXPECT_FALSE(window.waitForCancelConfirmation());
        EXPECT_EQ(window.userCancelUpdate(), c.cancelled);
        // A confirmed cancel is never taken back by a later answer.
        window.cancelButtonClicked();
        window.cancelSheetClosed(ProgressWindowController::kDefaultButton);
        EXPECT_EQ(window.userCancelUpdate(), c.cancelled);
    }
}

}  // namespace
