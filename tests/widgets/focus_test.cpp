// The focus chain: one focused member at a time, a press moves the focus,
// Tab and Shift+Tab walk the chain and skip what cannot take the focus.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "tests/widgets/style_mode.h"
#include "widgets/button.h"
#include "widgets/entry.h"
#include "widgets/focus.h"
#include "widgets/text_view.h"

namespace {

void place(Widget &w, int x1, int y1, int x2, int y2)
{
    w.x1 = x1;
    w.y1 = y1;
    w.x2 = x2;
    w.y2 = y2;
}

// The window's form: entry, two buttons, text view, chained in that order.
struct Form {
    Entry entry;
    Button scan, example;
    TextView view;
    FocusChain chain;

    Form()
    {
        place(entry.w, 145, 12, 740, 44);
        place(scan.w, 20, 82, 180, 116);
        place(example.w, 340, 82, 530, 116);
        place(view.w, 20, 152, 740, 512);
        view.editable = false;
        chain.members = {&entry.w, &scan.w, &example.w, &view.w};
    }

    // Which members are focused, as a string of 0 and 1 in chain order.
    std::string focus() const
    {
        std::string s;
        for (const Widget *w : chain.members)
            s += w->focused ? '1' : '0';
        return s;
    }
};

TEST(FocusChain, APressMovesTheOneFocus)
{
    use_look(Look::flat);
    Form f;
    focus_widget(f.chain, &f.entry.w);
    EXPECT_EQ(f.focus(), "1000");
    EXPECT_EQ(focused_member(f.chain), &f.entry.w);

    // Each click focuses its widget and takes the focus from the one before.
    ASSERT_TRUE(f.scan.handle_press(100, 99, 1));
    EXPECT_TRUE(follow_press_focus(f.chain, &f.scan.w));
    EXPECT_EQ(f.focus(), "0100");
    ASSERT_TRUE(f.view.handle_press(300, 300, 1));
    EXPECT_TRUE(follow_press_focus(f.chain, &f.view.w));
    EXPECT_EQ(f.focus(), "0001");
    ASSERT_TRUE(f.example.handle_press(400, 99, 1));
    ASSERT_TRUE(f.example.handle_release(400, 99, 1));
    EXPECT_TRUE(follow_press_focus(f.chain, &f.example.w));
    ASSERT_TRUE(f.entry.handle_press(300, 20, 1));
    EXPECT_TRUE(follow_press_focus(f.chain, &f.entry.w));
    EXPECT_EQ(f.focus(), "1000");

    // A second press on the focused widget moves nothing; a press that did
    // not focus its widget (button 3) leaves the focus where it was.
    ASSERT_TRUE(f.entry.handle_press(310, 20, 1));
    EXPECT_FALSE(follow_press_focus(f.chain, &f.entry.w));
    EXPECT_FALSE(f.view.handle_press(300, 300, 3));
    EXPECT_FALSE(follow_press_focus(f.chain, &f.view.w));
    EXPECT_FALSE(follow_press_focus(f.chain, nullptr));
    EXPECT_EQ(f.focus(), "1000");

    // Keys follow the focus: the unfocused button no longer takes Return.
    EXPECT_FALSE(f.scan.handle_key(XK_Return));

    focus_widget(f.chain, nullptr);
    EXPECT_EQ(f.focus(), "0000");
    EXPECT_EQ(focused_member(f.chain), nullptr);
}

TEST(FocusChain, TabWalksTheChainBothWaysAndSkipsWhatCannotTakeIt)
{
    struct Step {
        bool backward;
        const char *want;
    };
    struct Case {
        const char *what;
        int start;             // member focused first, -1 none
        bool example_disabled; // and the view hidden
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"forward from the entry, wrapping", 0, false,
         {{false, "0100"}, {false, "0010"}, {false, "0001"}, {false, "1000"}}},
        {"backward from the entry, wrapping", 0, false,
         {{true, "0001"}, {true, "0010"}, {true, "0100"}, {true, "1000"}}},
        {"from nothing: first forward, last backward", -1, false,
         {{false, "1000"}, {true, "0001"}}},
        {"disabled and hidden members are skipped", 1, true,
         {{false, "1000"}, {true, "0100"}, {true, "1000"}}},
    };
    for (const Case &c : cases) {
        Form f;
        f.example.w.enabled = !c.example_disabled;
        f.view.w.visible = !c.example_disabled;
        focus_widget(f.chain, c.start < 0 ? nullptr : f.chain.members[c.start]);
        for (const Step &s : c.steps) {
            EXPECT_TRUE(focus_next(f.chain, s.backward)) << c.what;
            EXPECT_EQ(f.focus(), s.want) << c.what;
        }
    }

    Form none;
    for (Widget *w : none.chain.members)
        w->enabled = false;
    EXPECT_FALSE(focus_next(none.chain, false));
    EXPECT_EQ(none.focus(), "0000");
    FocusChain empty;
    EXPECT_FALSE(focus_next(empty, true));
}

} // namespace
