// Hit test with and without the rounded style, and the focus rule.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "tests/widgets/style_mode.h"
#include "widgets/button.h"
#include "widgets/entry.h"
#include "widgets/text_view.h"

namespace {

Widget rect(int x1, int y1, int x2, int y2)
{
    Widget w;
    w.x1 = x1;
    w.y1 = y1;
    w.x2 = x2;
    w.y2 = y2;
    return w;
}

struct HitCase {
    const char *what;
    Widget w;
    int x, y;
    bool flat, rounded; // expected inside with each look
};

TEST(WidgetContains, EdgesAndRoundedCorners)
{
    Widget button = rect(20, 82, 180, 116); // 160 x 34: r = 8
    Widget entry = rect(145, 12, 740, 44);  // 595 x 32: large factor, r = 16
    Widget tiny = rect(5, 5, 6, 6);         // 1 x 1: r = 0
    const HitCase cases[] = {
        {"top-left corner pixel", button, 20, 82, true, false},
        {"corner plus radius on the top edge", button, 28, 82, true, true},
        {"one short of the radius on the top edge", button, 27, 82, true, false},
        {"right edge, top row", button, 180, 82, true, false},
        {"right edge, middle", button, 180, 99, true, true},
        {"bottom-right corner", button, 180, 116, true, false},
        {"exactly on the corner circle", button, 28 - 8, 90, true, true},
        {"diagonal just inside the arc", button, 23, 85, true, true},
        {"diagonal just outside the arc", button, 22, 84, true, false},
        {"left of the rectangle", button, 19, 99, false, false},
        {"below the rectangle", button, 100, 117, false, false},
        {"wide entry: radius 16 on top edge", entry, 161, 12, true, true},
        {"wide entry: 8 in on both axes", entry, 153, 20, true, true},
        {"wide entry: outside a 16 arc, inside an 8 one", entry, 149, 16, true, false},
        {"zero radius keeps the corner", tiny, 5, 5, true, true},
        {"zero radius bottom-right", tiny, 6, 6, true, true},
    };
    for (Look look : {Look::flat, Look::rounded}) {
        use_look(look);
        for (const HitCase &c : cases)
            EXPECT_EQ(c.w.contains(c.x, c.y), look == Look::rounded ? c.rounded : c.flat)
                << c.what << " (" << look_name(look) << ")";
    }
}

// PANELKIT_ROUNDED is taken once, when the style is set up at start: its
// value then decides the hit test, and a later change of the variable does not.
TEST(WidgetContains, RoundedSwitchIsTakenAtStart)
{
    Widget button = rect(20, 82, 180, 116);
    const struct {
        const char *value;
        bool inside;
    } cases[] = {{"off", true}, {"0", true}, {"OFF", false}, {"false", false}, {"1", false}};
    for (const auto &c : cases) {
        rounded_style() = RoundedStyle();
        init_rounded_style(find_theme("github-light"), rounded_switch_off(c.value));
        EXPECT_EQ(button.contains(20, 82), c.inside) << "PANELKIT_ROUNDED=" << c.value;
    }
    use_look(Look::rounded);
    setenv("PANELKIT_ROUNDED", "off", 1);
    EXPECT_FALSE(button.contains(20, 82));
    unsetenv("PANELKIT_ROUNDED");
}

TEST(WidgetFocus, ClicksFocusForGoodAndOnlyWithButtonOne)
{
    use_look(Look::flat);
    Button b;
    b.w = rect(20, 82, 180, 116);
    Entry e;
    e.w = rect(145, 12, 740, 44);
    TextView v;
    v.w = rect(20, 152, 740, 512);

    EXPECT_FALSE(b.handle_press(100, 99, 3));
    EXPECT_FALSE(e.handle_press(300, 20, 2));
    EXPECT_FALSE(v.handle_press(300, 300, 3));
    EXPECT_FALSE(b.w.focused || e.w.focused || v.w.focused);

    EXPECT_TRUE(b.handle_press(100, 99, 1));
    EXPECT_TRUE(b.handle_release(100, 99, 1));
    EXPECT_TRUE(e.handle_press(300, 20, 1));
    EXPECT_TRUE(v.handle_press(300, 300, 1));
    // Presses elsewhere and keys never take focus away: a widget gives its
    // focus up only to the window's focus chain (focus_test.cpp).
    EXPECT_FALSE(b.handle_press(5, 5, 1));
    EXPECT_FALSE(b.handle_key(XK_Escape));
    EXPECT_TRUE(b.w.focused && e.w.focused && v.w.focused);

    // A disabled or hidden widget is not focused by a click.
    Entry hidden, disabled;
    hidden.w = disabled.w = rect(145, 12, 740, 44);
    hidden.w.visible = false;
    disabled.w.enabled = false;
    EXPECT_FALSE(hidden.handle_press(300, 20, 1));
    EXPECT_FALSE(disabled.handle_press(300, 20, 1));
    EXPECT_FALSE(hidden.w.focused || disabled.w.focused);
}

} // namespace
