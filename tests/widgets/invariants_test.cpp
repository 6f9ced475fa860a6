// Random event sequences (fixed seed) against the invariants: caret and
// anchor inside the text, scroll_x and top_line never negative, the text
// never longer than max_length, and no handler reading past the text.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/widgets/style_mode.h"
#include "widgets/entry.h"
#include "widgets/text_view.h"

namespace {

// The tests pick from this table with a literal 15 and from texts with a literal 9, so a changed
// entry count needs the same change in both tests. Key and text are drawn independently, which
// also yields pairs such as XK_Left with "xyz".
const KeySym keys[] = {XK_Left,    XK_Right,   XK_Home,      XK_End,    XK_Up,
                       XK_Down,    XK_Page_Up, XK_Page_Down, XK_Return, XK_KP_Enter,
                       XK_BackSpace, XK_Delete, XK_Tab,      XK_Escape, XK_a};
const char *const texts[] = {"a", "xyz", " ", "7", "\t", "", "a b c d e f", "\n", "Q&"};

// Gives 0..n-1 inclusive; n must be at least 1, or the distribution's bounds are reversed.
template <typename Rng> int pick(Rng &rng, int n)
{
    return std::uniform_int_distribution<int>(0, n - 1)(rng);
}

TEST(WidgetInvariants, RandomEntryEvents)
{
    // The generator's sequence is fixed by the standard but the distribution's mapping is not, so
    // a failing round and step repeat only with the same standard library.
    std::mt19937 rng(20261222);
    for (int round = 0; round < 40; round++) {
        use_look(round % 2 ? Look::rounded : Look::flat);
        Entry e;
        e.w.x1 = 50;
        e.w.y1 = 10;
        e.w.x2 = 50 + 40 + pick(rng, 300);
        e.w.y2 = 42;
        // One round in three has no limit, written as 0; the others get 1..40, so the 15-byte seed
        // text is sometimes cut by set_text.
        e.max_length = pick(rng, 3) == 0 ? 0 : 1 + pick(rng, 40);
        e.digits_only = pick(rng, 4) == 0;
        e.case_mode = pick(rng, 3);
        e.align = pick(rng, 3);
        e.select_all_on_click = pick(rng, 4) == 0;
        e.set_text("seed text 12345");
        for (int step = 0; step < 400; step++) {
            int x = pick(rng, 500);
            switch (pick(rng, 4)) {
            case 0:
                e.handle_press(x, 11 + pick(rng, 30), 1 + pick(rng, 3));
                break;
            case 1:
                // Drags are sent only while a press is being held, as a window would. The x runs
                // from -100 to 399, past either end of the box.
                if (e.dragging)
                    e.drag_to(x - 100);
                break;
            case 2:
                e.end_drag(1 + pick(rng, 3));
                break;
            default:
                e.handle_key(keys[pick(rng, 15)], texts[pick(rng, 9)]);
            }
            int len = static_cast<int>(e.w.text.size());
            ASSERT_TRUE(e.caret >= 0 && e.caret <= len) << "round " << round << " step " << step;
            ASSERT_TRUE(e.anchor >= 0 && e.anchor <= len) << "round " << round << " step " << step;
            ASSERT_GE(e.scroll_x, 0);
            if (e.max_length > 0) {
                ASSERT_LE(len, e.max_length);
            }
            if (e.digits_only) {
                ASSERT_EQ(e.w.text.find_first_not_of("0123456789"), std::string::npos);
            }
            // Text wider than the box must have scrolled far enough for the caret to lie within
            // the inner width, after each kind of event.
            ASSERT_LE(e.caret_x(e.caret) - e.scroll_x, e.inner_width())
                << "caret scrolled out of view, round " << round << " step " << step;
        }
    }
}

TEST(WidgetInvariants, RandomTextViewEvents)
{
    std::mt19937 rng(4242);
    for (int round = 0; round < 40; round++) {
        use_look(round % 2 ? Look::rounded : Look::flat);
        TextView v;
        v.w.x1 = 20;
        v.w.y1 = 20;
        v.w.x2 = 20 + 20 + pick(rng, 300);
        v.w.y2 = 20 + 20 + pick(rng, 200);
        v.wrap = pick(rng, 4) != 0;
        v.max_length = pick(rng, 3) == 0 ? 0 : 1 + pick(rng, 120);
        v.accepts_tab = pick(rng, 2);
        v.editable = pick(rng, 5) != 0;
        v.align = pick(rng, 3);
        // The seed has an empty line between two newlines and a last line long enough to wrap in
        // the narrower boxes. It is set after max_length, which may cut it.
        v.set_text("one two three\nfour\n\nfive six seven eight nine ten eleven");
        for (int step = 0; step < 400; step++) {
            if (pick(rng, 5) == 0)
                v.handle_press(pick(rng, 400), pick(rng, 300), 1 + pick(rng, 2));
            else
                v.handle_key(keys[pick(rng, 15)], texts[pick(rng, 9)]);
            int len = static_cast<int>(v.w.text.size());
            ASSERT_TRUE(v.caret >= 0 && v.caret <= len) << "round " << round << " step " << step;
            ASSERT_GE(v.top_line, 0) << "round " << round << " step " << step;
            if (v.max_length > 0) {
                ASSERT_LE(len, v.max_length);
            }
            std::vector<LineSpan> lines = v.layout();
            ASSERT_FALSE(lines.empty());
            // Sums the span lengths: "a\n\nb" has spans of 1, 0 and 1, which is 4 bytes less 2
            // newlines. Spaces at a wrap must therefore stay within a span, and even an empty text
            // needs one line.
            int covered = 0;
            for (const LineSpan &s : lines) {
                ASSERT_TRUE(s.start >= 0 && s.length >= 0 && s.start + s.length <= len);
                covered += s.length;
            }
            // Every byte but the newlines is on exactly one line.
            int newlines = static_cast<int>(std::count(v.w.text.begin(), v.w.text.end(), '\n'));
            ASSERT_EQ(covered, len - newlines);
        }
    }
}

} // namespace
