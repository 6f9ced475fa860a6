// string_printf's cut, atoi_clamped's reading of counts, starts_with and the printable test.
#include <climits>
#include <gtest/gtest.h>

#include "base/text.h"

// Pins the edges of the small text helpers: where formatted text is cut, how counts are read and
// clamped, and which prefixes and bytes match. Most cases sit in tables with the expected result
// beside the input.
TEST(StringPrintf, FormatsAndCutsAt8191Characters)
{
    EXPECT_EQ(string_printf("%-6d|%+d|%s", 42, 0, "x"), "42    |+0|x");
    EXPECT_EQ(string_printf("%s", std::string(8191, 'a').c_str()).size(), 8191u);
    // The full text has 10002 characters. The cut keeps "<" and 8190 of the b's, so the closing
    // ">" is lost.
    std::string cut = string_printf("<%s>", std::string(10000, 'b').c_str());
    EXPECT_EQ(cut.size(), 8191u);
    EXPECT_EQ(cut[0], '<');
    EXPECT_EQ(cut.back(), 'b');
}

TEST(AtoiClamped, ReadsLikeAtoiAndClampsOutOfRange)
{
    const struct {
        const char *text;
        int value;
        bool overflowed;
    } cases[] = {
        {"5", 5, false},
        {"5x", 5, false},
        {"00012", 12, false},
        {" \t-4", -4, false},
        {"+7", 7, false},
        {"abc", 0, false},
        {"", 0, false},
        {"- 5", 0, false},
        {"x5", 0, false},
        {"2147483647", INT_MAX, false},
        {"-2147483648", INT_MIN, false},
        {"2147483648", INT_MAX, true},
        {"4294967496", INT_MAX, true}, // would wrap to 200
        {"-2147483649", INT_MIN, true},
        {"99999999999999999999999999", INT_MAX, true},
        {"-99999999999999999999999999", INT_MIN, true},
    };
    for (const auto &c : cases) {
        // Starting from the opposite value proves that the flag is written in both cases, not just
        // set on overflow.
        bool over = !c.overflowed;
        EXPECT_EQ(atoi_clamped(c.text, &over), c.value) << c.text;
        EXPECT_EQ(over, c.overflowed) << c.text;
    }
    // The overflow flag may be left out.
    EXPECT_EQ(atoi_clamped("12"), 12);
}

TEST(SmallTextHelpers, StartsWithAndPrintableAscii)
{
    const struct {
        const char *s, *prefix;
        bool want;
    } prefixes[] = {
        {"--theme=nord", "--theme=", true}, {"--theme", "--theme=", false},
        {"--", "--", true},                 {"-", "--", false},
        {"abc", "", true},                  {"", "", true},
    };
    for (const auto &c : prefixes)
        EXPECT_EQ(starts_with(c.s, c.prefix), c.want) << c.s << " / " << c.prefix;
    std::string printable;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int c = 0; c < 256; c++)
        if (is_printable_ascii(static_cast<unsigned char>(c)))
            printable += static_cast<char>(c);
    // 0x20 to 0x7E inclusive: 126 - 32 + 1 = 95.
    EXPECT_EQ(printable.size(), 95u);
    EXPECT_EQ(printable.front(), ' ');
    EXPECT_EQ(printable.back(), '~');
}
