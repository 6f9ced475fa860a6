// Entry input as event sequences (presses, drags, releases, keys) against
// the resulting text, caret, anchor, scroll_x and callback counts. No font:
// 8 pixels per byte. The entry spans x 100..300 (200 wide): the text starts
// at 108 (flat, inset 8, inner width 184) or 114 (rounded, inset 14, 172).
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/widgets/style_mode.h"
#include "widgets/entry.h"

namespace {

// All but disable go through a method of Entry. disable writes w.enabled directly, so the focus
// and caret that earlier steps left behind stay as they were.
enum class Op { press, drag, end_drag, key, paste, disable };

struct Step {
    Op op;
    int index = 0;        // press / drag: byte boundary aimed at, plus dx pixels
    int dx = 0;
    bool absolute = false; // press / drag: index is a window x
    unsigned long code = 0; // pointer button or keysym
    const char *text = "";
    // The result the handler must give. drag and disable have no result that run_case looks at, so
    // it compares true for them and their steps must leave this at true.
    bool taken = true;
};

Step press_at(int index, int dx = 0, bool taken = true)
{
    return {Op::press, index, dx, false, 1, "", taken};
}
// Takes a raw window x and a button, for presses that miss the box (99 and 301 are one pixel
// outside 100..300), use another button, or aim at aligned text, whose start is not the fixed
// origin of run_case.
Step press_x(int x, unsigned button, bool taken)
{
    return {Op::press, x, 0, true, button, "", taken};
}
Step drag_at(int index, int dx = 0) { return {Op::drag, index, dx, false, 0, "", true}; }
Step drag_x(int x) { return {Op::drag, x, 0, true, 0, "", true}; }
Step end_drag(unsigned button, bool taken)
{
    return {Op::end_drag, 0, 0, false, button, "", taken};
}
Step key(KeySym k, bool taken = true, const char *text = "")
{
    return {Op::key, 0, 0, false, k, text, taken};
}
// One call is one key event, however many bytes it carries: type("xyz") inserts three bytes but
// counts as one change. The keysym is XK_a for any text because the inserted bytes come from the
// text, not from the keysym.
Step type(const char *text, bool taken = true) { return {Op::key, 0, 0, false, XK_a, text, taken}; }
Step paste(const char *text, bool taken = true)
{
    return {Op::paste, 0, 0, false, 0, text, taken};
}
Step disable() { return {Op::disable}; }

// caret, anchor and scroll_x have no default, so a case has to spell them out. The counts are
// compared even when left out, so a case that omits them asserts that no callback ran.
struct Expect {
    std::string text;
    int caret, anchor, scroll_x;
    int changes = 0, activates = 0;
};

struct EntryCase {
    const char *what;
    std::function<void(Entry &)> setup;
    std::vector<Step> steps;
    Expect expect;
    Look look = Look::flat;
};

// 30 bytes are 240 pixels, more than either look can show. With the caret at the end the scroll is
// 240 - 184 = 56 when flat and 240 - 172 = 68 when rounded.
const std::string thirty(30, 'a');

// Stands in for an empty std::function, which would throw when run_case calls setup without
// testing it.
void none(Entry &) {}

void run_case(const EntryCase &c)
{
    // The look comes first because the insets follow from it: setup may call set_text, which
    // already works out scroll_x from the inner width.
    use_look(c.look);
    int origin = c.look == Look::flat ? 108 : 114;
    Entry e;
    e.w.x1 = 100;
    e.w.y1 = 10;
    e.w.x2 = 300;
    e.w.y2 = 42;
    // Runs after the box is placed, since the scroll set_text computes depends on the width, and
    // before the callbacks are attached, so that nothing setup does is counted as a change.
    c.setup(e);
    int changes = 0, activates = 0;
    e.on_change = [&changes] { changes++; };
    e.on_activate = [&activates] { activates++; };
    for (size_t i = 0; i < c.steps.size(); i++) {
        const Step &s = c.steps[i];
        // The aim ignores scroll and alignment. press_at(1, 5) when flat is 108 + 8 + 5 = 121, 13
        // pixels into the text and past the midpoint 12 between boundaries 1 and 2, so the caret
        // goes to 2. With a scroll of 56, press_at(0) lands on boundary 7 instead.
        int x = s.absolute ? s.index : origin + 8 * s.index + s.dx;
        bool taken = true;
        switch (s.op) {
        case Op::press:
            // A y of 20 lies inside the box (10..42), so only x, the button and the state of the
            // entry decide whether the press is taken.
            taken = e.handle_press(x, 20, s.code);
            break;
        case Op::drag:
            e.drag_to(x);
            break;
        case Op::end_drag:
            taken = e.end_drag(s.code);
            break;
        case Op::key:
            taken = e.handle_key(s.code, s.text);
            break;
        case Op::paste:
            taken = e.paste(s.text);
            break;
        case Op::disable:
            e.w.enabled = false;
            break;
        }
        // An EXPECT lets the remaining steps and the final checks run after a mismatch. Steps are
        // numbered from 0 in the message.
        EXPECT_EQ(taken, s.taken) << c.what << ", step " << i;
    }
    EXPECT_EQ(e.w.text, c.expect.text) << c.what;
    EXPECT_EQ(e.caret, c.expect.caret) << c.what;
    EXPECT_EQ(e.anchor, c.expect.anchor) << c.what;
    EXPECT_EQ(e.scroll_x, c.expect.scroll_x) << c.what;
    EXPECT_EQ(changes, c.expect.changes) << c.what;
    EXPECT_EQ(activates, c.expect.activates) << c.what;
}

// The text is captured by value because the returned function outlives the argument, often a
// temporary made from a literal. set_text puts caret and anchor at the end without focusing the
// entry, so a case with no press still ends with the caret there.
std::function<void(Entry &)> with_text(const std::string &t)
{
    return [t](Entry &e) { e.set_text(t); };
}

// Ctrl+A selects the whole text; Shift with Left, Right, Home and End
// moves the caret and keeps the anchor; other keys are left to handle_key.
TEST(EntryInput, ShortcutsSelect)
{
    const struct {
        KeySym key;
        unsigned state;
        bool taken;
        int caret, anchor;
    } cases[] = {
        {XK_a, ControlMask, true, 5, 0},  {XK_A, ControlMask | ShiftMask, true, 5, 0},
        {XK_Left, ShiftMask, true, 1, 2}, {XK_Right, ShiftMask, true, 3, 2},
        {XK_Home, ShiftMask, true, 0, 2}, {XK_End, ShiftMask, true, 5, 2},
        {XK_a, 0, false, 2, 2},           {XK_Left, 0, false, 2, 2},
        {XK_x, ControlMask, false, 2, 2},
    };
    for (const auto &c : cases) {
        Entry e;
        e.w.x1 = 100;
        e.w.x2 = 300;
        e.w.y2 = 32;
        e.set_text("12345");
        // Starting at 2 in five bytes gives each shifted move its own result: Left 1, Right 3,
        // Home 0, End 5. An anchor still at 2 then shows that the selection was extended from the
        // old place.
        e.caret = e.anchor = 2;
        // This call must also leave caret and anchor alone. Had it selected all, the Shift+Left
        // row would start from caret 5 and anchor 0 and miss its expected 1 and 2.
        EXPECT_FALSE(e.handle_shortcut(XK_a, ControlMask)) << "unfocused";
        e.w.focused = true;
        EXPECT_EQ(e.handle_shortcut(c.key, c.state), c.taken) << c.key;
        EXPECT_EQ(e.caret, c.caret) << c.key;
        EXPECT_EQ(e.anchor, c.anchor) << c.key;
    }
}

// A paste goes in as typing the same bytes would: over the selection,
// through the filters, up to max_length, one change; where typing would
// not be taken, neither is a paste.
TEST(EntryInput, PasteInsertsAsTypingDoes)
{
    // The selection goes first and the bytes go in at its left end: "12345" with 1..4 selected
    // becomes "15", then "195" with the caret at 2. Filtered bytes do not use up max_length, so
    // "a1b2c3d4" with a limit of 3 yields "123". However many bytes pass, on_change runs once per
    // paste.
    const EntryCase cases[] = {
        {"at the caret", with_text("15"), {press_at(1), end_drag(1, true), paste("234")},
         {"12345", 4, 4, 0, 1}},
        {"over the selection", with_text("12345"), {press_at(1), drag_at(4), paste("9")},
         {"195", 2, 2, 0, 1}},
        {"newlines, tabs and other bytes typing skips", none,
         {press_at(0), paste("4\n2\t\x7f\xc3\xa9")}, {"42", 2, 2, 0, 1}},
        {"a first byte typing would not take still pastes the rest", none,
         {press_at(0), paste("\n7")}, {"7", 1, 1, 0, 1}},
        {"digits only and max_length",
         [](Entry &e) { e.digits_only = true; e.max_length = 3; },
         {press_at(0), paste("a1b2c3d4")}, {"123", 3, 3, 0, 1}},
        {"folded as typed", [](Entry &e) { e.case_mode = 1; }, {press_at(0), paste("ab")},
         {"AB", 2, 2, 0, 1}},
        {"unfocused: not taken", with_text("1"), {paste("2", false)}, {"1", 1, 1, 0, 0}},
        {"read-only: not taken", [](Entry &e) { e.editable = false; },
         {press_at(0), paste("2", false)}, {"", 0, 0, 0, 0}},
        {"disabled: not taken", none, {press_at(0), disable(), paste("2", false)},
         {"", 0, 0, 0, 0}},
    };
    for (const EntryCase &c : cases)
        run_case(c);
}

TEST(EntryInput, TypingAndFilters)
{
    // A selection is deleted before the new bytes are filtered, so a rejected letter still removes
    // "234" from "12345" and counts as a change. A key at a full max_length counts too, though the
    // text stays the same. The literal "a\tb\x7f" "c" is split because a hex escape would
    // otherwise swallow the c as a further digit.
    const EntryCase cases[] = {
        {"a, b, c into an empty entry", none,
         {press_at(0), end_drag(1, true), type("a"), type("b"), type("c")},
         {"abc", 3, 3, 0, 3}},
        {"one key with several bytes", none, {press_at(0), type("xyz")}, {"xyz", 3, 3, 0, 1}},
        {"bytes outside 0x20..0x7e after the first are skipped", none,
         {press_at(0), type("a\tb\x7f" "c")}, {"abc", 3, 3, 0, 1}},
        {"full at max_length: nothing inserted, still a change",
         [](Entry &e) { e.max_length = 3; e.set_text("abc"); },
         {press_at(3), type("d")}, {"abc", 3, 3, 0, 1}},
        {"max_length drops the rest of a key",
         [](Entry &e) { e.max_length = 4; e.set_text("ab"); },
         {press_at(2), type("cdef")}, {"abcd", 4, 4, 0, 1}},
        {"digits only: a letter over a selection deletes it",
         [](Entry &e) { e.digits_only = true; e.set_text("12345"); },
         {press_at(1), drag_at(4), type("x")}, {"15", 1, 1, 0, 1}},
        {"digits only keeps the digits of a key",
         [](Entry &e) { e.digits_only = true; },
         {press_at(0), type("a1b2")}, {"12", 2, 2, 0, 1}},
        {"upper case", [](Entry &e) { e.case_mode = 1; }, {press_at(0), type("aB1z")},
         {"AB1Z", 4, 4, 0, 1}},
        {"lower case", [](Entry &e) { e.case_mode = 2; }, {press_at(0), type("aB1Z")},
         {"ab1z", 4, 4, 0, 1}},
        {"typing replaces a selection", with_text("abcdef"),
         {press_at(1), drag_at(4), type("Z")}, {"aZef", 2, 2, 0, 1}},
        {"inserting in the middle", with_text("ad"), {press_at(1), type("bc")},
         {"abcd", 3, 3, 0, 1}},
    };
    for (const EntryCase &c : cases)
        run_case(c);
}

TEST(EntryInput, DeletionAndMovement)
{
    // Collapsing goes by the lower and upper end of the selection, not by which one is the caret:
    // pressing at 5 and dragging to 2 leaves the caret at 2, yet Right ends at 5. A deletion key
    // with nothing to delete is still taken but does not run on_change, so three BackSpaces on
    // "ab" give two changes.
    const EntryCase cases[] = {
        {"Left collapses a selection to its left end", with_text("abcdefg"),
         {press_at(2), drag_at(5), key(XK_Left)}, {"abcdefg", 2, 2, 0}},
        {"Right collapses a reversed selection to its right end", with_text("abcdefg"),
         {press_at(5), drag_at(2), key(XK_Right)}, {"abcdefg", 5, 5, 0}},
        {"Left at 0 and Right at the end stay put", with_text("ab"),
         {press_at(0), key(XK_Left), key(XK_End), key(XK_Right)}, {"ab", 2, 2, 0}},
        {"Home and End collapse a selection", with_text("abcd"),
         {press_at(1), drag_at(3), key(XK_Home)}, {"abcd", 0, 0, 0}},
        {"BackSpace at 0 without selection: taken, no change", with_text("ab"),
         {press_at(0), key(XK_BackSpace)}, {"ab", 0, 0, 0, 0}},
        {"Delete at the end: taken, no change", with_text("ab"),
         {press_at(2), key(XK_Delete)}, {"ab", 2, 2, 0, 0}},
        {"BackSpace deletes before the caret", with_text("abc"),
         {press_at(2), key(XK_BackSpace)}, {"ac", 1, 1, 0, 1}},
        {"Delete deletes at the caret", with_text("abc"), {press_at(1), key(XK_Delete)},
         {"ac", 1, 1, 0, 1}},
        {"BackSpace deletes a selection", with_text("abcdef"),
         {press_at(1), drag_at(4), key(XK_BackSpace)}, {"aef", 1, 1, 0, 1}},
        {"Delete deletes a reversed selection", with_text("abcdef"),
         {press_at(4), drag_at(1), key(XK_Delete)}, {"aef", 1, 1, 0, 1}},
        {"BackSpace empties the entry byte by byte", with_text("ab"),
         {press_at(2), key(XK_BackSpace), key(XK_BackSpace), key(XK_BackSpace)},
         {"", 0, 0, 0, 2}},
    };
    for (const EntryCase &c : cases)
        run_case(c);
}

TEST(EntryInput, ActivationFocusAndFallThrough)
{
    // Read-only blocks editing but neither moves nor activation, and the refused keys return false
    // so that the caller can pass them on. Tab and Escape are refused although they carry text,
    // and handle_key has to cope with a null text. Disabling keeps the caret at 1 but stops keys
    // and presses alike.
    const EntryCase cases[] = {
        {"Return and keypad Enter activate a read-only entry; only moves work",
         [](Entry &e) { e.set_text("abc"); e.editable = false; },
         {press_at(3), key(XK_Return), key(XK_KP_Enter), type("x", false),
          key(XK_BackSpace, false), key(XK_Delete, false), key(XK_Left), key(XK_Home)},
         {"abc", 0, 0, 0, 0, 2}},
        {"an unfocused entry takes no key", with_text("abc"),
         {key(XK_Return, false), key(XK_Left, false), type("x", false),
          key(XK_BackSpace, false)},
         {"abc", 3, 3, 0, 0, 0}},
        {"Tab, Escape, an empty text and no text go on", none,
         {press_at(0), key(XK_Tab, false, "\t"), key(XK_Escape, false, "\x1b"),
          key(XK_F1, false, ""), key(XK_a, false, nullptr)},
         {"", 0, 0, 0, 0, 0}},
        {"disabled after focus: keys go on", with_text("abc"),
         {press_at(1), disable(), key(XK_Return, false), type("x", false),
          press_at(0, 0, false)},
         {"abc", 1, 1, 0, 0, 0}},
        {"button 3 neither focuses nor moves the caret", with_text("abc"),
         {press_x(110, 3, false), type("x", false)}, {"abc", 3, 3, 0, 0, 0}},
        {"a press outside is not taken", with_text("abc"),
         {press_x(99, 1, false), press_x(301, 1, false)}, {"abc", 3, 3, 0}},
    };
    for (const EntryCase &c : cases)
        run_case(c);
}

TEST(EntryInput, PressDragAndRelease)
{
    // Drags move the caret only, so after going past both ends the anchor is still 2. For
    // alignment, "ab" is 16 pixels wide and leaves 184 - 16 = 168 free: centred it starts at 108 +
    // 84 = 192, so x 200 is boundary 1; right-aligned it starts at 276, which is boundary 0. Only
    // button 1 ends a drag, and a second release finds none to end.
    const EntryCase cases[] = {
        {"left of the first byte", with_text("abcd"), {press_at(0, -6)}, {"abcd", 0, 0, 0}},
        {"right of the last byte", with_text("abcd"), {press_at(4, 40)}, {"abcd", 4, 4, 0}},
        {"exactly halfway picks the lower index", with_text("abcd"), {press_at(1, 4)},
         {"abcd", 1, 1, 0}},
        {"just past halfway picks the upper index", with_text("abcd"), {press_at(1, 5)},
         {"abcd", 2, 2, 0}},
        {"press at 2, drag to 5", with_text("abcdefg"), {press_at(2), drag_at(5)},
         {"abcdefg", 5, 2, 0}},
        {"dragging past both ends", with_text("abcd"),
         {press_at(2), drag_x(0), drag_x(1000)}, {"abcd", 4, 2, 0}},
        {"release ends the drag once; other buttons do not", with_text("ab"),
         {press_at(1), end_drag(3, false), end_drag(1, true), end_drag(1, false)},
         {"ab", 1, 1, 0}},
        {"no drag to end without a press", with_text("ab"), {end_drag(1, false)},
         {"ab", 2, 2, 0}},
        {"select all on click", [](Entry &e) { e.set_text("abcd"); e.select_all_on_click = true; },
         {press_at(1)}, {"abcd", 4, 0, 0}},
        {"centred: the text starts halfway into the free space",
         [](Entry &e) { e.set_text("ab"); e.align = 1; },
         {press_x(108 + 84 + 8, 1, true)}, {"ab", 1, 1, 0}},
        {"right-aligned: the text ends at the inner edge",
         [](Entry &e) { e.set_text("ab"); e.align = 2; },
         {press_x(108 + 168, 1, true)}, {"ab", 0, 0, 0}},
        {"a press on a scrolled text counts the scrolled-out pixels", with_text(thirty),
         {press_at(0)}, {thirty, 7, 7, 56}},
    };
    for (const EntryCase &c : cases)
        run_case(c);
}

TEST(EntryInput, HorizontalScrolling)
{
    // The scroll moves just far enough to keep the caret in view. 24 bytes are 192 pixels, 8 over
    // the width. In the BackSpace case the press at scroll 56 puts the caret at 7; deleting moves
    // it to 6, at pixel 48, so the scroll drops to 48. In the drag case boundary 13 is 104 pixels,
    // plus 56 of scroll, hence the anchor at 20.
    const EntryCase cases[] = {
        {"23 bytes fill the 184-pixel inner width without scrolling", none,
         {press_at(0), type("aaaaaaaaaaaaaaaaaaaaaaa")}, {std::string(23, 'a'), 23, 23, 0, 1}},
        {"the 24th byte scrolls by one byte", none,
         {press_at(0), type("aaaaaaaaaaaaaaaaaaaaaaaa")}, {std::string(24, 'a'), 24, 24, 8, 1}},
        {"30 bytes, then Home, then End", none,
         {press_at(0), type(thirty.c_str()), key(XK_Home), key(XK_End)},
         {thirty, 30, 30, 56, 1}},
        {"Home brings the scroll back to 0", none,
         {press_at(0), type(thirty.c_str()), key(XK_Home)}, {thirty, 0, 0, 0, 1}},
        {"rounded: 172 inner pixels", none, {press_at(0), type(thirty.c_str())},
         {thirty, 30, 30, 68, 1}, Look::rounded},
        {"deleting back scrolls left only once the caret leaves the view", with_text(thirty),
         {press_at(0), key(XK_BackSpace)}, {std::string(29, 'a'), 6, 6, 48, 1}},
        {"dragging past the left end scrolls to the start", with_text(thirty),
         {press_at(13), drag_x(0)}, {thirty, 0, 20, 0}},
    };
    for (const EntryCase &c : cases)
        run_case(c);
}

TEST(EntrySetText, FiltersCutsAndPlacesTheCaret)
{
    use_look(Look::flat);
    // The filter runs before the cut: "x9y8z7" with a limit of 2 gives "98", where cutting first
    // would leave only "9". Unlike typing, set_text keeps a tab when digits_only is off.
    const struct {
        int max_length;
        bool digits_only;
        int case_mode;
        std::string in, out;
        int scroll_x;
    } cases[] = {
        {5, false, 0, "abcdefgh", "abcde", 0},
        {0, true, 0, "a1b2\n3", "123", 0},
        {0, false, 1, "Mixed\tcase", "MIXED\tCASE", 0},
        {0, false, 0, thirty, thirty, 56},
        {2, true, 0, "x9y8z7", "98", 0},
        {0, false, 0, "", "", 0},
    };
    for (const auto &c : cases) {
        Entry e;
        e.w.x2 = 200;
        e.w.y2 = 32;
        // A stale scroll that no row expects, so each row shows that set_text works it out anew,
        // back to 0 when the text fits.
        e.scroll_x = 99;
        // The limit and filters must be in place before set_text, which applies them to the
        // incoming text.
        e.max_length = c.max_length;
        e.digits_only = c.digits_only;
        e.case_mode = c.case_mode;
        e.set_text(c.in);
        EXPECT_EQ(e.w.text, c.out) << c.in;
        EXPECT_EQ(e.caret, static_cast<int>(c.out.size())) << c.in;
        EXPECT_EQ(e.anchor, e.caret) << c.in;
        EXPECT_EQ(e.scroll_x, c.scroll_x) << c.in;
    }
}

} // namespace
