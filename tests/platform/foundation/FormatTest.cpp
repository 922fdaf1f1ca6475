/*
 * Checks that Format expands printf-style conversions and %@ from its arguments in order, and that
 * a mismatched, unknown or missing conversion is written out rather than read from a wrong
 * argument.
 */
#include "platform/foundation/Format.h"

#include <gtest/gtest.h>

namespace {

using platform::Format;

// %@ accepts std::string, C strings and optionals; a null pointer or empty optional prints
// "(null)", %-6@ pads to six and %.2@ keeps two characters.
TEST(Format, ConversionsTakeTheirArguments) {
    const std::optional<std::string> none;
    const std::optional<std::string> some = "x";
    struct Case {
        std::string got;
        std::string want;
    } cases[] = {
        {Format("%@ and %@", std::string("a"), "b"), "a and b"},
        {Format("%@|%@|%s", none, some, static_cast<const char*>(nullptr)), "(null)|x|(null)"},
        {Format("%d %i %u", -3, 7, 42u), "-3 7 42"},
        {Format("%ld %lld %lu", 1L, -2LL, 3UL), "1 -2 3"},
        {Format("%5d|%-4d|%05d", 42, 7, 9), "   42|7   |00009"},
        {Format("%x %X %o", 255, 255, 8), "ff FF 10"},
        {Format("%.2f %c", 3.14159, 'A'), "3.14 A"},
        {Format("%*d", 4, 7), "   7"},
        {Format("100%% done"), "100% done"},
        {Format("%-6@|%.2@", "ab", "xyz"), "ab    |xy"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// A value is printed by its own type whatever the conversion says, a conversion without an
// argument stays verbatim, and a negative * width gives no padding.
TEST(Format, MismatchesAndMissingArgumentsNeverMisread) {
    EXPECT_EQ(Format("%@", 12), "12");
    EXPECT_EQ(Format("%d", "text"), "text");
    EXPECT_EQ(Format("%d and %@", 1), "1 and %@");
    EXPECT_EQ(Format("%@ %q", "a", "b"), "a %q");
    EXPECT_EQ(Format("trailing %"), "trailing %");
    EXPECT_EQ(Format("%*d", -5, 3), "3");
}

}  // namespace
