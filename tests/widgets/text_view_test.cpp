// TextView layout (paragraphs, word wrap) and input as event sequences
// against caret, top_line, text and on_change counts. No font: 8 pixels per
// byte, 16-pixel lines. The view is 96 x 76 flat (padding 6) or 112 x 92
// rounded (padding 14): 80 pixels for text, 4 visible lines either way.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/widgets/style_mode.h"
#include "widgets/text_view.h"

namespace {

// The look goes first because it is global state read through rounded_style(), and the box is
// sized to match it. Flat gives 96 - 2 * 6 - 4 = 80 pixels and rounded 112 - 2 * 14 - 4 = 80, so
// 10 bytes fit on a line, and 76 - 12 = 92 - 28 = 64 pixels hold 4 lines. Changing one of these
// sizes shifts nearly every expected offset below. A later call with another look also changes the
// style for views made earlier.
TextView view_of(Look look, const std::string &text)
{
    use_look(look);
    TextView v;
    v.w.x1 = 10;
    v.w.y1 = 10;
    v.w.x2 = 10 + (look == Look::flat ? 96 : 112);
    v.w.y2 = 10 + (look == Look::flat ? 76 : 92);
    v.set_text(text);
    return v;
}

// Turns the layout into plain pairs of start and length, which gtest can compare and print when a
// case fails.
std::vector<std::pair<int, int>> spans_of(const TextView &v)
{
    std::vector<std::pair<int, int>> out;
    for (const LineSpan &s : v.layout())
        out.push_back({s.start, s.length});
    return out;
}

using Spans = std::vector<std::pair<int, int>>;

// A span counts bytes and leaves the newline out, so after "a" at 0 the empty paragraph starts at
// 2. A final newline opens one more empty line: "ab\n" ends with {3, 0}. Wrapping breaks after a
// space and the space stays on the upper line, so "aaaa bbbb cccc" gives {0, 10} and {10, 4}. A
// word longer than 10 bytes is cut: 16 b's after "aaaa " become 10 and 6. Further spaces at a
// break are not swallowed but start the next line, as in {10, 3} for "aaaaaaaaa   b".
TEST(TextViewLayout, ParagraphsAndWrap)
{
    const struct {
        const char *text;
        Look look;
        int width; // 0: the 80-pixel view of this file
        bool wrap;
        Spans spans;
    } cases[] = {
        {"a\n\nb", Look::flat, 0, true, {{0, 1}, {2, 0}, {3, 1}}},
        {"ab\n", Look::flat, 0, true, {{0, 2}, {3, 0}}},
        {"", Look::flat, 0, true, {{0, 0}}},
        {"\n", Look::flat, 0, true, {{0, 0}, {1, 0}}},
        {"aaaa bbbb cccc", Look::flat, 0, true, {{0, 10}, {10, 4}}},
        {"aaaa bbbb cccc", Look::rounded, 0, true, {{0, 10}, {10, 4}}},
        {"aaaa bbbb cccc", Look::flat, 0, false, {{0, 14}}},
        {"abcdefghijklmno", Look::flat, 0, true, {{0, 10}, {10, 5}}},
        {"abcdefghij", Look::flat, 0, true, {{0, 10}}},
        {"aaaa bbbbbbbbbbbbbbbb", Look::flat, 0, true, {{0, 5}, {5, 10}, {15, 6}}},
        {"aaaaaaaaa   b", Look::flat, 0, true, {{0, 10}, {10, 3}}},
        {"abcdefghij   ", Look::flat, 0, true, {{0, 10}, {10, 3}}},
        {"a b c d e f g h i j k", Look::flat, 0, true, {{0, 10}, {10, 10}, {20, 1}}},
        {"aaaa bbbb cccc dddd\nxy", Look::flat, 0, true, {{0, 10}, {10, 9}, {20, 2}}},
        {"abcdefghijkl\n\nab", Look::flat, 0, true, {{0, 10}, {10, 2}, {13, 0}, {14, 2}}},
        // Too narrow to wrap: avail = width - 2 * padding - 4 must exceed 10.
        {"aaaa bbbb", Look::flat, 26, true, {{0, 9}}},
        {"abc", Look::flat, 27, true, {{0, 1}, {1, 1}, {2, 1}}},
        {"aaaa bbbb", Look::rounded, 42, true, {{0, 9}}},
        {"abc", Look::rounded, 43, true, {{0, 1}, {1, 1}, {2, 1}}},
    };
    for (const auto &c : cases) {
        TextView v = view_of(c.look, c.text);
        // The width and the wrap flag are changed after set_text, so these cases also need
        // layout() to work from the current fields. Flat width 26 leaves 26 - 12 - 4 = 10 pixels,
        // not more than 10, and the line stays whole; 27 leaves 11, which wraps at one 8-pixel
        // byte per line.
        if (c.width)
            v.w.x2 = v.w.x1 + c.width;
        v.wrap = c.wrap;
        EXPECT_EQ(spans_of(v), c.spans) << '"' << c.text << "\" " << look_name(c.look)
                                        << " width " << v.w.width();
    }
}

TEST(TextViewLayout, CaretLineAndLineOrigins)
{
    TextView v = view_of(Look::flat, "aaaa bbbb cccc");
    std::vector<LineSpan> lines = v.layout();
    const int caret_lines[][2] = {{0, 0}, {9, 0}, {10, 0}, {11, 1}, {14, 1}};
    for (const auto &c : caret_lines) {
        v.caret = c[0];
        EXPECT_EQ(v.caret_line(lines), c[1]) << "caret " << c[0];
    }

    // Alignment uses the full 84 pixels inside the padding, not the 80 that wrapping allows. Two
    // bytes are 16 pixels wide, so the space left is 68: all of it goes before a right-aligned
    // line and half, 34, before a centred one. Fourteen bytes are 112 pixels, wider than the box,
    // and start at the left edge, 10 + 6 = 16, instead of left of it. Align -1 behaves as left.
    const LineSpan two{0, 2}, wide{0, 14};
    const struct {
        int align;
        LineSpan line;
        int x;
    } origins[] = {{0, two, 16}, {1, two, 16 + 34}, {2, two, 16 + 68}, {1, wide, 16},
                   {-1, wide, 16}};
    for (const auto &c : origins) {
        v.align = c.align;
        EXPECT_EQ(v.line_x(WidgetStyle(), c.line), c.x) << "align " << c.align;
    }

    EXPECT_EQ(v.visible_line_count(), 4);
    // Ten pixels are less than the padding alone, yet the count stays at 1, so paging and
    // scrolling have at least one line to work with.
    v.w.y2 = v.w.y1 + 10;
    EXPECT_EQ(v.visible_line_count(), 1);
}

// Caret 7 and top_line 5 are set by hand to values that would lie outside the new four-byte text,
// which is why set_text has to reset them. on_change stays silent: it reports edits made through
// input, not text set by the program.
TEST(TextViewSetText, CutsAtMaxLengthAndResetsCaretAndView)
{
    TextView v = view_of(Look::flat, "0\n1\n2\n3\n4\n5\n6\n7\n8\n9");
    v.caret = 7;
    v.top_line = 5;
    int changes = 0;
    v.on_change = [&changes] { changes++; };
    v.max_length = 4;
    v.set_text("abcdef");
    EXPECT_EQ(v.w.text, "abcd");
    EXPECT_EQ(v.caret, 0);
    EXPECT_EQ(v.top_line, 0);
    EXPECT_EQ(changes, 0);
}

// The first three go through the view's event handlers and are judged by their return value. The
// last three act on the view directly and have no result to check.
enum class Op { press, key, shortcut, wheel, set_caret, disable };

// One event and what to expect of it. The fields are shared between the operations, so the helper
// functions below are the way to build a step: wheel keeps its line count in col, set_caret its
// byte index in col, and shortcut its modifier mask in row.
struct Step {
    Op op;
    int col = 0, row = 0;   // press: byte column and visible row aimed at
    // The defaults aim at the left edge of the byte and the middle of the 16-pixel line, so a
    // press puts the caret exactly before byte col.
    int dx = 0, dy = 8;     // pixels added to the aimed point
    unsigned long code = 0; // pointer button or keysym
    const char *text = "";
    bool taken = true;
    // Since -1 switches the check off, a step cannot expect -1 itself. The final caret and
    // top_line of a case are compared in any event.
    int caret = -1, top = -1; // checked after the step when not -1
};

// Uses button 1 and leaves caret and top unchecked; where a press landed shows in the step after
// it or in the final state of the case.
Step press(int col, int row, int dx = 0, int dy = 8, bool taken = true)
{
    return {Op::press, col, row, dx, dy, 1, "", taken};
}
// A refused key has to spell out caret and top as well, because taken comes last. That suits these
// cases, which mostly want to show that nothing moved.
Step key(KeySym k, int caret = -1, int top = -1, bool taken = true)
{
    return {Op::key, 0, 0, 0, 8, k, "", taken, caret, top};
}
// The keysym is XK_a whatever the text is, so what gets inserted must come from the text and not
// from the key.
Step type(const char *text, bool taken = true) { return {Op::key, 0, 0, 0, 8, XK_a, text, taken}; }
// A key with modifiers (ControlMask, ShiftMask) through handle_shortcut.
Step shortcut(KeySym k, unsigned state, int caret = -1, int top = -1, bool taken = true)
{
    Step s{Op::shortcut, 0, 0, 0, 8, k, "", taken, caret, top};
    // The mask travels in row, which a shortcut has no other use for; run_case and the selection
    // test cast it back to unsigned.
    s.row = static_cast<int>(state);
    return s;
}
// Scrolls the view alone, as the wheel does: `lines` down (negative: up).
Step wheel(int lines, int top = -1) { return {Op::wheel, lines, 0, 0, 8, 0, "", true, -1, top}; }
// Writes the caret field without scrolling. It reaches columns that a press cannot, such as byte
// 30 of an unwrapped line when the box shows about ten.
Step set_caret(int c) { return {Op::set_caret, c}; }
Step disable() { return {Op::disable}; }

// A start text, an adjustment of the view, the steps, and the state they must end in. The field
// changes is the total number of on_change calls over all steps. look comes last with a default,
// so flat cases can leave it out.
struct ViewCase {
    const char *what;
    std::string text;
    std::function<void(TextView &)> setup;
    std::vector<Step> steps;
    std::string final_text;
    int caret, top, changes;
    Look look = Look::flat;
};

void none(TextView &) {}
void read_only(TextView &v) { v.editable = false; }
void no_wrap(TextView &v) { v.wrap = false; }

const std::string ten_lines = "0\n1\n2\n3\n4\n5\n6\n7\n8\n9";

// Plays the steps on a fresh view in order; each step starts from the state the one before left.
// The checks are EXPECTs, so a wrong step does not stop the case, and one early mistake can show
// up as several failures.
void run_case(const ViewCase &c)
{
    TextView v = view_of(c.look, c.text);
    int pad = v.effective_padding();
    // Setup runs after set_text and before on_change is attached: it can override what set_text
    // resets, such as header_lines, and nothing it does is counted as a change.
    c.setup(v);
    int changes = 0;
    v.on_change = [&changes] { changes++; };
    for (size_t i = 0; i < c.steps.size(); i++) {
        const Step &s = c.steps[i];
        // Operations without a return value keep true, which matches the default of Step::taken.
        bool taken = true;
        switch (s.op) {
        case Op::press:
            // Taking the padding from the view lets the same column and row work in both looks. In
            // a flat view press(1, 0) aims at x = 10 + 6 + 8 = 24 and y = 10 + 6 + 8 = 24.
            taken = v.handle_press(v.w.x1 + pad + 8 * s.col + s.dx,
                                   v.w.y1 + pad + 16 * s.row + s.dy, s.code);
            break;
        case Op::key:
            taken = v.handle_key(s.code, s.text);
            break;
        case Op::shortcut:
            taken = v.handle_shortcut(s.code, static_cast<unsigned>(s.row));
            break;
        case Op::wheel:
            v.scroll_lines(s.col);
            break;
        case Op::set_caret:
            v.caret = s.col;
            break;
        case Op::disable:
            v.w.enabled = false;
            break;
        }
        EXPECT_EQ(taken, s.taken) << c.what << ", step " << i;
        if (s.caret >= 0) {
            EXPECT_EQ(v.caret, s.caret) << c.what << ", step " << i;
        }
        if (s.top >= 0) {
            EXPECT_EQ(v.top_line, s.top) << c.what << ", step " << i;
        }
    }
    EXPECT_EQ(v.w.text, c.final_text) << c.what;
    EXPECT_EQ(v.caret, c.caret) << c.what;
    EXPECT_EQ(v.top_line, c.top) << c.what;
    EXPECT_EQ(changes, c.changes) << c.what;
}

TEST(TextViewInput, MovementAndPaging)
{
    // The lines start at bytes 0, 36 and 42 and the text ends at 46. Down from byte 30 is
    // therefore cut to the end of "hello", 36 + 5 = 41, and then to the end of "tail", 46.
    const std::string long_first = std::string(35, 'x') + "\nhello\ntail";
    const ViewCase cases[] = {
        // The view 4, 6, 6, then 2, 0, 0; the caret a page of lines with it,
        // to the last and the first line where the view stops.
        {"Page_Down and Page_Up move the caret with the view", ten_lines, none,
         {press(0, 0), key(XK_Page_Down, 8, 4), key(XK_Page_Down, 16, 6),
          key(XK_Page_Down, 18, 6), key(XK_Page_Up, 10, 2), key(XK_Page_Up, 2, 0),
          key(XK_Page_Up, 0, 0)},
         ten_lines, 0, 0, 0},
        {"rounded paging", ten_lines, none,
         {press(0, 0), key(XK_Page_Down, 8, 4), key(XK_Page_Down, 16, 6)}, ten_lines, 16, 6, 0,
         Look::rounded},
        {"paging a text shorter than the view", "a\nb", none,
         {press(0, 0), key(XK_Page_Down, 2, 0), key(XK_Page_Up, 0, 0)}, "a\nb", 0, 0, 0},
        {"paging keeps the column where the line is long enough", "abc\nd\nef\ng\nhij\nk",
         none, {press(2, 0), key(XK_Page_Down, 13, 2), key(XK_Page_Up, 2, 0)},
         "abc\nd\nef\ng\nhij\nk", 2, 0, 0},
        {"after Page_Down an arrow key goes on from the paged caret", ten_lines, none,
         {press(0, 0), key(XK_Page_Down, 8, 4), key(XK_Down, 10, 4)}, ten_lines, 10, 4, 0},
        {"Down keeps the column, ends short lines, stops at the last", long_first, no_wrap,
         {press(0, 0), set_caret(30), key(XK_Down, 41), key(XK_Down, 46), key(XK_Down, 46, 0)},
         long_first, 46, 0, 0},
        {"Up walks back and stops at the first line", long_first, no_wrap,
         {press(0, 0), set_caret(46), key(XK_Up, 40), key(XK_Up, 4), key(XK_Up, 4, 0)},
         long_first, 4, 0, 0},
        {"Up and Down walk logical lines, not wrapped ones", "aaaa bbbb cccc dddd\nxy", none,
         {press(2, 1), key(XK_Down, 22), key(XK_Up, 2), key(XK_Down, 22)},
         "aaaa bbbb cccc dddd\nxy", 22, 0, 0},
        {"Home and End go to the logical line's ends", "aaaa bbbb cccc dddd\nxy", none,
         {press(2, 1, 0), key(XK_Home, 0), key(XK_End, 19), key(XK_Right, 20), key(XK_End, 22),
          key(XK_Home, 20), key(XK_Left, 19), key(XK_Left, 18)},
         "aaaa bbbb cccc dddd\nxy", 18, 0, 0},
        {"Left at 0 and Right at the end stay", "ab", none,
         {press(0, 0), key(XK_Left, 0), key(XK_End, 2), key(XK_Right, 2)}, "ab", 2, 0, 0},
        {"walking down scrolls the caret into view, walking up back", ten_lines, none,
         {press(0, 0), key(XK_Down, 2, 0), key(XK_Down), key(XK_Down, 6, 0), key(XK_Down, 8, 1),
          key(XK_Down, 10, 2), key(XK_End, 11, 2), key(XK_Home, 10, 2), key(XK_Up, 8, 2),
          key(XK_Up, 6, 2), key(XK_Up, 4, 2), key(XK_Up, 2, 1)},
         ten_lines, 2, 1, 0},
        {"End on a long wrapped text scrolls to the last line", "0\n1\n2\n3\naaaa bbbb cccc", none,
         {press(0, 0), key(XK_Down), key(XK_Down), key(XK_Down), key(XK_Down, 8, 1),
          key(XK_End, 22, 2)},
         "0\n1\n2\n3\naaaa bbbb cccc", 22, 2, 0},
    };
    for (const ViewCase &c : cases)
        run_case(c);
}

// Ctrl+Home and Ctrl+End go to the text's ends, Ctrl+A selects it all;
// Shift with a movement or paging key extends the selection from where it
// started. Checked as caret, top_line and the selected bytes.
TEST(TextViewInput, ShortcutsMoveToTheEndsAndShiftExtends)
{
    const struct {
        const char *what;
        std::vector<Step> steps;
        int caret, top;
        std::string selected;
    } cases[] = {
        {"Ctrl+End then Ctrl+Home", {press(0, 0), shortcut(XK_End, ControlMask, 19, 6),
                                     shortcut(XK_Home, ControlMask, 0, 0)}, 0, 0, ""},
        {"Ctrl+A selects everything, the view stays",
         {press(0, 1), shortcut(XK_a, ControlMask, 19, 0)}, 19, 0, ten_lines},
        {"Shift+Right twice, Shift+Down", {press(0, 0), shortcut(XK_Right, ShiftMask, 1),
                                           shortcut(XK_Right, ShiftMask, 2),
                                           shortcut(XK_Down, ShiftMask, 4)}, 4, 0, "0\n1\n"},
        {"Shift+Page_Down extends by a page, Shift+Page_Up back to the start",
         {press(0, 1), shortcut(XK_Page_Down, ShiftMask, 10, 4),
          shortcut(XK_Page_Up, ShiftMask, 2, 0)}, 2, 0, ""},
        {"Ctrl+Shift+End selects to the end", {press(0, 3),
                                               shortcut(XK_End, ControlMask | ShiftMask, 19, 6)},
         19, 6, "3\n4\n5\n6\n7\n8\n9"},
        {"a plain key after Shift collapses", {press(0, 0), shortcut(XK_Down, ShiftMask, 2),
                                               key(XK_Right, 3)}, 3, 0, ""},
        {"keys without modifiers, and other keys, are left to handle_key",
         {press(0, 0), shortcut(XK_Down, 0, 0, 0, false), shortcut(XK_x, ControlMask, 0, 0, false)},
         0, 0, ""},
        {"unfocused: not taken", {shortcut(XK_End, ControlMask, 0, 0, false)}, 0, 0, ""},
    };
    // Each case is played twice, because run_case checks the return values, the caret and top_line
    // but knows nothing of selections. The second run repeats the steps on a new view only to
    // compare selected_text().
    for (const auto &c : cases) {
        ViewCase vc{c.what, ten_lines, read_only, c.steps, ten_lines, c.caret, c.top, 0};
        run_case(vc);
        TextView v = view_of(Look::flat, ten_lines);
        v.editable = false;
        for (const Step &st : c.steps) {
            // The 6 is the flat padding, which fits because this view is made flat. Only these
            // three operations are replayed; a case using another one would need a branch here, or
            // the two runs would drift apart.
            if (st.op == Op::press)
                v.handle_press(v.w.x1 + 6 + 8 * st.col + st.dx, v.w.y1 + 6 + 16 * st.row + st.dy, 1);
            else if (st.op == Op::shortcut)
                v.handle_shortcut(st.code, static_cast<unsigned>(st.row));
            else if (st.op == Op::key)
                v.handle_key(st.code, st.text);
        }
        EXPECT_EQ(v.selected_text(), c.selected) << c.what;
    }
}

// A double click takes the word it lands in or just after; between words
// it selects nothing.
TEST(TextViewSelection, SelectWordAt)
{
    // "PID" covers bytes 0 to 2, "COMMAND" 7 to 13, the newline is 14, "4211" starts at 15,
    // "postgres-13.2" at 22 and "+0" at 36. Indexes 3, 14 and 38 sit just after a word and still
    // take it; 38 is also the end of the text. The dash, dot and plus sign belong to the word.
    const std::string text = "PID    COMMAND\n4211   postgres-13.2 +0";
    const struct {
        int index;
        const char *word;
    } cases[] = {{0, "PID"}, {2, "PID"}, {3, "PID"}, {5, ""}, {9, "COMMAND"},
                 {14, "COMMAND"}, {15, "4211"}, {25, "postgres-13.2"}, {36, "+0"}, {38, "+0"}};
    for (const auto &c : cases) {
        TextView v = view_of(Look::flat, text);
        v.select_word_at(c.index);
        EXPECT_EQ(v.selected_text(), c.word) << c.index;
        // Without a word the caret still moves to the index, so the call acts like a plain click
        // there.
        if (!*c.word) {
            EXPECT_EQ(v.caret, c.index);
        }
    }
}

TEST(TextViewInput, Presses)
{
    const ViewCase cases[] = {
        {"nearest boundary, ties to the lower index", "abcd", none,
         {press(1, 0, 4), key(XK_Right, 2), press(1, 0, 5), key(XK_Left, 1)}, "abcd", 1, 0, 0},
        {"a press in the left padding puts the caret at the line start", "abcd\nef", none,
         {press(0, 1, -5)}, "abcd\nef", 5, 0, 0},
        {"a press past the end of a line takes its end", "abcd\nef", none, {press(8, 0)},
         "abcd\nef", 4, 0, 0},
        {"a press below the last line lands on it", "ab\ncd", none, {press(1, 3)}, "ab\ncd", 4,
         0, 0},
        {"a press in the top padding lands on the first visible line", ten_lines, none,
         {press(0, 0), key(XK_Page_Down), press(1, 0, 0, -4)}, ten_lines, 9, 4, 0},
        {"rows count from top_line", ten_lines, none,
         {press(0, 0), key(XK_Page_Down, 8, 4), press(1, 1)}, ten_lines, 11, 4, 0},
        {"a press on a wrapped line", "aaaa bbbb cccc", none, {press(2, 1)}, "aaaa bbbb cccc",
         12, 0, 0, Look::rounded},
    };
    for (const ViewCase &c : cases)
        run_case(c);
}

// on_change runs once per key event, not per byte: "ab\x01c" is one change. That literal is
// written in two parts because \x01c would be read as a single hex escape. A control byte inside
// the text is skipped, but "\x02x", which begins with one, is refused whole. With max_length 3,
// typing "cde" onto "ab" inserts "c", and typing "x" into the full text still counts, hence 2
// changes, while Return and Tab are taken without one. In the read-only case the first Left is
// refused because no press has given the view the focus yet.
TEST(TextViewInput, Editing)
{
    const ViewCase cases[] = {
        {"typing inserts printable bytes and skips the rest", "", none,
         {press(0, 0), type("ab\x01" "c"), type("\x02x", false)}, "abc", 3, 0, 1},
        {"Return inserts a newline and scrolls", "0\n1\n2\n3", none,
         {press(1, 3), key(XK_Return, 8, 1), key(XK_KP_Enter, 9, 2)}, "0\n1\n2\n3\n\n", 9, 2,
         2},
        {"Tab inserts a tab byte", "ab", none, {press(1, 0), key(XK_Tab, 2)}, "a\tb", 2, 0, 1},
        {"Return and Tab refused when not accepted", "ab",
         [](TextView &v) { v.accepts_return = false; v.accepts_tab = false; },
         {press(1, 0), key(XK_Return, 1, 0, false), key(XK_Tab, 1, 0, false)}, "ab", 1, 0, 0},
        {"at max_length: typing still reports, Return and Tab do not", "ab",
         [](TextView &v) { v.max_length = 3; },
         {press(2, 0), type("cde"), key(XK_Return, 3), key(XK_Tab, 3), type("x")}, "abc", 3, 0,
         2},
        {"BackSpace at 0 does nothing, then deletes before the caret", "abc", none,
         {press(0, 0), key(XK_BackSpace, 0), key(XK_Right), key(XK_BackSpace, 0)}, "bc", 0, 0,
         1},
        {"BackSpace at 0 keeps a scrolled view; Right scrolls back", ten_lines, none,
         {press(0, 0), wheel(4, 4), key(XK_BackSpace, 0, 4), key(XK_Right, 1, 0),
          key(XK_BackSpace, 0, 0)},
         ten_lines.substr(1), 0, 0, 1},
        {"Delete at the end does nothing", "ab", none, {press(2, 0), key(XK_Delete, 2)}, "ab",
         2, 0, 0},
        {"Delete leaves top_line alone", ten_lines, none,
         {press(0, 0), wheel(4, 4), key(XK_Delete, 0, 4), key(XK_Delete, 0, 4)},
         ten_lines.substr(2), 0, 4, 2},
        {"read-only: moves and paging work, edits go on", ten_lines, read_only,
         {key(XK_Left, 0, 0, false), press(0, 0), type("x", false), key(XK_Return, 0, 0, false),
          key(XK_BackSpace, 0, 0, false), key(XK_Delete, 0, 0, false), key(XK_Tab, 0, 0, false),
          key(XK_Right, 1), key(XK_End, 1), key(XK_Home, 0), key(XK_Down, 2), key(XK_Up, 0),
          key(XK_Page_Down, 8, 4), key(XK_Page_Up, 0, 0), key(XK_F1, 0, 0, false)},
         ten_lines, 0, 0, 0},
        {"disabled: no press, no key", "ab", [](TextView &v) { v.w.enabled = false; },
         {press(0, 0, 0, 8, false), key(XK_Right, 0, 0, false), type("x", false)}, "ab", 0, 0,
         0},
        {"disabled after focus: no key", "ab", none,
         {press(1, 0), disable(), key(XK_Right, 1, 0, false), type("x", false)}, "ab", 1, 0,
         0},
    };
    for (const ViewCase &c : cases)
        run_case(c);
}

// The refused presses come first, since a view that had taken the focus would hide a wrong one
// later. The same point, 20, 20, is accepted at the end, which shows that the button and the
// visibility were the reasons for refusing it.
TEST(TextViewInput, PressesNeedButtonOneAndAVisibleView)
{
    TextView v = view_of(Look::flat, "abc");
    EXPECT_FALSE(v.handle_press(20, 20, 3));
    EXPECT_FALSE(v.w.focused);
    v.w.visible = false;
    EXPECT_FALSE(v.handle_press(20, 20, 1));
    EXPECT_FALSE(v.w.focused);
    v.w.visible = true;
    EXPECT_FALSE(v.handle_press(200, 20, 1)); // right of the view
    EXPECT_TRUE(v.handle_press(20, 20, 1));
    EXPECT_TRUE(v.w.focused);
}

// ---- the wheel and the dragged selection ----
// Six 10-byte lines in the flat 96 x 76 view: no wrap, four visible, so the
// last page starts at line 2.
const char six_lines[] = "0123456789\nabcdefghij\nklmnopqrst\nuvwxyzABCD\nEFGHIJKLMN\nOPQRSTUVWX";

// Window point of byte `col` on visible row `row` (the middle of the line).
int col_x(const TextView &v, int col) { return v.w.x1 + 6 + 8 * col; }
// Both helpers use the flat padding of 6 and ignore scrolling: they name a place in the box, not a
// byte of the text. Use them with flat views only.
int row_y(const TextView &v, int row) { return v.w.y1 + 6 + 16 * row + 8; }

TEST(TextViewWheel, ScrollsByThreeLinesWithinTheText)
{
    const struct {
        const char *text;
        int top;         // top_line before
        unsigned button;
        bool taken;
        int after;
    } cases[] = {
        {six_lines, 0, 5, true, 2},  // three down, held at the last page
        {six_lines, 2, 4, true, 0},  // three up, held at the top
        {six_lines, 1, 4, true, 0},
        {six_lines, 0, 3, false, 0}, // not a wheel button
        {six_lines, 0, 1, true, 0},  // button 1 is a press, not a scroll
        {"a\nb", 0, 5, true, 0},     // shorter than the view: nothing to scroll
    };
    for (const auto &c : cases) {
        TextView v = view_of(Look::flat, c.text);
        v.top_line = c.top;
        // Button 1 has to fall through handle_wheel to handle_press, as it would in a window that
        // offers each event to the wheel first. Button 3 stops at the first call and stays
        // untaken.
        bool taken = v.handle_wheel(col_x(v, 1), row_y(v, 1), c.button) ||
                     (c.button == 1 && v.handle_press(col_x(v, 1), row_y(v, 1), 1));
        EXPECT_EQ(taken, c.taken) << "button " << c.button << " from " << c.top;
        EXPECT_EQ(v.top_line, c.after) << "button " << c.button << " from " << c.top;
    }

    // A single view takes all the refused events, so the last two checks cover them together:
    // neither the scroll position nor the focus has moved.
    TextView v = view_of(Look::flat, six_lines);
    EXPECT_FALSE(v.handle_wheel(v.w.x2 + 5, row_y(v, 1), 5)) << "outside the view";
    v.w.enabled = false;
    EXPECT_FALSE(v.handle_wheel(col_x(v, 1), row_y(v, 1), 5)) << "disabled";
    EXPECT_EQ(v.top_line, 0);
    EXPECT_FALSE(v.w.focused) << "the wheel does not focus";
}

TEST(TextViewSelection, DragSelectsFromThePressToThePointer)
{
    struct Point {
        int col, row;
        int dy = 0; // pixels past the row's middle: rows above or below the box
    };
    const struct {
        const char *what;
        Point press;
        std::vector<Point> motion;
        std::string selected;
        int top; // top_line afterwards
    } cases[] = {
        {"along one line", {2, 0}, {{4, 0}, {5, 0}}, "234", 0},
        {"backwards over a newline", {5, 1}, {{2, 0}}, "23456789\nabcde", 0},
        {"a click selects nothing", {3, 2}, {}, "", 0},
        {"back to the press point selects nothing", {3, 2}, {{6, 3}, {3, 2}}, "", 0},
        {"past the right end takes the line's end", {8, 0}, {{30, 0}}, "89", 0},
        {"below the box scrolls a line and takes the last visible row",
         {3, 2}, {{1, 3, 40}}, "nopqrst\nuvwxyzABCD\nE", 1},
        {"each motion below scrolls one more, up to the last page",
         {3, 2}, {{1, 3, 40}, {1, 3, 40}, {1, 3, 40}}, "nopqrst\nuvwxyzABCD\nEFGHIJKLMN\nO", 2},
        {"above the box at the top stays and takes the first row", {3, 1}, {{2, 0, -30}},
         "23456789\nabc", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TextView v = view_of(Look::flat, six_lines);
        ASSERT_TRUE(v.handle_press(col_x(v, c.press.col), row_y(v, c.press.row), 1));
        EXPECT_TRUE(v.dragging);
        for (const Point &p : c.motion)
            v.drag_to(col_x(v, p.col), row_y(v, p.row) + p.dy);
        // Releasing another button must leave the drag running, otherwise the button 1 release
        // right after it would not be taken.
        EXPECT_FALSE(v.end_drag(3)) << "only button 1 ends the drag";
        EXPECT_TRUE(v.end_drag(1));
        EXPECT_FALSE(v.dragging);
        EXPECT_EQ(v.selected_text(), c.selected);
        EXPECT_EQ(v.has_selection(), !c.selected.empty());
        EXPECT_EQ(v.top_line, c.top);
        // A late motion event after the release must not stretch a finished selection, so the
        // caret is compared with its value from before it.
        int caret = v.caret;
        v.drag_to(col_x(v, 0), row_y(v, 0)); // after the release: no effect
        EXPECT_EQ(v.caret, caret);
    }
}

// The selection lasts until a key really moves the caret or changes the text. The same "x" keeps
// it in a read-only view, where the key is refused, and ends it in an editable one.
TEST(TextViewSelection, KeysThatMoveOrEditEndIt)
{
    const struct {
        const char *what;
        KeySym key;
        const char *text;
        bool editable;
        bool kept;
    } cases[] = {
        {"Right moves the caret", XK_Right, "", false, false},
        {"Home moves the caret", XK_Home, "", false, false},
        {"Page_Down moves the caret with the view", XK_Page_Down, "", false, false},
        {"typing into a read-only view is refused", XK_x, "x", false, true},
        {"typing edits", XK_x, "x", true, false},
        {"Delete edits", XK_Delete, "", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TextView v = view_of(Look::flat, six_lines);
        v.editable = c.editable;
        v.handle_press(col_x(v, 2), row_y(v, 0), 1);
        v.drag_to(col_x(v, 5), row_y(v, 0));
        v.end_drag(1);
        ASSERT_EQ(v.selected_text(), "234");
        v.handle_key(c.key, c.text);
        EXPECT_EQ(v.has_selection(), c.kept);
    }

    // There is no end_drag here: set_text arrives in the middle of a drag and has to end both the
    // drag and the selection, whose offsets belong to the old text.
    TextView v = view_of(Look::flat, six_lines);
    v.handle_press(col_x(v, 2), row_y(v, 0), 1);
    v.drag_to(col_x(v, 5), row_y(v, 1));
    v.set_text("new");
    EXPECT_FALSE(v.has_selection());
    EXPECT_FALSE(v.dragging);
    EXPECT_EQ(v.selected_text(), "");
    // Bounds poked past a shorter text are clamped, never read beyond it.
    v.anchor = 1;
    // The text is "new", 3 bytes long, so caret 40 counts as 3 and the selection is bytes 1 and 2.
    v.caret = 40;
    EXPECT_EQ(v.selected_text(), "ew");
}

} // namespace

// A table's header pinned on the top row: the other lines scroll under it,
// paging goes by the rows under it, and the caret on it brings them back to
// the top. ten_lines in four rows: line 0, then three from line 1 + top_line.
void pinned_header(TextView &v)
{
    // Call this after set_text, which puts header_lines back to 0.
    v.wrap = false;
    v.header_lines = 1;
}

TEST(TextViewPinnedLines, HeaderStaysWhileTheRowsScrollUnderIt)
{
    const ViewCase cases[] = {
        {"paging moves by the three rows under the header", ten_lines, pinned_header,
         {press(0, 1), key(XK_Page_Down, 8, 3), key(XK_Page_Down, 14, 6),
          key(XK_Page_Down, 18, 6), key(XK_Page_Up, 12, 3), key(XK_Page_Up, 6, 0),
          key(XK_Page_Up, 0, 0)},
         ten_lines, 0, 0, 0},
        {"walking down scrolls the rows, walking up back", ten_lines, pinned_header,
         {press(0, 1), key(XK_Down, 4, 0), key(XK_Down, 6, 0), key(XK_Down, 8, 1),
          key(XK_Up, 6, 1), key(XK_Up, 4, 1), key(XK_Up, 2, 0)},
         ten_lines, 2, 0, 0},
        {"Ctrl+Home takes the caret to the header and the rows to the top", ten_lines,
         pinned_header,
         {press(0, 1), shortcut(XK_End, ControlMask, 19, 6), key(XK_Up, 17, 6),
          shortcut(XK_Home, ControlMask, 0, 0)},
         ten_lines, 0, 0, 0},
        {"scrolled, row 0 is still the header and row 1 the line under it", ten_lines,
         pinned_header, {wheel(5, 5), press(0, 0), key(XK_Right, 1, 5), press(0, 1)},
         ten_lines, 12, 5, 0},
        {"a view one row high pins nothing", ten_lines,
         [](TextView &v) {
             pinned_header(v);
             v.w.y2 = v.w.y1 + 12 + 16;
         },
         {wheel(3, 3), press(0, 0)}, ten_lines, 6, 3, 0},
    };
    for (const ViewCase &c : cases)
        run_case(c);

    // The scroll bar runs beside the rows that scroll, below the header.
    TextView v = view_of(Look::flat, ten_lines);
    pinned_header(v);
    v.scroll_bar = true;
    int top = 0, height = 0;
    ASSERT_TRUE(v.scroll_thumb(top, height));
    EXPECT_EQ(top, v.w.y1 + 6 + 16);
    // Far more lines than there are, so the scroll is held at the last page and the thumb should
    // touch the lower end.
    v.scroll_lines(100);
    ASSERT_TRUE(v.scroll_thumb(top, height));
    EXPECT_EQ(top + height, v.w.y2 - 2) << "at the end, the thumb reaches the track's end";
}

// A click on the pinned header (press and release with nothing selected)
// runs on_header_press at the release with the byte pressed; a drag there
// selects as anywhere else, and a click on a row moves only the caret.
TEST(TextViewPinnedLines, ClickOnTheHeaderRunsItsCallbackAtTheRelease)
{
    const struct {
        const char *what;
        int col, row; // pressed
        int to_col;   // dragged to on the same row (-1: no motion)
        int calls, index;
        bool on_note;
        std::string selected;
        int caret; // afterwards; the caret was at 12 ("efgh") before the press
    } cases[] = {
        {"a click on the header leaves the caret", 2, 0, -1, 1, 2, false, "", 12},
        {"a drag along the header selects", 1, 0, 3, 0, -1, false, "12", 3},
        {"a click on a row moves the caret", 2, 1, -1, 0, -1, false, "", 7},
        {"a click on the header's note", 7, 0, -1, 1, 4, true, "", 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TextView v = view_of(Look::flat, "0123\nabcd\nefgh");
        pinned_header(v);
        v.line_notes = {"NOTE"};
        // The header "0123" ends at column 4 and its note is drawn from column 6, so a press at
        // column 7 hits the note. It has no byte of its own: the index reported is the line's end,
        // 4, and header_press_note tells it from a press on the text.
        v.note_column = 6;
        int calls = 0, index = -1;
        bool on_note = false;
        // header_press and header_press_note are read inside the callback, while the click is
        // being reported. If it does not run, index keeps its -1.
        v.on_header_press = [&] {
            calls++;
            index = v.header_press;
            on_note = v.header_press_note;
        };
        // Caret and anchor are set together so that no selection exists beforehand. Byte 12 lies
        // on the last line, so a header click that moved the caret would show.
        v.caret = v.anchor = 12;
        ASSERT_TRUE(v.handle_press(col_x(v, c.col), row_y(v, c.row), 1));
        if (c.to_col >= 0)
            v.drag_to(col_x(v, c.to_col), row_y(v, c.row));
        // At the press it is still open whether a click or a drag follows, so the callback has to
        // wait for the release.
        EXPECT_EQ(calls, 0) << "nothing before the release";
        EXPECT_TRUE(v.end_drag(1));
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(on_note, c.on_note);
        EXPECT_EQ(v.selected_text(), c.selected);
        EXPECT_EQ(v.caret, c.caret);
        v.set_text("x");
        EXPECT_EQ(v.header_lines, 0) << "a new text's table is set anew";
        EXPECT_TRUE(v.line_notes.empty());
    }
}

// Lines wider than the box scroll sideways: the wheel's buttons 6 and 7 and
// Shift with 4 and 5 by a notch, and the caret's column kept in view. 20
// bytes are 160 pixels, the box shows 84 (96 less its padding): 78 to
// scroll, the caret's 2 pixels included.
TEST(TextViewSideways, WideLinesScrollToEveryColumn)
{
    const std::string wide = "0123456789abcdefghij\nxy";
    // The result is dropped in the table below, where only the scroll position counts. A notch is
    // 48 pixels, so two to the right would be 96 but are held at 78, and one back gives 30.
    auto wheel_at = [](TextView &v, unsigned button, unsigned state = 0) {
        return v.handle_wheel(col_x(v, 1), row_y(v, 0), button, state);
    };
    const struct {
        const char *what;
        std::function<void(TextView &)> act;
        int scroll_x, top;
    } cases[] = {
        {"button 7 moves right by a notch", [&](TextView &v) { wheel_at(v, 7); }, 48, 0},
        {"no further than the widest line",
         [&](TextView &v) { wheel_at(v, 7), wheel_at(v, 7); }, 78, 0},
        {"button 6 back left", [&](TextView &v) { wheel_at(v, 7), wheel_at(v, 7), wheel_at(v, 6); },
         30, 0},
        {"Shift with button 5 right, with 4 left",
         [&](TextView &v) {
             wheel_at(v, 5, ShiftMask), wheel_at(v, 5, ShiftMask), wheel_at(v, 4, ShiftMask);
         },
         30, 0},
        {"button 5 alone scrolls down, not sideways", [&](TextView &v) { wheel_at(v, 5); }, 0, 0},
        {"End brings the line's end into view",
         [](TextView &v) { v.handle_press(col_x(v, 0), row_y(v, 0), 1), v.handle_key(XK_End, ""); },
         78, 0},
        {"Right past the edge moves the view by what it passed",
         [](TextView &v) {
             // The caret goes from byte 10 to 11, at 88 pixels. With its own 2 pixels it needs 90
             // of the 84 shown, so the view moves by 6 and no further.
             v.handle_press(col_x(v, 10), row_y(v, 0), 1);
             v.handle_key(XK_Right, "");
         },
         6, 0},
        {"Home goes back to the left",
         [](TextView &v) {
             v.handle_press(col_x(v, 0), row_y(v, 0), 1);
             v.handle_key(XK_End, ""), v.handle_key(XK_Home, "");
         },
         0, 0},
        {"a wrapping view never scrolls sideways",
         [&](TextView &v) { v.wrap = true, wheel_at(v, 7); }, 0, 0},
        {"a new text starts at the left", [&](TextView &v) { wheel_at(v, 7), v.set_text(wide); },
         0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TextView v = view_of(Look::flat, wide);
        v.wrap = false;
        // Runs after wrap is switched off, so the one case that needs wrapping can switch it on
        // again.
        c.act(v);
        EXPECT_EQ(v.scroll_x, c.scroll_x);
        EXPECT_EQ(v.top_line, c.top);
    }

    // Scrolled by 48 pixels (6 bytes), a press at the text's left edge takes byte 6.
    TextView v = view_of(Look::flat, wide);
    v.wrap = false;
    v.scroll_bar = true;
    ASSERT_TRUE(v.handle_wheel(col_x(v, 1), row_y(v, 0), 7));
    ASSERT_TRUE(v.handle_press(col_x(v, 0), row_y(v, 0), 1));
    EXPECT_EQ(v.caret, 6);
    int left = 0, width = 0;
    EXPECT_TRUE(v.sideways_thumb(left, width));
    // set_text resets the sideways scroll too, and "short" is 40 pixels wide, well inside the box,
    // so there is no thumb left to place.
    v.set_text("short");
    EXPECT_FALSE(v.sideways_thumb(left, width)) << "no bar when every line fits";
}
