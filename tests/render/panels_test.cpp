// Panel drawing: the rounded style's length rules and switch, the gradient,
// the shapes handed to the rasteriser, flat geometry, the border rule after
// a rasterised fill, and caption placement from the font's own metrics.
#include <gtest/gtest.h>

#include <cstdlib>

#include "render/panels.h"
#include "render/shape.h"
#include "tests/render/x_fixture.h"

namespace {

const char *const misc13 = "-misc-fixed-medium-r-normal--13-*";

// Every test starts with the rounded style off and PANELKIT_ROUNDED unset.
class PanelTest : public testing::Test {
protected:
    Display *d = test_display();
    int screen = DefaultScreen(test_display());
    GC gc = DefaultGC(test_display(), DefaultScreen(test_display()));
    std::vector<Window> windows;

    void SetUp() override
    {
        unsetenv("PANELKIT_ROUNDED");
        rounded_style() = RoundedStyle();
    }
    void TearDown() override
    {
        for (Window w : windows)
            XDestroyWindow(d, w);
        XSync(d, False);
        unsetenv("PANELKIT_ROUNDED");
        rounded_style() = RoundedStyle();
    }
    Window window(int width, int height, unsigned long bg, int x, int y)
    {
        windows.push_back(make_window(d, width, height, bg, x, y));
        return windows.back();
    }
    void use_theme(const char *id)
    {
        const Theme *theme = find_theme(id);
        ASSERT_NE(theme, nullptr);
        init_rounded_style(theme);
        ASSERT_TRUE(rounded_in_effect());
    }
    WidgetStyle style(int corner_radius = 6, int border_width = 1)
    {
        WidgetStyle s;
        s.fill_rgb = Rgb{225, 225, 225};
        s.border_rgb = Rgb{60, 60, 60};
        s.text_rgb = Rgb{20, 20, 20};
        s.fill_pixel = alloc_color(d, screen, 225, 225, 225);
        s.border_pixel = alloc_color(d, screen, 60, 60, 60);
        s.text_pixel = alloc_color(d, screen, 20, 20, 20);
        s.has_rgb = true;
        s.corner_radius = corner_radius;
        s.border_width = border_width;
        s.font = load_font(d, misc13);
        return s;
    }
    // Whether the rasteriser's cache already holds exactly this shape.
    bool sprite_exists(Window w, int x1, int y1, int x2, int y2, int radius, Rgb fill,
                       Rgb outline, double opacity)
    {
        Rgb top, bottom;
        panel_gradient(fill, top, bottom);
        size_t before = sprite_cache_size();
        draw_rounded_shape(d, w, gc, x1, y1, x2, y2, radius, top, bottom, outline, 1, 6, 16,
                           opacity);
        return sprite_cache_size() == before;
    }
};

} // namespace

TEST(RoundedStyleRules, RadiiAndInsets)
{
    rounded_style() = RoundedStyle();
    struct Case {
        int w, h, font, radius;
    } radii[] = {
        {200, 22, 13, 8},   {720, 380, 13, 18}, {10, 10, 13, 5},  {160, 34, 13, 8},
        {595, 32, 0, 16},   {300, 32, 0, 16},   {299, 89, 0, 8},  {100, 90, 0, 18},
        {400, 400, 50, 44}, {0, 0, 13, 0},      {-4, 20, 13, 0},
    };
    for (const Case &c : radii)
        EXPECT_EQ(panel_radius(c.w, c.h, c.font), c.radius) << c.w << "x" << c.h << " " << c.font;
    const int insets[][2] = {{13, 14}, {0, 14}, {20, 18}, {50, 36}};
    for (const auto &c : insets)
        EXPECT_EQ(text_inset(c[0]), c[1]) << c[0];
    EXPECT_EQ(round_half_away(2.5), 3);
    EXPECT_EQ(round_half_away(-2.5), -3);
}

TEST_F(PanelTest, RoundedOnlyWithAThemeAndUnlessTheVariableSaysOff)
{
    init_rounded_style(nullptr, rounded_switch_off("1"));
    EXPECT_FALSE(rounded_in_effect());
    struct Case {
        const char *value;
        bool rounded;
    } cases[] = {{nullptr, true}, {"off", false}, {"0", false}, {"OFF", true},
                 {"false", true}, {"1", true},    {"", true}};
    for (const Case &c : cases) {
        rounded_style() = RoundedStyle();
        init_rounded_style(find_theme("nord"), rounded_switch_off(c.value));
        EXPECT_EQ(rounded_in_effect(), c.rounded) << (c.value ? c.value : "(unset)");
    }
    // The switch is taken at start: the variable changed later changes nothing.
    rounded_style() = RoundedStyle();
    init_rounded_style(find_theme("nord"));
    setenv("PANELKIT_ROUNDED", "off", 1);
    EXPECT_TRUE(rounded_in_effect());
    EXPECT_EQ(rounded_style().shadow_strength, 0.45);
    init_rounded_style(find_theme("solarized-light"), true);
    EXPECT_EQ(rounded_style().shadow_strength, 0.45) << "a disabled init changes nothing";
}

TEST_F(PanelTest, GradientEnds)
{
    struct Case {
        Rgb fill, top, bottom;
    } cases[] = {
        {{225, 225, 225}, {227, 227, 227}, {214, 214, 214}},
        {{0, 128, 255}, {18, 137, 255}, {0, 122, 242}},
    };
    for (const Case &c : cases) {
        Rgb top, bottom;
        panel_gradient(c.fill, top, bottom);
        EXPECT_EQ(top, c.top);
        EXPECT_EQ(bottom, c.bottom);
    }
}

TEST_F(PanelTest, ButtonFaceAndPanelHandTheRasteriserTheirShapes)
{
    Window w = window(820, 480, 0x000000, 0, 0);
    use_theme("github-dark");
    WidgetStyle s = style();
    ASSERT_EQ(font_height(s), 13);
    draw_button_face(d, w, gc, s, 40, 40, 200, 74);
    EXPECT_TRUE(sprite_exists(w, 40, 40, 200, 74, 8, s.fill_rgb, s.border_rgb, 0.45));
    // A panel takes half the shadow.
    EXPECT_TRUE(fill_panel(d, w, gc, s, 40, 40, 200, 74).rasterised);
    EXPECT_TRUE(sprite_exists(w, 40, 40, 200, 74, 8, s.fill_rgb, s.border_rgb, 0.225));
    // The check itself tells shapes apart.
    EXPECT_FALSE(sprite_exists(w, 40, 40, 200, 74, 8, s.fill_rgb, s.border_rgb, 0.2));

    // A large panel under a light theme: radius 18, shadow 0.5 x 0.18.
    rounded_style() = RoundedStyle();
    use_theme("github-light");
    fill_panel(d, w, gc, s, 40, 40, 760, 420);
    EXPECT_TRUE(sprite_exists(w, 40, 40, 760, 420, 18, s.fill_rgb, s.border_rgb, 0.09));
    // A button keeps the small radius whatever its size.
    draw_button_face(d, w, gc, s, 40, 40, 760, 420);
    EXPECT_TRUE(sprite_exists(w, 40, 40, 760, 420, 8, s.fill_rgb, s.border_rgb, 0.18));
}

TEST_F(PanelTest, NoRgbOrNoRoundedStyleMeansFlat)
{
    Window w = window(200, 100, 0x000000, 0, 0);
    WidgetStyle s = style(0);
    EXPECT_FALSE(fill_panel(d, w, gc, s, 10, 10, 110, 40).rasterised);
    use_theme("nord");
    s.has_rgb = false;
    EXPECT_FALSE(fill_panel(d, w, gc, s, 10, 10, 110, 40).rasterised);
    EXPECT_EQ(hex(pixel_at(d, w, 10, 10)), hex(0xE1E1E1)); // square corner in fill_pixel
}

TEST_F(PanelTest, FlatFillCornersAndEdges)
{
    const uint32_t bg = 0x000000, fill = 0xE1E1E1;
    Window w = window(200, 120, bg, 0, 0);
    struct Case {
        int radius, x1, y1, x2, y2;
        int px, py;
        uint32_t expect;
    } cases[] = {
        {6, 10, 10, 50, 22, 10, 10, fill},   // 2 x 6 is not below 12: a plain rectangle
        {6, 10, 10, 50, 22, 49, 21, fill},
        {6, 10, 10, 50, 22, 50, 15, bg},     // width 40 covers 10..49
        {6, 60, 10, 100, 50, 60, 10, bg},    // rounded corner
        {6, 60, 10, 100, 50, 66, 10, fill},  // where the top edge begins
        {6, 60, 10, 100, 50, 60, 16, fill},
        {6, 60, 10, 100, 50, 99, 49, bg},
        {6, 60, 10, 100, 50, 80, 30, fill},
        {0, 110, 10, 150, 50, 110, 10, fill},
    };
    for (const Case &c : cases) {
        fill_rect(d, w, bg, 0, 0, 200, 120);
        fill_panel(d, w, gc, style(c.radius), c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(hex(pixel_at(d, w, c.px, c.py)), hex(c.expect))
            << "radius " << c.radius << " at " << c.px << "," << c.py;
    }
}

TEST_F(PanelTest, BorderAfterARasterisedFillOnlyWhenWiderThanItsOutline)
{
    Window w = window(300, 120, 0x000000, 0, 0);
    // The rasteriser draws the rounded style's 1-pixel outline whatever the
    // fill's border_width; a wider border after it is drawn as a ring.
    struct Case {
        bool rounded;
        int fill_width, border_width;
        bool same_rect;
        bool draws;
    } cases[] = {
        {true, 1, 1, true, false}, {true, 0, 0, true, false}, {true, 2, 2, true, true},
        {true, 1, 2, true, true},  {true, 2, 1, true, false}, {true, 1, 1, false, true},
        {false, 1, 1, true, true}, {false, 0, 0, true, true}, {false, 2, 2, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "rounded " << c.rounded << " widths " << c.fill_width
                                        << "/" << c.border_width << " same " << c.same_rect);
        rounded_style() = RoundedStyle();
        if (c.rounded)
            use_theme("github-light");
        fill_rect(d, w, 0x000000, 0, 0, 300, 120);
        FilledPanel filled = fill_panel(d, w, gc, style(6, c.fill_width), 40, 30, 200, 70);
        ASSERT_EQ(filled.rasterised, c.rounded);
        if (c.rounded) {
            EXPECT_EQ(filled.outline, 1);
        }
        std::vector<uint32_t> before = read_pixels(d, w, 0, 0, 300, 120);
        int dx = c.same_rect ? 0 : 1;
        WidgetStyle s = style(6, c.border_width);
        draw_panel_border(d, w, gc, s, 40 + dx, 30, 200 + dx, 70, filled);
        EXPECT_EQ(read_pixels(d, w, 0, 0, 300, 120) != before, c.draws);
    }
    // Without the fill's record (a border drawn on its own, or after another
    // panel's fill) the border of a rasterised panel is drawn.
    use_theme("github-light");
    WidgetStyle s = style(6, 1);
    FilledPanel filled = fill_panel(d, w, gc, s, 40, 30, 200, 70);
    fill_panel(d, w, gc, s, 220, 30, 280, 70);
    std::vector<uint32_t> before = read_pixels(d, w, 0, 0, 300, 120);
    draw_panel_border(d, w, gc, s, 40, 30, 200, 70, filled);
    EXPECT_EQ(read_pixels(d, w, 0, 0, 300, 120), before);
    draw_panel_border(d, w, gc, s, 40, 30, 200, 70);
    EXPECT_NE(read_pixels(d, w, 0, 0, 300, 120), before);
}

// The border draws 2 pixels wide but gives the shared GC its width back, so
// the next widget's 1-pixel lines stay 1 pixel.
TEST_F(PanelTest, FlatBorderLinesAndArcsLeaveTheGcsLineWidthAsTheyFoundIt)
{
    Window w = window(200, 100, 0x000000, 0, 0);
    XGCValues values;
    values.line_width = 3;
    XChangeGC(d, gc, GCLineWidth, &values);
    WidgetStyle s = style(6, 2);
    draw_panel_border(d, w, gc, s, 20, 20, 120, 60);
    EXPECT_EQ(hex(pixel_at(d, w, 70, 20)), hex(0x3C3C3C));  // top line
    EXPECT_EQ(hex(pixel_at(d, w, 70, 19)), hex(0x3C3C3C));  // 2 pixels wide
    EXPECT_EQ(hex(pixel_at(d, w, 70, 21)), hex(0x000000));  // not 3
    EXPECT_EQ(hex(pixel_at(d, w, 120, 40)), hex(0x3C3C3C)); // right line
    EXPECT_EQ(hex(pixel_at(d, w, 20, 20)), hex(0x000000));  // the arc cuts the corner
    XGetGCValues(d, gc, GCLineWidth, &values);
    EXPECT_EQ(values.line_width, 3);
    s.corner_radius = 0;
    draw_panel_border(d, w, gc, s, 140, 20, 180, 60);
    EXPECT_EQ(hex(pixel_at(d, w, 140, 20)), hex(0x3C3C3C)); // square corner
    XGetGCValues(d, gc, GCLineWidth, &values);
    EXPECT_EQ(values.line_width, 3);
    values.line_width = 0;
    XChangeGC(d, gc, GCLineWidth, &values);
}

namespace {

// Draws `text` at (x, baseline) in the style's font and colour, the way the
// caption should look.
void reference_text(Display *d, Window w, const WidgetStyle &s, int x, int baseline,
                    const std::string &text)
{
    GC gc = DefaultGC(d, DefaultScreen(d));
    XSetFont(d, gc, s.font->fid);
    XSetForeground(d, gc, s.text_pixel);
    XDrawString(d, w, gc, x, baseline, text.data(), static_cast<int>(text.size()));
    XSync(d, False);
}

} // namespace

TEST_F(PanelTest, CaptionIsCentredFromTheFontsMetrics)
{
    const int W = 200, H = 60;
    Window got = window(W, H, 0xFFFFFF, 0, 0);
    Window want = window(W, H, 0xFFFFFF, 300, 0);
    WidgetStyle s = style();
    ASSERT_NE(s.font, nullptr);
    const int cw = XTextWidth(s.font, "S", 1);
    const int asc = s.font->ascent, desc = s.font->descent;
    // A 160 x 34 button at (20, 10). Centring: x1 + (160 - tw) / 2;
    // baseline y1 + floor((34 + ascent - descent) / 2).
    const int baseline = 10 + (34 + asc - desc) / 2;
    const std::string long_text(20, 'x'); // fits 160 - 2 x 2, not 160 - 2 x 14
    const std::string elided = std::string((132 - 3 * cw) / cw, 'x') + "...";
    struct Case {
        bool rounded;
        std::string text, shown;
    } cases[] = {
        {false, "Scan", "Scan"},
        {true, "Scan", "Scan"},
        {false, long_text, long_text},
        {true, long_text, elided},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "rounded " << c.rounded << " " << c.text);
        rounded_style() = RoundedStyle();
        if (c.rounded)
            use_theme("github-light");
        fill_rect(d, got, 0xFFFFFF, 0, 0, W, H);
        fill_rect(d, want, 0xFFFFFF, 0, 0, W, H);
        draw_button_caption(d, got, gc, s, 20, 10, 180, 44, c.text);
        int tw = cw * static_cast<int>(c.shown.size());
        reference_text(d, want, s, 20 + (160 - tw) / 2, baseline, c.shown);
        EXPECT_TRUE(read_pixels(d, got, 0, 0, W, H) == read_pixels(d, want, 0, 0, W, H));
    }
    // No font, or no text: nothing is drawn.
    fill_rect(d, got, 0xFFFFFF, 0, 0, W, H);
    WidgetStyle no_font = s;
    no_font.font = nullptr;
    draw_button_caption(d, got, gc, no_font, 20, 10, 180, 44, "Scan");
    draw_button_caption(d, got, gc, s, 20, 10, 180, 44, "");
    std::vector<uint32_t> px = read_pixels(d, got, 0, 0, W, H);
    EXPECT_EQ(std::count(px.begin(), px.end(), 0xFFFFFFu), W * H);
}

TEST_F(PanelTest, CaptionWiderThanItsButtonStartsAtTheInset)
{
    const int W = 120, H = 40;
    Window got = window(W, H, 0xFFFFFF, 0, 100);
    Window want = window(W, H, 0xFFFFFF, 300, 100);
    WidgetStyle s = style();
    const int cw = XTextWidth(s.font, "m", 1);
    // So narrow that not even "..." fits: the longest fitting prefix, placed
    // at x1 + 2 once it is wider than the button.
    const int w = 3 * cw - 1 + 4;
    draw_button_caption(d, got, gc, s, 10, 5, 10 + w, 35, "mmmm");
    std::string shown = elide_text(s, "mmmm", w - 4);
    ASSERT_EQ(shown, "mm");
    int tw = 2 * cw;
    int x = w - tw < 0 ? 12 : 10 + std::max(2, (w - tw) >> 1);
    reference_text(d, want, s, x, 5 + (30 + s.font->ascent - s.font->descent) / 2, shown);
    EXPECT_TRUE(read_pixels(d, got, 0, 0, W, H) == read_pixels(d, want, 0, 0, W, H));
}
