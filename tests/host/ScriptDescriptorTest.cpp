/*
 * Tests the two forms of a script descriptor. ParseParam turns KEY=value into an entry whose kind
 * follows the value: true or false makes a boolean, a number makes an integer, and other text
 * makes an enumeration code padded with spaces to four characters. FormatParam prints the entry
 * back without that padding. DescriptorToHandle and DescriptorFromHandle must round trip the
 * entries in order and drop a cut-off last entry.
 */
#include <gtest/gtest.h>

#include "host/ScriptDescriptor.h"
#include "platform/carbon/MacMemory.h"

namespace {

using host::DescriptorEntry;
using host::ValueKind;

TEST(ScriptDescriptorTest, CommandLineParametersAndTheirPrintedForm) {
    // Codes shorter than four characters are padded with spaces (OS2 becomes OS2 followed by a
    // space), and an enumeration's type is its own key. 99999999999 is larger than SInt32 and
    // longer than four characters, so it is refused.
    const struct {
        const char* text;
        DescriptorEntry entry;
        const char* printed;
    } cases[] = {
        {"Cmpr=true", {FourCC("Cmpr"), host::typeBoolean, ValueKind::Boolean, 1}, "Cmpr=true"},
        {"FlpV=false", {FourCC("FlpV"), host::typeBoolean, ValueKind::Boolean, 0}, "FlpV=false"},
        {"Levl=-12", {FourCC("Levl"), host::typeInteger, ValueKind::Integer, -12}, "Levl=-12"},
        {"BtDp=x565", {FourCC("BtDp"), FourCC("BtDp"), ValueKind::Enumeration, SInt32(FourCC("x565"))}, "BtDp=x565"},
        {"Pltf=OS2", {FourCC("Pltf"), FourCC("Pltf"), ValueKind::Enumeration, SInt32(FourCC("OS2 "))}, "Pltf=OS2"},
        {"Big=99999999999", {FourCC("Big "), FourCC("Big "), ValueKind::Enumeration, 0}, nullptr},
    };
    for (const auto& c : cases) {
        std::string error;
        auto entry = host::ParseParam(c.text, &error);
        if (!c.printed) {
            EXPECT_FALSE(entry) << c.text;
            continue;
        }
        ASSERT_TRUE(entry) << error;
        EXPECT_EQ(*entry, c.entry) << c.text;
        EXPECT_EQ(host::FormatParam(*entry), c.printed);
    }
    // These are refused: no equals sign, an empty key, a key longer than four characters, and a
    // value longer than four characters.
    for (const char* bad : {"Cmpr", "=x", "TooLong=1", "Pltf=Windows"}) {
        std::string error;
        EXPECT_FALSE(host::ParseParam(bad, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(ScriptDescriptorTest, HandleKeepsOrderAndValues) {
    host::Descriptor descriptor = {{FourCC("Pltf"), FourCC("Pltf"), ValueKind::Enumeration, SInt32(FourCC("Win "))},
                                   {FourCC("Cmpr"), host::typeBoolean, ValueKind::Boolean, 1},
                                   {FourCC("Levl"), host::typeInteger, ValueKind::Integer, -5}};
    Handle handle = host::DescriptorToHandle(descriptor);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(host::DescriptorFromHandle(handle), descriptor);
    // Shrinking the handle to 40 bytes cuts into the third entry, so only the first two come back.
    SetHandleSize(handle, 40);  // a torn last entry is dropped
    EXPECT_EQ(host::DescriptorFromHandle(handle), host::Descriptor(descriptor.begin(), descriptor.begin() + 2));
    DisposeHandle(handle);
}

}  // namespace
