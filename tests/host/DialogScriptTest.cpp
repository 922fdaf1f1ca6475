// Dialog scripts: every line is understood or refused with a message naming the line and what
// is wrong with it; numbers outside what the toolbox holds are refused, never wrapped or thrown.
#include <gtest/gtest.h>

#include <string>

#include "host/DialogScript.h"

namespace {

TEST(DialogScript, LinesAreTakenOrRefusedInWords) {
    const struct {
        const char* line;
        const char* refusal;  // null: taken
    } cases[] = {
        {"key return cmd", nullptr},
        {"click 110", nullptr},
        {"click -2147483648", nullptr},
        {"click-item 32767", nullptr},
        {"mousedown -32768 32767", nullptr},
        {"grow 400 300", nullptr},
        {"  # a comment", nullptr},
        {"mousedown 99999999999 1", "99999999999 is not a coordinate from -32768 to 32767"},
        {"mouseup 1 32768", "32768 is not a coordinate"},
        {"click --5", "--5 is not a control id"},
        {"click 2147483648", "2147483648 is not a control id"},
        {"click-item 0", "0 is not an item number from 1 to 32767"},
        {"grow 1 --2", "--2 is not a size from 1 to 32767"},
        {"grow 0 5", "0 is not a size"},
        {"grow 5", "grow needs two numbers"},
        {"click", "click needs 1 number"},
        {"click 1x", "1x is not a control id"},
        {"key", "key needs return, enter"},
        {"update now", "update takes nothing after it"},
        {"press 1", "unknown step press"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto steps = host::ParseDialogScript(std::string("key tab\n") + c.line + "\n", &error);
        EXPECT_EQ(steps.has_value(), c.refusal == nullptr) << c.line << ": " << error;
        if (!c.refusal) continue;
        EXPECT_NE(error.find(std::string("line 2: ") + c.refusal), std::string::npos) << error;
        EXPECT_NE(error.find(c.line), std::string::npos) << error;
    }
}

// Steps that need a dialog are lost when none is in front, as a click on an empty screen is.
TEST(DialogScript, StepsWithoutADialogInFrontAreLost) {
    std::string error;
    auto steps = host::ParseDialogScript("click 5\nclick-item 2\ngrow 10 10\nmousedown 3 4\n", &error);
    ASSERT_TRUE(steps) << error;
    host::DialogEventFeed feed(std::move(*steps));
    EventRecord event{};
    ASSERT_TRUE(feed.next(&event));
    EXPECT_EQ(event.what, mouseDown);
    EXPECT_EQ(event.where.h, 3);
    EXPECT_EQ(event.where.v, 4);
    EXPECT_FALSE(feed.next(&event));
}

}  // namespace
