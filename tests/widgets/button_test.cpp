// Button input as event sequences: press, release and keys against pressed,
// focused and the number of on_click runs, flat and rounded.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <vector>

#include "tests/widgets/style_mode.h"
#include "widgets/button.h"

namespace {

// The three input ops call a handler whose result is compared with Step::taken. hide and disable
// write a widget flag directly and give no result, so they only change what later steps meet.
enum class Op { press, release, key, hide, disable };

// The member defaults let hide() and disable() name just the op. A pointer step fills x, y and
// code, while a key step passes 0, 0 and puts its keysym in code.
struct Step {
    Op op;
    int x = 0, y = 0;
    unsigned long code = 0; // pointer button or keysym
    bool taken = false;     // expected handler result (ignored for hide/disable)
};

Step press(int x, int y, unsigned b, bool taken) { return {Op::press, x, y, b, taken}; }
Step release(int x, int y, unsigned b, bool taken) { return {Op::release, x, y, b, taken}; }
Step key(KeySym k, bool taken) { return {Op::key, 0, 0, k, taken}; }
Step hide() { return {Op::hide}; }
Step disable() { return {Op::disable}; }

// pressed, focused and clicks describe the state after the last step, not after each one. What
// happens in between is seen only through the handler results in steps.
struct ButtonCase {
    const char *what;
    Look look;
    std::vector<Step> steps;
    bool pressed, focused;
    int clicks;
};

// The scan button: 20..180 x 82..116.
const int in_x = 100, in_y = 99;

// A new Button and click counter for each case keep one sequence's focus or pressed state from
// leaking into the next.
TEST(ButtonInput, EventSequences)
{
    // The same corner point (20, 82) appears under both looks: flat takes the press there because
    // the bounds are inclusive, rounded refuses it because the corner lies outside the shape.
    const ButtonCase cases[] = {
        {"click inside", Look::flat, {press(in_x, in_y, 1, true), release(in_x, in_y, 1, true)},
         false, true, 1},
        {"press inside, release outside", Look::flat,
         {press(in_x, in_y, 1, true), release(300, 300, 1, true)}, false, true, 0},
        {"press outside, release inside", Look::flat,
         {press(300, 300, 1, false), release(in_x, in_y, 1, false)}, false, false, 0},
        {"release of button 3 keeps it pressed", Look::flat,
         {press(in_x, in_y, 1, true), release(in_x, in_y, 3, false)}, true, true, 0},
        {"then button 1 releases it", Look::flat,
         {press(in_x, in_y, 1, true), release(in_x, in_y, 3, false),
          release(in_x, in_y, 1, true)},
         false, true, 1},
        {"second release does nothing", Look::flat,
         {press(in_x, in_y, 1, true), release(in_x, in_y, 1, true),
          release(in_x, in_y, 1, false)},
         false, true, 1},
        {"button 3 press", Look::flat, {press(in_x, in_y, 3, false)}, false, false, 0},
        {"keys before any click go on", Look::flat,
         {key(XK_Return, false), key(XK_space, false)}, false, false, 0},
        {"focused: Return, keypad Enter and space activate, others do not", Look::flat,
         {press(in_x, in_y, 1, true), release(300, 300, 1, true), key(XK_Return, true),
          key(XK_space, true), key(XK_KP_Enter, true), key(XK_a, false), key(XK_Tab, false)},
         false, true, 3},
        {"edge pixel with the flat look", Look::flat,
         {press(20, 82, 1, true), release(180, 116, 1, true)}, false, true, 1},
        {"corner pixel with the rounded look", Look::rounded,
         {press(20, 82, 1, false), release(20, 82, 1, false)}, false, false, 0},
        {"rounded: press inside, release on the corner", Look::rounded,
         {press(in_x, in_y, 1, true), release(180, 116, 1, true)}, false, true, 0},
        {"disabled: no press, no key", Look::flat,
         {press(in_x, in_y, 1, true), release(in_x, in_y, 1, true), disable(),
          press(in_x, in_y, 1, false), key(XK_Return, false)},
         false, true, 1},
        {"disabled while pressed: the release still activates", Look::flat,
         {press(in_x, in_y, 1, true), disable(), release(in_x, in_y, 1, true)}, false, true, 1},
        {"hidden while pressed: the release only disarms", Look::flat,
         {press(in_x, in_y, 1, true), hide(), release(in_x, in_y, 1, true)}, false, true, 0},
        {"hidden: no press; keys still work once focused", Look::flat,
         {press(in_x, in_y, 1, true), release(300, 300, 1, true), hide(),
          press(in_x, in_y, 1, false), key(XK_space, true)},
         false, true, 1},
    };
    for (const ButtonCase &c : cases) {
        // The look is not a property of the Button, and the table mixes both looks, so it has to
        // be set again for each case before any hit test.
        use_look(c.look);
        Button b;
        // These bounds put (in_x, in_y) at the centre: (20 + 180) / 2 = 100 and (82 + 116) / 2 =
        // 99.
        b.w.x1 = 20;
        b.w.y1 = 82;
        b.w.x2 = 180;
        b.w.y2 = 116;
        int clicks = 0;
        // A counter rather than a flag, so a callback that ran twice for one activation would show
        // as 2.
        b.on_click = [&clicks] { clicks++; };
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step &s = c.steps[i];
            bool taken = false;
            switch (s.op) {
            case Op::press:
                taken = b.handle_press(s.x, s.y, s.code);
                break;
            case Op::release:
                taken = b.handle_release(s.x, s.y, s.code);
                break;
            case Op::key:
                taken = b.handle_key(s.code);
                break;
            case Op::hide:
                b.w.visible = false;
                // No handler ran, so continue skips the comparison below, which would only match
                // false against false.
                continue;
            case Op::disable:
                b.w.enabled = false;
                continue;
            }
            // EXPECT lets the sequence go on after a mismatch, so the final state is still
            // reported, and the step index tells repeated presses and releases apart.
            EXPECT_EQ(taken, s.taken) << c.what << ", step " << i;
        }
        EXPECT_EQ(b.pressed, c.pressed) << c.what;
        EXPECT_EQ(b.w.focused, c.focused) << c.what;
        EXPECT_EQ(clicks, c.clicks) << c.what;
    }
}

// Activates a button without a callback twice, first with response left at its default and then
// with 7. Only the second may set activated and last_response.
TEST(ButtonActivation, RecordsANonZeroResponseAndSkipsAnEmptyCallback)
{
    use_look(Look::flat);
    Button b;
    b.w.x2 = b.w.y2 = 50;
    EXPECT_TRUE(b.handle_press(10, 10, 1));
    EXPECT_TRUE(b.handle_release(10, 10, 1)); // no on_click set: nothing to run
    // The click was complete, yet with no response set it leaves both result fields untouched.
    EXPECT_FALSE(b.activated);
    EXPECT_EQ(b.last_response, 0);
    b.response = 7;
    // The key is accepted because the earlier press left the button focused, so no second click is
    // needed.
    EXPECT_TRUE(b.handle_key(XK_Return));
    EXPECT_TRUE(b.activated);
    EXPECT_EQ(b.last_response, 7);
}

} // namespace
