/*
 * Checks that PropertyList::parse reads XML and binary property lists and that stringForKey gives
 * top-level scalar values as text: integers as digits, true as "1", reals as written, and none for
 * arrays, missing keys or a root that is not a dictionary. Damaged, truncated or foreign input and
 * a missing file give no list.
 */
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

namespace {

using platform::PropertyList;

// Turns each pair of hex digits into one byte; an odd final digit is dropped.
std::string FromHex(std::string_view hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

// One value of each scalar kind plus an array, to show which kinds come back as text.
const std::string kXmlPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>CFBundleVersion</key><string>4.1.2</string>
  <key>Count</key><integer>-5</integer>
  <key>Enabled</key><true/>
  <key>Ratio</key><real>1.5</real>
  <key>List</key><array><string>a</string></array>
</dict></plist>)";

// {"CFBundleVersion": "4.1.2", "Build": 7} in the binary format.
const std::string kBinaryPlist = FromHex(
    "62706c6973743030d201020304554275696c645f100f434642756e646c6556657273696f6e100755342e312e32080d13252700000000000001"
    "0100000000000000050000000000000000000000000000002d");

TEST(PropertyList, TopLevelValuesAsText) {
    const std::optional<PropertyList> xml = PropertyList::parse(kXmlPlist);
    ASSERT_TRUE(xml);
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"CFBundleVersion", "4.1.2"}, {"Count", "-5"},           {"Enabled", "1"}, {"Ratio", "1.5"},
        {"List", std::nullopt},       {"Missing", std::nullopt},
    };
    for (const auto& [key, expected] : cases) EXPECT_EQ(xml->stringForKey(key), expected) << key;

    const std::optional<PropertyList> binary = PropertyList::parse(kBinaryPlist);
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->stringForKey("CFBundleVersion"), "4.1.2");
    EXPECT_EQ(binary->stringForKey("Build"), "7");

    // {"v": "a\0b"}: a binary string may hold a zero byte; its text ends there.
    const std::optional<PropertyList> zero = PropertyList::parse(
        FromHex("62706c6973743030d10102517653610062080b0d000000000000010100000000000000030000000000000000000000000000"
                "0011"));
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->stringForKey("v"), "a");
}

TEST(PropertyList, DamagedOrForeignInputGivesNone) {
    // A 20-byte prefix of the binary list stands for truncation, and a key with no value and no
    // closing tags for broken XML.
    const std::vector<std::string> damaged = {"", "not a plist", kBinaryPlist.substr(0, 20),
                                              "<plist><dict><key>a</key>"};
    for (const std::string& data : damaged) EXPECT_FALSE(PropertyList::parse(data)) << data;
    EXPECT_FALSE(PropertyList::load("/nonexistent/Info.plist"));

    // A list whose root is an array still parses, but no key finds anything in it.
    const std::optional<PropertyList> array = PropertyList::parse("<plist><array><string>x</string></array></plist>");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->stringForKey("x"), std::nullopt);
}

}  // namespace
