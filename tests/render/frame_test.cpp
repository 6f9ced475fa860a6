// The frame against real windows: what a full redraw leaves in the pixmap and
// on the window, which Exposes are answered from it in each render mode, the
// resize that remakes it, and windows covered, off the screen or unmapped
// while it is drawn.
#include <gtest/gtest.h>

#include "render/frame.h"
#include "render/render_mode.h"
#include "render/shape.h"
#include "tests/render/x_fixture.h"

namespace {

constexpr int W = 120, H = 80;
constexpr uint32_t background = 0x102030, drawn = 0x22AA44, damage = 0xDD1133;

class FrameTest : public testing::Test {
protected:
    Display *d = test_display();
    Window w = 0;
    Frame frame;

    void start(RenderMode mode, int x = 0, int y = 0, bool map = true)
    {
        render_mode() = mode;
        w = make_window(d, W, H, background, x, y, map);
        init_frame(frame, d, w, W, H, DefaultDepth(d, DefaultScreen(d)), background);
    }
    void TearDown() override
    {
        if (frame.pixmap)
            XFreePixmap(d, frame.pixmap);
        if (frame.gc)
            XFreeGC(d, frame.gc);
        if (w)
            XDestroyWindow(d, w);
        XSync(d, False);
        render_mode() = RenderMode::retained;
    }
    // A full redraw: the frame cleared, a block drawn into it, shown.
    void redraw()
    {
        Drawable target = begin_frame(frame);
        fill_rect(d, target, drawn, 10, 10, 60, 40);
        end_frame(frame);
        XSync(d, False);
    }
    bool expose(int x, int y, int width, int height)
    {
        bool shown = present_expose(frame, x, y, width, height);
        XSync(d, False);
        return shown;
    }
    void damage_window() { fill_rect(d, w, damage, 0, 0, W, H); }
    // What a full frame shows at (x, y).
    static uint32_t frame_pixel(int x, int y)
    {
        return x >= 10 && x < 70 && y >= 10 && y < 50 ? drawn : background;
    }
    // Pixels of the window that differ from `want(x, y)`.
    template <typename F> int wrong_pixels(F want)
    {
        std::vector<uint32_t> px = read_pixels(d, w, 0, 0, W, H);
        int wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                wrong += px[y * W + x] != want(x, y);
        return wrong;
    }
};

} // namespace

TEST_F(FrameTest, RedrawDrawsIntoThePixmapShowsItAndSharesIt)
{
    start(RenderMode::retained);
    EXPECT_EQ(frame.shared.pixmap, 0u);
    damage_window();
    redraw();
    ASSERT_NE(frame.pixmap, 0u);
    EXPECT_TRUE(frame.complete);
    EXPECT_EQ(frame.shared.pixmap, frame.pixmap);
    EXPECT_EQ(frame.shared.width, W);
    EXPECT_EQ(frame.shared.height, H);
    // The clear covered the whole pixmap, and the window shows all of it.
    EXPECT_EQ(hex(pixel_at(d, frame.pixmap, W - 1, H - 1)), hex(background));
    EXPECT_EQ(wrong_pixels(frame_pixel), 0);
    // The copies ask for no GraphicsExpose or NoExpose events.
    XEvent e;
    EXPECT_FALSE(XCheckTypedEvent(d, NoExpose, &e));
    EXPECT_FALSE(XCheckTypedEvent(d, GraphicsExpose, &e));
}

TEST_F(FrameTest, ExposeInTheThreeModes)
{
    struct Case {
        RenderMode mode;
        bool answered;                    // from the frame, no redraw needed
        int rx, ry, rw, rh;               // the part put back: 0 x 0 none
    } cases[] = {
        {RenderMode::immediate, false, 0, 0, 0, 0},
        {RenderMode::dirty, true, 30, 20, 15, 10}, // only the exposed rectangle
        {RenderMode::retained, true, 0, 0, W, H},  // the whole frame
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        start(c.mode);
        // No frame drawn yet: every mode redraws.
        EXPECT_FALSE(expose(0, 0, W, H));
        redraw();
        // The first Expose after the first frame is answered like any later one.
        for (int round = 0; round < 2; ++round) {
            damage_window();
            EXPECT_EQ(expose(30, 20, 15, 10), c.answered);
            EXPECT_EQ(wrong_pixels([&](int x, int y) {
                          bool back = x >= c.rx && x < c.rx + c.rw && y >= c.ry && y < c.ry + c.rh;
                          return back ? frame_pixel(x, y) : damage;
                      }),
                      0);
        }
        TearDown();
        frame = Frame();
        w = 0;
    }
}

TEST_F(FrameTest, DirtyExposeShowsOnlyItsOverlapWithTheFrame)
{
    start(RenderMode::dirty);
    redraw();
    struct Case {
        int x, y, width, height;
        int cx, cy, cw, ch; // the part that must be repaired; 0 x 0: none
    } cases[] = {
        {20, 10, 30, 20, 20, 10, 30, 20},       // inside
        {-10, -5, 30, 20, 0, 0, 20, 15},        // over the top-left corner
        {W - 10, H - 10, 50, 50, W - 10, H - 10, 10, 10}, // over the far corner
        {W + 5, 0, 10, 10, 0, 0, 0, 0},         // wholly outside: nothing, still true
        {30, 30, 0, 20, 0, 0, W, H},            // empty width: the whole frame
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.width << "x" << c.height);
        damage_window();
        EXPECT_TRUE(expose(c.x, c.y, c.width, c.height));
        EXPECT_EQ(wrong_pixels([&](int x, int y) {
                      bool inside = x >= c.cx && x < c.cx + c.cw && y >= c.cy && y < c.cy + c.ch;
                      return inside ? frame_pixel(x, y) : damage;
                  }),
                  0);
    }
}

TEST_F(FrameTest, ResizeRemakesTheFrameAtTheNextRedraw)
{
    start(RenderMode::retained);
    redraw();
    Pixmap old = frame.pixmap;
    XResizeWindow(d, w, W + 40, H + 20);
    note_window_size(frame, W + 40, H + 20);
    XSync(d, False);
    EXPECT_FALSE(expose(0, 0, W + 40, H + 20)); // a frame of the old size is not shown
    redraw();
    EXPECT_NE(frame.pixmap, old);
    EXPECT_EQ(frame.width, W + 40);
    EXPECT_EQ(frame.height, H + 20);
    EXPECT_EQ(frame.shared.pixmap, frame.pixmap);
    EXPECT_EQ(frame.shared.width, W + 40);
    EXPECT_EQ(frame.shared.height, H + 20);
    fill_rect(d, w, damage, 0, 0, W + 40, H + 20);
    EXPECT_TRUE(expose(0, 0, W + 40, H + 20));
    for (uint32_t p : read_pixels(d, w, W, 0, 40, H + 20))
        ASSERT_EQ(hex(p), hex(background)); // the new part was cleared too
    // The same size again keeps the pixmap.
    Pixmap kept = frame.pixmap;
    note_window_size(frame, W + 40, H + 20);
    redraw();
    EXPECT_EQ(frame.pixmap, kept);
}

// A rounded panel blends over the frame's pixels, whatever happens to the
// window: drawn while another window covers it, while it hangs off the
// screen, or before it is mapped, the frame is pixel for pixel the one drawn
// in the open, and uncovering shows it whole.
TEST_F(FrameTest, PanelDrawnWhileHiddenMatchesOneDrawnInTheOpen)
{
    auto draw_panel_frame = [&] {
        Drawable target = begin_frame(frame);
        ASSERT_TRUE(draw_rounded_shape(d, target, DefaultGC(d, DefaultScreen(d)), 8, 8, 100, 50,
                                       8, Rgb{200, 210, 220}, Rgb{180, 190, 200}, Rgb{20, 20, 20},
                                       1, 6, 16, 0.45));
        end_frame(frame);
        XSync(d, False);
    };
    start(RenderMode::retained);
    draw_panel_frame();
    std::vector<uint32_t> open = read_pixels(d, w, 0, 0, W, H);
    TearDown();

    struct Case {
        const char *name;
        int x, y;
        bool map, cover;
    } cases[] = {
        {"covered", 0, 0, true, true},
        {"partly off the screen", -70, 0, true, false},
        {"not mapped yet", 0, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        frame = Frame();
        start(RenderMode::retained, c.x, c.y, c.map);
        Window cover = c.cover ? make_window(d, W - 20, H - 20, 0xFF00FF, 10, 10) : 0;
        draw_panel_frame();
        EXPECT_TRUE(read_pixels(d, frame.pixmap, 0, 0, W, H) == open);
        if (cover)
            XDestroyWindow(d, cover);
        if (c.x < 0)
            XMoveWindow(d, w, 0, 0);
        if (!c.map)
            map_and_wait(d, w);
        damage_window();
        EXPECT_TRUE(expose(0, 0, W, H));
        EXPECT_TRUE(read_pixels(d, w, 0, 0, W, H) == open);
        TearDown();
        w = 0;
    }
    frame = Frame();
}
