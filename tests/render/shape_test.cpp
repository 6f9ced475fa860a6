// The rasteriser's pixels, the sprite cache, and blending onto real windows
// and pixmaps of the test Xvfb (24-bit TrueColor).
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <cmath>

#include "render/panels.h"
#include "render/shape.h"
#include "tests/render/x_fixture.h"

namespace {

// The worked example: a 20 x 10 grey panel with a black one-pixel outline.
ShapeParams worked_shape(double shadow_opacity)
{
    ShapeParams p;
    p.width = 20;
    p.height = 10;
    p.radius = 4;
    p.outline = 1;
    p.top = p.bottom = Rgb{100, 100, 100};
    p.outline_color = Rgb{0, 0, 0};
    if (shadow_opacity > 0) {
        p.shadow_dy = 6;
        p.shadow_blur = 16;
        p.shadow_opacity = shadow_opacity;
    }
    return p;
}

uint32_t sprite_pixel(const ShapeSprite &s, int x, int y)
{
    return s.pixels[static_cast<size_t>(y + s.pad) * s.width + x + s.pad];
}

constexpr uint32_t not_given = 0xDEADBEEF;

struct WorkedPixel {
    int x, y;
    uint32_t plain, shadowed; // 0xAARRGGBB
};

} // namespace

TEST(Rasterizer, WorkedPixelsWithAndWithoutShadow)
{
    const WorkedPixel cases[] = {
        {9, 0, 0xFF323232, 0xFF323232},        // outline mixed half into the fill
        {0, 0, 0x00000000, 0x04000000},        // outside the corner: shadow only
        {1, 1, 0xF62E2E2E, not_given},         // anti-aliased corner
        {9, 5, 0xFF646464, 0xFF646464},        // interior
        {9, 10, 0x00000000, 0x65000000},       // just below: the shadow's core
        {9, 25, not_given, 0x00000000},        // past the shadow: transparent
    };
    ShapeSprite plain = rasterize_shape(worked_shape(0));
    ShapeSprite shadowed = rasterize_shape(worked_shape(0.45));
    ASSERT_EQ(plain.pad, 2);
    ASSERT_EQ(shadowed.pad, 24);
    ASSERT_EQ(shadowed.width, 68);
    ASSERT_EQ(shadowed.height, 58);
    for (const WorkedPixel &c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        if (c.plain != not_given) {
            EXPECT_EQ(hex(sprite_pixel(plain, c.x, c.y)), hex(c.plain));
        }
        if (c.shadowed != not_given) {
            EXPECT_EQ(hex(sprite_pixel(shadowed, c.x, c.y)), hex(c.shadowed));
        }
    }
}

TEST(Rasterizer, SpriteSizesAndPads)
{
    struct Case {
        int w, h;
        double opacity;
        int pad, sw, sh;
    } cases[] = {
        {160, 34, 0.45, 24, 208, 82},
        {720, 380, 0.09, 24, 768, 428},
        {20, 10, 0.0, 2, 24, 14},
        {3, 3, 0.0, 2, 7, 7},
    };
    for (const Case &c : cases) {
        ShapeParams p;
        p.width = c.w;
        p.height = c.h;
        p.radius = 8;
        p.outline = 1;
        p.shadow_dy = 6;
        p.shadow_blur = 16;
        p.shadow_opacity = c.opacity;
        ShapeSprite s = rasterize_shape(p);
        EXPECT_EQ(s.pad, c.pad) << c.w << "x" << c.h;
        EXPECT_EQ(s.width, c.sw);
        EXPECT_EQ(s.height, c.sh);
        EXPECT_EQ(s.pixels.size(), static_cast<size_t>(c.sw) * c.sh);
    }
}

TEST(Rasterizer, GradientRunsFromFirstToLastRow)
{
    ShapeParams p;
    p.width = 40;
    p.height = 11;
    p.radius = 2;
    p.top = Rgb{0, 100, 200};
    p.bottom = Rgb{100, 0, 250};
    ShapeSprite s = rasterize_shape(p);
    EXPECT_EQ(hex(sprite_pixel(s, 20, 0)), hex(0xFF0064C8));
    EXPECT_EQ(hex(sprite_pixel(s, 20, 5)), hex(0xFF3232E1)); // halfway: 50, 50, 225
    EXPECT_EQ(hex(sprite_pixel(s, 20, 10)), hex(0xFF6400FA));
}

namespace {

struct ShapeCall {
    int x1, y1, x2, y2, radius = 6;
    Rgb top{90, 140, 200}, bottom{60, 100, 160}, outline{10, 20, 30};
    int ow = 1, dy = 6, blur = 16;
    double opacity = 0.45;
};

bool draw(Display *d, Drawable w, const ShapeCall &c)
{
    return draw_rounded_shape(d, w, DefaultGC(d, DefaultScreen(d)), c.x1, c.y1, c.x2, c.y2,
                              c.radius, c.top, c.bottom, c.outline, c.ow, c.dy, c.blur, c.opacity);
}

ShapeParams params_of(const ShapeCall &c)
{
    ShapeParams p;
    p.width = c.x2 - c.x1;
    p.height = c.y2 - c.y1;
    p.radius = std::min(c.radius, std::min(p.width, p.height) / 2);
    p.outline = c.ow;
    p.shadow_dy = c.dy;
    p.shadow_blur = c.blur;
    p.shadow_opacity = c.opacity;
    p.top = c.top;
    p.bottom = c.bottom;
    p.outline_color = c.outline;
    return p;
}

} // namespace

TEST(DrawRoundedShape, TooThinShapesAreLeftToTheFlatPath)
{
    Display *d = test_display();
    Window w = make_window(d, 100, 100, 0x808080);
    EXPECT_FALSE(draw(d, w, ShapeCall{10, 10, 12, 50}));
    EXPECT_FALSE(draw(d, w, ShapeCall{10, 10, 50, 12}));
    EXPECT_TRUE(draw(d, w, ShapeCall{10, 10, 13, 13}));
    XDestroyWindow(d, w);
}

TEST(DrawRoundedShape, BlendsOverTheWindowsOwnPixels)
{
    Display *d = test_display();
    Window w = make_window(d, 120, 80, 0xFFFFFF);
    // Black, no outline, a shadow of opacity 128/255 far below: shadow-only
    // rows are black at alpha 128 over white.
    ShapeCall c{20, 5, 60, 15};
    c.top = c.bottom = Rgb{0, 0, 0};
    c.ow = 0;
    c.dy = 30;
    c.blur = 2;
    c.opacity = 128.0 / 255.0;
    ShapeSprite s = rasterize_shape(params_of(c));
    ASSERT_EQ(hex(sprite_pixel(s, 20, 35)), hex(0x80000000));
    ASSERT_TRUE(draw(d, w, c));
    EXPECT_EQ(hex(pixel_at(d, w, 40, 40)), hex(0x7F7F7F)); // (0 x 128 + 255 x 127) / 255
    EXPECT_EQ(hex(pixel_at(d, w, 40, 10)), hex(0x000000)); // opaque interior
    EXPECT_EQ(hex(pixel_at(d, w, 5, 10)), hex(0xFFFFFF));  // transparent pad
    EXPECT_EQ(hex(pixel_at(d, w, 110, 70)), hex(0xFFFFFF)); // outside the sprite
    // Over grey 100 the blend truncates: 100 x 127 / 255 = 49.8 gives 49.
    fill_rect(d, w, 0x646464, 0, 0, 120, 80);
    ASSERT_TRUE(draw(d, w, c));
    EXPECT_EQ(hex(pixel_at(d, w, 40, 40)), hex(0x313131));
    XDestroyWindow(d, w);
}

TEST(DrawRoundedShape, PartlyOutsideIsClippedAndWhollyOutsideDrawsNothing)
{
    Display *d = test_display();
    const int W = 100, H = 60, off = 200;
    Window small = make_window(d, W, H, 0x304050);
    Window big = make_window(d, W + 2 * off, H + 2 * off, 0x304050, 300, 0);
    // The same shape hanging over the top-left corner of the small window and
    // wholly inside the big one, shifted by `off`.
    ShapeCall c{-30, -20, 50, 30};
    ASSERT_TRUE(draw(d, small, c));
    ShapeCall shifted{c.x1 + off, c.y1 + off, c.x2 + off, c.y2 + off};
    ASSERT_TRUE(draw(d, big, shifted));
    std::vector<uint32_t> clipped = read_pixels(d, small, 0, 0, W, H);
    std::vector<uint32_t> whole = read_pixels(d, big, off, off, W, H);
    ASSERT_EQ(clipped.size(), whole.size());
    EXPECT_TRUE(clipped == whole);
    EXPECT_NE(hex(clipped[0]), hex(0x304050)); // the shape did reach the corner
    EXPECT_EQ(hex(clipped[W * H - 1]), hex(0x304050));

    // Wholly outside, on every side: true, and the window is untouched.
    std::vector<uint32_t> before = read_pixels(d, small, 0, 0, W, H);
    const ShapeCall outside[] = {{W + 30, 10, W + 60, 40}, {-90, 10, -30, 40},
                                 {10, H + 30, 60, H + 50}, {10, -90, 60, -30}};
    for (const ShapeCall &o : outside)
        EXPECT_TRUE(draw(d, small, o));
    EXPECT_TRUE(read_pixels(d, small, 0, 0, W, H) == before);
    XDestroyWindow(d, small);
    XDestroyWindow(d, big);
}

TEST(SpriteCache, EqualShapesShareOneSpriteAndOpacityTellsThemApart)
{
    Display *d = test_display();
    Window w = make_window(d, 200, 100, 0x000000);
    ShapeCall dark{10, 10, 90, 40};
    dark.top = Rgb{1, 2, 3}; // colours used by no other test
    size_t before = sprite_cache_size();
    ASSERT_TRUE(draw(d, w, dark));
    ShapeCall moved = dark;
    moved.x1 += 50;
    moved.x2 += 50;
    ASSERT_TRUE(draw(d, w, moved));
    EXPECT_EQ(sprite_cache_size(), before + 1);
    ShapeCall light = dark;
    light.opacity = 0.18;
    ASSERT_TRUE(draw(d, w, light));
    EXPECT_EQ(sprite_cache_size(), before + 2);
    XDestroyWindow(d, w);
}

TEST(SpriteCache, AddingToAFullCacheEmptiesItFirst)
{
    Display *d = test_display();
    Window w = make_window(d, 20, 20, 0x000000);
    // Shapes far outside the window still go through the cache, but cost no
    // image transfer.
    int n = 0;
    auto add_distinct = [&] {
        ShapeCall c{1000, 1000, 1004, 1004};
        c.outline = Rgb{n & 0xFF, (n >> 8) & 0xFF, 77};
        ++n;
        ASSERT_TRUE(draw(d, w, c));
    };
    size_t guard = 0;
    while (sprite_cache_size() < 1025 && guard++ < 2000)
        add_distinct();
    ASSERT_EQ(sprite_cache_size(), 1025u);
    add_distinct();
    EXPECT_EQ(sprite_cache_size(), 1u);
    XDestroyWindow(d, w);
}

// Frames bound the cache by bytes for the window they are drawn for: a
// resize leaves the sprites of the old sizes behind, and they go once they
// are idle or over the budget; what the frame just drew always stays.
TEST(SpriteCache, FramesKeepItWithinTheWindowsBudgetAndForgetIdleSizes)
{
    Display *d = test_display();
    Window w = make_window(d, 20, 20, 0x000000);
    const int win_w = 300, win_h = 200;
    const size_t budget = sprite_cache_budget(win_w, win_h);
    EXPECT_EQ(budget, sprite_budget_floor) << "a small window gets the floor";
    EXPECT_EQ(sprite_cache_budget(1000, 800), 3u * 1048 * 848 * 4);
    // A "window-sized" panel (as the report view is) per frame, each frame
    // at another size; outside the drawable, so no pixels move.
    auto frame_with_panel = [&](int width, int height, Rgb colour) {
        sprite_cache_begin_frame();
        ShapeCall c{1000, 1000, 1000 + width, 1000 + height};
        c.top = colour;
        EXPECT_TRUE(draw(d, w, c));
        sprite_cache_end_frame(win_w, win_h);
    };
    for (int i = 0; i < 40; i++)
        frame_with_panel(500 + i, 400, Rgb{9, 9, 9});
    // Each sprite is about 0.9 MB: the 4 MB budget keeps four.
    EXPECT_LE(sprite_cache_bytes(), budget);
    EXPECT_GT(sprite_cache_bytes(), budget / 2);

    // One frame drawing more than the budget keeps it all, until later
    // frames no longer draw it.
    sprite_cache_begin_frame();
    for (int i = 0; i < 8; i++) {
        ShapeCall c{1000, 1000, 1700 + i, 1500};
        c.top = Rgb{8, 8, 8};
        EXPECT_TRUE(draw(d, w, c));
    }
    sprite_cache_end_frame(win_w, win_h);
    EXPECT_GT(sprite_cache_bytes(), budget);
    size_t small_sprites = sprite_cache_size();
    for (int i = 0; i < sprite_idle_frames; i++) {
        sprite_cache_begin_frame();
        ShapeCall c{1000, 1000, 1040, 1030};
        c.top = Rgb{7, 7, 7};
        EXPECT_TRUE(draw(d, w, c));
        sprite_cache_end_frame(win_w, win_h);
    }
    EXPECT_LT(sprite_cache_size(), small_sprites);
    EXPECT_LE(sprite_cache_bytes(), budget);
    EXPECT_EQ(sprite_cache_size(), 1u) << "only the sprite the frames still draw";
    XDestroyWindow(d, w);
}

// The frame is a pixmap: a panel drawn on one blends over the pixmap's own
// pixels exactly as over an open window's, also where a window covers the
// window that shows it or where that window hangs off the screen.
TEST(DrawRoundedShape, PixmapBlendsExactlyAsAnOpenWindow)
{
    Display *d = test_display();
    const int W = 200, H = 100;
    const unsigned long bg = 0x0000FF;
    Window open = make_window(d, W, H, bg);
    Window shown = make_window(d, W, H, bg, -60, 300);   // partly off the screen
    Window cover = make_window(d, 120, 80, 0xFF0000, 0, 300); // over it
    Pixmap frame = XCreatePixmap(d, shown, W, H, DefaultDepth(d, DefaultScreen(d)));
    fill_rect(d, frame, bg, 0, 0, W, H);
    ShapeCall c{20, 20, 180, 54};
    ASSERT_TRUE(draw(d, open, c));
    ASSERT_TRUE(draw(d, frame, c));
    std::vector<uint32_t> want = read_pixels(d, open, 0, 0, W, H);
    EXPECT_TRUE(read_pixels(d, frame, 0, 0, W, H) == want);
    EXPECT_NE(hex(want[(30 * W) + 100]), hex(bg)); // the panel is there
    XFreePixmap(d, frame);
    XDestroyWindow(d, cover);
    XDestroyWindow(d, shown);
    XDestroyWindow(d, open);
}

// Servers whose default visual is not 24-bit TrueColor draw flat.
TEST(FlatFallback, ShallowOrPaletteScreensDrawFlatPanels)
{
    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        XvfbServer server;
        std::string error;
        ASSERT_TRUE(start_xvfb(server, error, depth, 640, 480)) << error;
        Display *d = open_kept_display(server);
        ASSERT_NE(d, nullptr);
        int screen = DefaultScreen(d);
        Window w = make_window(d, 200, 100, BlackPixel(d, screen));
        EXPECT_FALSE(draw(d, w, ShapeCall{20, 20, 180, 54}));

        const Theme *theme = find_theme("github-light");
        init_rounded_style(theme);
        ASSERT_TRUE(rounded_in_effect());
        WidgetStyle style;
        style.has_rgb = true;
        style.fill_rgb = Rgb{255, 255, 255};
        style.fill_pixel = WhitePixel(d, screen);
        style.corner_radius = 0;
        EXPECT_FALSE(fill_panel(d, w, DefaultGC(d, screen), style, 20, 20, 180, 54).rasterised);
        XSync(d, False);
        XImage *image = XGetImage(d, w, 20, 20, 1, 1, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(XGetPixel(image, 0, 0), WhitePixel(d, screen)); // square flat corner
        XDestroyImage(image);
        rounded_style() = RoundedStyle();
        stop_xvfb(server);
    }
}
