/*
 * Checks platform::Log on stderr: one line per call with a timestamp, process name and [pid:hex
 * thread id] prefix, the message taken literally, lines from two threads never mixed, and a forked
 * child showing its own ids.
 */
#include "platform/foundation/Log.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "StderrCapture.h"

namespace {

// Lowercase hex without prefix, the form the thread id takes in the prefix; 255 gives "ff".
std::string Hex(pid_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(id));
    return text;
}

TEST(Log, OneLineWithThePlatformPrefix) {
    testsupport::StderrCapture capture;
    // The %d is expected in the output as written, so the message is not treated as a format.
    platform::Log("hello %d world");
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [^ \[]+\[\d+:[0-9a-f]+\] hello %d world\n)");
    EXPECT_TRUE(std::regex_match(capture.text(), line)) << capture.text();
}

TEST(Log, LinesFromTwoThreadsStayWhole) {
    testsupport::StderrCapture capture;
    // Long messages make a split write visible as a mixed line; each of the 400 captured messages
    // must equal one of the two strings whole.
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

TEST(Log, AForkedChildNamesItsOwnProcessAndThread) {
    testsupport::StderrCapture capture;
    platform::Log("parent");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::Log("child");
        _exit(0);
    }
    int status = 0;
    // Collecting the child first puts its line in the capture before the parent's second line and
    // before the text is read.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    platform::Log("parent again");
    const std::string parentIds = "[" + std::to_string(getpid()) + ":" + Hex(gettid()) + "] ";
    // The child's only thread has the child's number.
    const std::string childIds = "[" + std::to_string(child) + ":" + Hex(child) + "] ";
    const std::string text = capture.text();
    for (const auto& [message, ids] :
         {std::pair{"parent\n", parentIds}, std::pair{"child\n", childIds}, std::pair{"parent again\n", parentIds}}) {
        EXPECT_NE(text.find(ids + message), std::string::npos) << ids << message << " in\n" << text;
    }
}

}  // namespace
