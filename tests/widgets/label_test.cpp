// Label display text and line layout with no font (8 pixels per byte).
#include <gtest/gtest.h>

#include "tests/widgets/style_mode.h"
#include "widgets/label.h"

namespace {

// Writes w.text directly instead of calling set_text, so the test of set_text starts from a label
// that has not been through it. The width includes the insets.
Label label_of(int width, const std::string &text, bool wrap)
{
    Label l;
    l.w.x1 = 20;
    l.w.x2 = 20 + width;
    l.w.y2 = 22;
    l.w.text = text;
    l.wrap = wrap;
    return l;
}

TEST(LabelDisplayText, MnemonicMarkers)
{
    // Markers are read from left to right: in "&&&x" the first two make one &, the third is a
    // marker and is dropped, leaving "&x". A lone & at the end vanishes too.
    const struct {
        const char *text;
        bool use_mnemonic;
        const char *shown;
    } cases[] = {
        {"Save &As", true, "Save As"},  {"A && B", true, "A & B"}, {"end&", true, "end"},
        {"&&&", true, "&"},             {"&&&x", true, "&x"},      {"&", true, ""},
        {"a&&&b", true, "a&b"},         {"", true, ""},            {"Save &As", false, "Save &As"},
        {"&x&y", true, "xy"},
    };
    for (const auto &c : cases) {
        Label l = label_of(100, c.text, false);
        l.use_mnemonic = c.use_mnemonic;
        EXPECT_EQ(l.display_text(), c.shown) << c.text;
    }
}

struct LayoutCase {
    const char *text;
    int width;
    bool wrap;
    Look look;
    std::vector<std::string> lines;
};

TEST(LabelLayout, WrapsAtSpacesWithinTheInsetWidth)
{
    // Flat: 4 pixels of inset, so a 100-wide label has 96 for text (12 bytes).
    // Rounded: 14 on each side, 72 left (9 bytes).
    const LayoutCase cases[] = {
        {"aaaa bbbb cccc", 100, true, Look::flat, {"aaaa bbbb", "cccc"}},
        {"aaaa bbbb cccc", 100, false, Look::flat, {"aaaa bbbb cccc"}},
        {"aaaaa bbbbbb", 100, true, Look::flat, {"aaaaa bbbbbb"}},   // exactly 96
        {"aaaaa bbbbbbb", 100, true, Look::flat, {"aaaaa", "bbbbbbb"}}, // 104
        {" aaaa", 100, true, Look::flat, {"aaaa"}},
        {"aa  bb", 100, true, Look::flat, {"aa  bb"}},
        {"aaaa ", 100, true, Look::flat, {"aaaa "}},
        {"", 100, true, Look::flat, {""}},
        {"", 100, false, Look::flat, {""}},
        {"abcdefghijklmnopq xy", 100, true, Look::flat, {"abcdefghijklmnopq", "xy"}},
        {"xy abcdefghijklmnopq", 100, true, Look::flat, {"xy", "abcdefghijklmnopq"}},
        {"a\nb c", 100, true, Look::flat, {"a\nb c"}},
        {"S&ave a&&b", 100, true, Look::flat, {"Save a&b"}},
        {"aaaa bbbb", 100, true, Look::rounded, {"aaaa bbbb"}},   // exactly 72
        {"aaaa bbbbb", 100, true, Look::rounded, {"aaaa", "bbbbb"}},
        {"aaaa bbbb cccc", 20, true, Look::flat, {"aaaa", "bbbb", "cccc"}},
        // After a break the empty words of a run of spaces are dropped.
        {"aaaaaaaaaaaa          b", 100, true, Look::flat, {"aaaaaaaaaaaa", "b"}},
    };
    for (const LayoutCase &c : cases) {
        // Set for each case, because the insets and so the wrapping width depend on the look.
        use_look(c.look);
        Label l = label_of(c.width, c.text, c.wrap);
        EXPECT_EQ(l.layout_lines(WidgetStyle()), c.lines)
            << '"' << c.text << "\" width " << c.width << ' ' << look_name(c.look);
    }
}

TEST(LabelSetText, ClearsTheSelection)
{
    Label l = label_of(100, "abc", false);
    // A real selection beforehand makes sure that the -1 values, which mean no selection, come
    // from set_text and not from the defaults.
    l.selection_start = 1;
    l.selection_end = 2;
    l.set_text("xyz");
    EXPECT_EQ(l.w.text, "xyz");
    EXPECT_EQ(l.selection_start, -1);
    EXPECT_EQ(l.selection_end, -1);
}

} // namespace
