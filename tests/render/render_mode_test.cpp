// Render modes and the back buffer against real windows: which Exposes are
// answered from the pixmap, what gets copied, and when the buffer is remade.
#include <gtest/gtest.h>

#include "render/render_mode.h"
#include "tests/render/x_fixture.h"

TEST(RenderMode, DecidedFromTheEnvironmentValue)
{
    struct Case {
        const char *value;
        RenderMode mode;
    } cases[] = {
        {nullptr, RenderMode::retained},   {"immediate", RenderMode::immediate},
        {"dirty", RenderMode::dirty},      {"retained", RenderMode::retained},
        {"DIRTY", RenderMode::retained},   {"prerender", RenderMode::retained},
        {"", RenderMode::retained},        {"dirty ", RenderMode::retained},
    };
    for (const Case &c : cases)
        EXPECT_EQ(render_mode_from_env(c.value), c.mode) << (c.value ? c.value : "(unset)");
}

namespace {

constexpr int W = 120, H = 80;
constexpr uint32_t frame = 0x22AA44, damage = 0xDD1133;

// A viewable window holding a "frame", and a fresh back buffer in `mode`.
class BackBufferTest : public testing::Test {
protected:
    Display *d = test_display();
    Window w = 0;

    void start(RenderMode mode)
    {
        render_mode() = mode;
        back_buffer() = BackBuffer();
        w = make_window(d, W, H, 0x000000);
    }
    void TearDown() override
    {
        XDestroyWindow(d, w);
        XSync(d, False);
        back_buffer() = BackBuffer();
        render_mode() = RenderMode::retained;
    }
    // What the loop does for a full redraw: draw, flush, keep the frame.
    void redraw()
    {
        fill_rect(d, w, frame, 0, 0, W, H);
        XFlush(d);
        retain_frame(d, w);
        XSync(d, False);
    }
    bool expose(int x, int y, int width, int height)
    {
        return present_expose(d, w, x, y, width, height);
    }
    void damage_window() { fill_rect(d, w, damage, 0, 0, W, H); }
    // Every pixel of the rectangle is `colour`.
    bool region_is(int x, int y, int width, int height, uint32_t colour)
    {
        for (uint32_t p : read_pixels(d, w, x, y, width, height))
            if (p != colour)
                return false;
        return true;
    }
};

} // namespace

TEST_F(BackBufferTest, FirstExposeAlwaysRedrawsAndOnlyThenIsAFrameKept)
{
    for (RenderMode mode : {RenderMode::immediate, RenderMode::dirty, RenderMode::retained}) {
        SCOPED_TRACE(static_cast<int>(mode));
        if (w)
            XDestroyWindow(d, w);
        start(mode);
        redraw(); // the frame drawn before the loop: not yet on the screen
        EXPECT_EQ(back_buffer().pixmap, 0u);
        EXPECT_FALSE(expose(0, 0, W, H));
        EXPECT_TRUE(back_buffer().expose_seen);
        redraw();
        EXPECT_EQ(back_buffer().pixmap != 0, mode != RenderMode::immediate);
        EXPECT_EQ(back_buffer().valid, mode != RenderMode::immediate);
    }
}

TEST_F(BackBufferTest, RetainedExposeIsAnsweredFromThePixmapWithoutARedraw)
{
    start(RenderMode::retained);
    expose(0, 0, W, H);
    redraw();
    damage_window();
    // Only a corner is exposed, but retained mode puts back the whole frame.
    EXPECT_TRUE(expose(10, 10, 5, 5));
    EXPECT_TRUE(region_is(0, 0, W, H, frame));
    damage_window();
    EXPECT_TRUE(expose(0, 0, W, H));
    EXPECT_TRUE(region_is(0, 0, W, H, frame));
}

TEST_F(BackBufferTest, DirtyExposeCopiesOnlyItsOverlapWithTheBuffer)
{
    start(RenderMode::dirty);
    expose(0, 0, W, H);
    redraw();
    struct Case {
        int x, y, width, height;
        int cx, cy, cw, ch; // the part that must be repaired; 0 x 0: none
    } cases[] = {
        {20, 10, 30, 20, 20, 10, 30, 20},       // inside
        {-10, -5, 30, 20, 0, 0, 20, 15},        // over the top-left corner
        {W - 10, H - 10, 50, 50, W - 10, H - 10, 10, 10}, // over the far corner
        {W + 5, 0, 10, 10, 0, 0, 0, 0},         // wholly outside: nothing, still true
        {30, 30, 0, 20, 0, 0, W, H},            // empty width: the whole buffer
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.width << "x" << c.height);
        damage_window();
        EXPECT_TRUE(expose(c.x, c.y, c.width, c.height));
        XSync(d, False);
        std::vector<uint32_t> px = read_pixels(d, w, 0, 0, W, H);
        int wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                bool inside = x >= c.cx && x < c.cx + c.cw && y >= c.cy && y < c.cy + c.ch;
                wrong += px[y * W + x] != (inside ? frame : damage);
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(BackBufferTest, ImmediateModeRedrawsEveryExposeAndKeepsNothing)
{
    start(RenderMode::immediate);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(expose(0, 0, W, H));
        redraw();
    }
    EXPECT_EQ(back_buffer().pixmap, 0u);
}

TEST_F(BackBufferTest, ResizeForcesARedrawAndANewPixmap)
{
    start(RenderMode::retained);
    expose(0, 0, W, H);
    redraw();
    Pixmap old = back_buffer().pixmap;
    ASSERT_NE(old, 0u);
    XResizeWindow(d, w, W + 40, H + 20);
    XSync(d, False);
    EXPECT_FALSE(expose(0, 0, W + 40, H + 20));
    EXPECT_FALSE(back_buffer().valid);
    fill_rect(d, w, frame, 0, 0, W + 40, H + 20);
    retain_frame(d, w);
    XSync(d, False);
    EXPECT_NE(back_buffer().pixmap, old);
    EXPECT_EQ(back_buffer().width, W + 40);
    EXPECT_EQ(back_buffer().height, H + 20);
    EXPECT_TRUE(back_buffer().valid);
    damage_window();
    EXPECT_TRUE(expose(0, 0, W + 40, H + 20));
    EXPECT_TRUE(region_is(0, 0, W + 40, H + 20, frame));
}

TEST_F(BackBufferTest, UnmappedWindowIsNotCopiedAndTheOldBufferStays)
{
    start(RenderMode::retained);
    expose(0, 0, W, H);
    redraw();
    Pixmap kept = back_buffer().pixmap;
    XUnmapWindow(d, w);
    XSync(d, False);
    fill_rect(d, w, damage, 0, 0, W, H);
    retain_frame(d, w);
    EXPECT_EQ(back_buffer().pixmap, kept);
    EXPECT_TRUE(back_buffer().valid);
    map_and_wait(d, w);
    EXPECT_TRUE(expose(0, 0, W, H));
    EXPECT_TRUE(region_is(0, 0, W, H, frame));
}

// A window-to-pixmap copy cannot copy what another window covers; the server
// reports the hole as GraphicsExpose on the pixmap, and the buffer must not
// answer an Expose with it.
TEST_F(BackBufferTest, CopyWithHolesMakesTheBufferInvalid)
{
    start(RenderMode::retained);
    expose(0, 0, W, H);
    Window cover = make_window(d, 30, 30, 0x0000FF, 10, 10);
    redraw();
    XEvent event;
    bool seen = false;
    while (XCheckTypedEvent(d, GraphicsExpose, &event)) {
        seen = seen || event.xgraphicsexpose.drawable == back_buffer().pixmap;
        note_graphics_expose(event.xgraphicsexpose.drawable);
    }
    EXPECT_TRUE(seen);
    EXPECT_FALSE(back_buffer().valid);
    EXPECT_FALSE(expose(0, 0, W, H));

    // A GraphicsExpose for another drawable leaves a good buffer alone.
    XDestroyWindow(d, cover);
    redraw();
    ASSERT_TRUE(back_buffer().valid);
    note_graphics_expose(w);
    EXPECT_TRUE(back_buffer().valid);

    // An Expose that arrives before the loop has seen the GraphicsExpose
    // still finds the buffer unusable.
    cover = make_window(d, 30, 30, 0x0000FF, 10, 10);
    redraw();
    XUnmapWindow(d, cover);
    XSync(d, False);
    EXPECT_FALSE(expose(0, 0, W, H));
    XDestroyWindow(d, cover);
}
