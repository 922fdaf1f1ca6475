#include "platform/foundation/Log.h"

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "StderrCapture.h"

namespace {

TEST(Log, OneLineWithThePlatformPrefix) {
    testsupport::StderrCapture capture;
    platform::Log("hello %d world");
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [^ \[]+\[\d+:[0-9a-f]+\] hello %d world\n)");
    EXPECT_TRUE(std::regex_match(capture.text(), line)) << capture.text();
}

TEST(Log, LinesFromTwoThreadsStayWhole) {
    testsupport::StderrCapture capture;
    const std::string a(3000, 'a');
    const std::string b(3000, 'b');
    auto writer = [](const std::string& text) {
        for (int i = 0; i < 200; ++i) platform::Log(text);
    };
    std::thread first(writer, a);
    std::thread second(writer, b);
    first.join();
    second.join();
    const std::vector<std::string> messages = capture.messages();
    ASSERT_EQ(messages.size(), 400u);
    for (const std::string& m : messages) EXPECT_TRUE(m == a || m == b);
}

}  // namespace
