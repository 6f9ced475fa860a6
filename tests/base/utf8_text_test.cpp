// UTF-8 repair and JSON string literals: well-formed text passes, every kind
// of malformed byte becomes one U+FFFD, and JSON escapes what it must.
#include <gtest/gtest.h>

#include "base/utf8_text.h"

namespace {

const std::string R = "\xEF\xBF\xBD"; // U+FFFD

} // namespace

TEST(ValidUtf8, CopiesWellFormedTextAndReplacesEachBadByte)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"postgres", "postgres"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},                 // two-byte
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},                           // three-byte
        {"\xF0\x9F\x90\xA7", "\xF0\x9F\x90\xA7"},                   // four-byte
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},                   // U+10FFFF
        {"\xED\x9F\xBF", "\xED\x9F\xBF"},                           // U+D7FF
        {"\x80", R},                                                // lone continuation
        {"ab\xE2\x82", "ab" + R + R},                               // cut at the end
        {"\xE2\x82x", R + R + "x"},                                 // cut in the middle
        {"\xC0\xAF", R + R},                                        // overlong '/'
        {"\xE0\x80\xAF", R + R + R},                                // overlong, three bytes
        {"\xED\xA0\x80", R + R + R},                                // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},                        // above U+10FFFF
        {"\xF5\x80", R + R},
        {"\xFF\xFE", R + R},
    };
    for (const Case &c : cases)
        EXPECT_EQ(valid_utf8(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(JsonString, EscapesQuotesBackslashesAndControls)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", "\"\""},
        {"nginx", "\"nginx\""},
        {"a\"b\\c/", "\"a\\\"b\\\\c/\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
        {"\x1b[31mred", "\"\\u001b[31mred\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"x\xFF\"", "\"x" + R + "\\\"\""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(json_string(c.in), c.out) << testing::PrintToString(c.in);
}
