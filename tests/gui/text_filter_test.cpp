// The display filter and the last-line rule, as tables of byte strings.
#include <gtest/gtest.h>

#include <string>

#include "gui/layout.h"

namespace {

// Rows are filled by position, so the member order matters; both tests below share the type, and
// the label appears only when a comparison fails.
struct FilterCase {
    const char *what;
    // A string built from a bare literal stops at its first NUL, so the row with \0 passes its
    // length, 5, to keep the z.
    std::string in;
    std::string out;
};

TEST(SanitizeText, KeepsPrintableAsciiTabAndNewlineAndMarksTheRest)
{
    // "a\x1b" "b" is split because a hex escape takes every hex digit after it and would swallow
    // the b. In "\x1b[12;34Hx" the digits and semicolon are skipped, H ends the sequence and x
    // remains.
    const FilterCase cases[] = {
        {"plain text", "PID  sshd\n", "PID  sshd\n"},
        {"tab and newline kept", "a\tb\nc", "a\tb\nc"},
        {"colour sequence dropped", "\x1b[1;31mred\x1b[0m!", "red!"},
        {"sequence ends at the first letter", "\x1b[12;34Hx", "x"},
        {"sequence without a letter runs to the end", "ok\x1b[1;31", "ok"},
        {"newline inside a sequence is dropped too", "a\x1b[\n1mb", "ab"},
        {"ESC without [ is one mark", "a\x1b" "b", "a?b"},
        {"lone ESC at the end", "a\x1b", "a?"},
        {"carriage return", "line\r\n", "line?\n"},
        {"other controls and DEL", std::string("\x01\x07\x7f\0z", 5), "????z"},
        {"two-byte UTF-8 is two marks", "caf\xc3\xa9", "caf??"},
        {"high bytes", "\xff\x80", "??"},
        {"a letter beyond ASCII does not end a sequence", "\x1b[1\xc3\xa9m|", "|"},
        {"empty", "", ""},
    };
    for (const FilterCase &c : cases)
        EXPECT_EQ(sanitize_text(c.in), c.out) << c.what;
}

TEST(LastLine, TakesTheLastNonEmptyLineFilteredAndCut)
{
    // 150 bytes is past the 110-byte cut; the row of 110 y's pins the boundary itself.
    const std::string long_line(150, 'x');
    const FilterCase cases[] = {
        {"last of several", "a\nb\nlast one\n", "last one"},
        {"trailing empty lines skipped", "first\nsecond\n\n\n", "second"},
        {"no newline at all", "only", "only"},
        {"only newlines", "\n\n\n", ""},
        {"empty", "", ""},
        {"filtered before the search", "x\n\x1b[32mgreen\r\n", "green?"},
        {"cut to 110 bytes", "head\n" + long_line + "\n", std::string(110, 'x')},
        {"exactly 110 stays", std::string(110, 'y'), std::string(110, 'y')},
        {"leading blank line kept as content", " \n", " "},
    };
    for (const FilterCase &c : cases)
        EXPECT_EQ(last_line(c.in), c.out) << c.what;
}

} // namespace
