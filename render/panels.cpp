// Panel drawing; see panels.h. Each operation tries the rounded path first
// (shape.h) and falls back to core X rectangles and arcs.
#include "render/panels.h"

#include <algorithm>

#include "render/gc_state.h"
#include "render/shape.h"

// Moves a channel the fraction f of its distance to 255, so the result stays in range for f within
// 0..1. With the default 0.07, a channel of 100 becomes 100 + 155 * 0.07 = 110.85, stored as 111.
static int lighten(int c, double f) { return static_cast<int>(round_half_away(c + (255 - c) * f)); }
// Scales the channel toward 0: with the default 0.05, 200 becomes 190.
static int darken(int c, double f) { return static_cast<int>(round_half_away(c - c * f)); }

void panel_gradient(Rgb fill, Rgb &top, Rgb &bottom)
{
    const RoundedStyle &s = rounded_style();
    top = Rgb{lighten(fill.r, s.top_lighten), lighten(fill.g, s.top_lighten),
              lighten(fill.b, s.top_lighten)};
    bottom = Rgb{darken(fill.r, s.bottom_darken), darken(fill.g, s.bottom_darken),
                 darken(fill.b, s.bottom_darken)};
}

// The style's fill as a rasterised rounded shape; false when it must be flat.
static bool draw_rounded_panel(Display *display, Drawable drawable, GC gc,
                               const WidgetStyle &style, int x1, int y1, int x2, int y2,
                               int radius, int outline, double shadow_factor)
{
    // shadow_factor scales the theme's shadow strength: fill_panel passes 0.5 and draw_button_face
    // 1.0, so at strength 0.18 a panel's shadow has opacity 0.09 and a button's 0.18.
    const RoundedStyle &s = rounded_style();
    Rgb top, bottom;
    panel_gradient(style.fill_rgb, top, bottom);
    return draw_rounded_shape(display, drawable, gc, x1, y1, x2, y2, radius, top, bottom,
                              style.border_rgb, outline, s.shadow_offset_y,
                              s.shadow_blur, shadow_factor * s.shadow_strength);
}

// The four quarter-circle boxes of a panel's corners with their start
// angles (1/64 degree), each spanning 90 degrees.
struct CornerArc {
    int x, y, angle;
};

static void corner_arcs(int x1, int y1, int x2, int y2, int cr, CornerArc out[4])
{
    // X counts arc angles counter-clockwise from three o'clock, so the top left quarter starts at
    // 90 degrees. Each box bounds the whole circle, 2 * cr on a side, hence the 2 * cr taken from
    // x2 and y2.
    out[0] = {x1, y1, 90 * 64};
    out[1] = {x2 - 2 * cr, y1, 0};
    out[2] = {x2 - 2 * cr, y2 - 2 * cr, 270 * 64};
    out[3] = {x1, y2 - 2 * cr, 180 * 64};
}

static void fill_flat(Display *display, Drawable drawable, GC gc, const WidgetStyle &style,
                      int x1, int y1, int x2, int y2)
{
    int w = x2 - x1, h = y2 - y1, cr = style.corner_radius;
    XSetForeground(display, gc, style.fill_pixel);
    // Corners stay square when the quarter circles would meet: a panel 20 high is filled square at
    // cr 10 and rounded at cr 9.
    if (cr <= 0 || 2 * cr >= std::min(w, h)) {
        XFillRectangle(display, drawable, gc, x1, y1, w, h);
        return;
    }
    // The two bars form a cross that leaves just the four cr x cr corners open; the arcs below
    // fill those.
    XFillRectangle(display, drawable, gc, x1 + cr, y1, w - 2 * cr, h);
    XFillRectangle(display, drawable, gc, x1, y1 + cr, w, h - 2 * cr);
    CornerArc arcs[4];
    corner_arcs(x1, y1, x2, y2, cr, arcs);
    for (const CornerArc &a : arcs)
        XFillArc(display, drawable, gc, a.x, a.y, 2 * cr, 2 * cr, a.angle, 90 * 64);
}

FilledPanel fill_panel(Display *display, Drawable drawable, GC gc, const WidgetStyle &style,
                       int x1, int y1, int x2, int y2)
{
    // The rasteriser blends Rgb colours while the flat path needs pixel values, so a style without
    // has_rgb is filled flat. A false from draw_rounded_panel, as for a side of 2 pixels or less,
    // also falls through to the flat fill.
    if (rounded_in_effect() && style.has_rgb) {
        int radius = panel_radius(x2 - x1, y2 - y1, font_height(style));
        int outline = rounded_style().outline_width;
        if (draw_rounded_panel(display, drawable, gc, style, x1, y1, x2, y2, radius, outline,
                               0.5))
            return FilledPanel{true, x1, y1, x2, y2, outline, radius};
    }
    fill_flat(display, drawable, gc, style, x1, y1, x2, y2);
    return FilledPanel{false, x1, y1, x2, y2};
}

// Compares the four edges too, so a record of another rectangle's fill cannot suppress this
// border.
static bool filled_by_rasteriser(const FilledPanel &filled, int x1, int y1, int x2, int y2)
{
    return filled.rasterised && filled.x1 == x1 && filled.y1 == y1 && filled.x2 == x2 &&
           filled.y2 == y2;
}

void draw_panel_border(Display *display, Drawable drawable, GC gc, const WidgetStyle &style,
                       int x1, int y1, int x2, int y2, const FilledPanel &filled)
{
    if (filled_by_rasteriser(filled, x1, y1, x2, y2)) {
        // The fill's outline stands in for a border no wider than it; a wider
        // one follows the same rounded edge.
        if (style.border_width <= filled.outline)
            return;
        // Uses the radius recorded by the fill, not style.corner_radius, so that the ring lies on
        // the edge already drawn. If it fails, the core X border below is drawn instead.
        if (style.has_rgb && draw_rounded_ring(display, drawable, gc, x1, y1, x2, y2,
                                               filled.radius, style.border_width,
                                               style.border_rgb))
            return;
    }
    XSetForeground(display, gc, style.border_pixel);
    // The destructor gives the old width back on both ways out, including the early return for
    // square corners.
    LineWidthScope width(display, gc, style.border_width);
    int cr = style.corner_radius;
    if (cr <= 0) {
        // X draws this outline through x2 and y2 themselves, one pixel past the fill, whose last
        // column is x2 - 1.
        XDrawRectangle(display, drawable, gc, x1, y1, x2 - x1, y2 - y1);
        return;
    }
    // The straight sides stop cr short of the corners, where the arcs join them.
    XDrawLine(display, drawable, gc, x1 + cr, y1, x2 - cr, y1);
    XDrawLine(display, drawable, gc, x2, y1 + cr, x2, y2 - cr);
    XDrawLine(display, drawable, gc, x1, y1 + cr, x1, y2 - cr);
    XDrawLine(display, drawable, gc, x1 + cr, y2, x2 - cr, y2);
    CornerArc arcs[4];
    corner_arcs(x1, y1, x2, y2, cr, arcs);
    for (const CornerArc &a : arcs)
        XDrawArc(display, drawable, gc, a.x, a.y, 2 * cr, 2 * cr, a.angle, 90 * 64);
}

int button_face_radius(const WidgetStyle &style, int x1, int y1, int x2, int y2)
{
    const RoundedStyle &s = rounded_style();
    int base = std::min(std::max(s.base_size, font_height(style)), 40);
    // With font height 20 and factor 0.5 the radius is 10; a button 16 high cuts it to 8. An
    // inverted rectangle gives 0.
    int radius = static_cast<int>(round_half_away(base * s.small_radius_factor));
    return std::min(radius, std::max(std::min(x2 - x1, y2 - y1) / 2, 0));
}

void draw_button_face(Display *display, Drawable drawable, GC gc, const WidgetStyle &style,
                      int x1, int y1, int x2, int y2)
{
    if (rounded_in_effect() && style.has_rgb) {
        int radius = button_face_radius(style, x1, y1, x2, y2);
        if (draw_rounded_panel(display, drawable, gc, style, x1, y1, x2, y2, radius,
                               rounded_style().outline_width, 1.0))
            return;
    }
    // Reached for a flat style or a failed rasterisation. The record goes straight on to the
    // border call, so a fill that did get its outline is not bordered twice.
    FilledPanel filled = fill_panel(display, drawable, gc, style, x1, y1, x2, y2);
    draw_panel_border(display, drawable, gc, style, x1, y1, x2, y2, filled);
}

// Inner rectangles shrink by 2 * inset, never below 0.
static unsigned shrunk(int length, int by) { return length > by ? length - by : 0; }

void draw_inset_rectangle(Display *display, Drawable drawable, GC gc, const WidgetStyle &style,
                          int x1, int y1, int x2, int y2, int inset)
{
    XSetForeground(display, gc, style.border_pixel);
    LineWidthScope width(display, gc, 1);
    // The sizes are unsigned in Xlib, so a negative one would wrap to a huge rectangle; shrunk
    // stops at 0. A 10-pixel side at inset 3 gives 4, at inset 6 gives 0.
    XDrawRectangle(display, drawable, gc, x1 + inset, y1 + inset, shrunk(x2 - x1, 2 * inset),
                   shrunk(y2 - y1, 2 * inset));
}

void draw_focus_ring(Display *display, Drawable drawable, GC gc, const WidgetStyle &style,
                     int x1, int y1, int x2, int y2)
{
    const int inset = 3;
    if (rounded_in_effect() && style.has_rgb) {
        // The face covers x1..x2 - 1; the ring keeps 3 pixels to it on every
        // side, its corners concentric with the face's.
        int radius = std::max(button_face_radius(style, x1, y1, x2, y2) - inset, 0);
        // A face radius of 8 gives a ring radius of 5. A button side of 8 pixels or less leaves 2
        // or less for the ring, which is refused, and the square one is drawn.
        if (draw_rounded_ring(display, drawable, gc, x1 + inset, y1 + inset, x2 - inset,
                              y2 - inset, radius, 1, style.border_rgb))
            return;
    }
    draw_inset_rectangle(display, drawable, gc, style, x1, y1, x2, y2, inset);
}

// Floor division: the baseline rule rounds toward minus infinity.
static int floor_half(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

int caption_margin(const WidgetStyle &style)
{
    return rounded_in_effect() ? std::max(2, text_inset(font_height(style))) : 2;
}

void draw_button_caption(Display *display, Drawable drawable, GC gc, const WidgetStyle &style,
                         int x1, int y1, int x2, int y2, const std::string &text)
{
    if (!style.font || text.empty())
        return;
    int w = x2 - x1, h = y2 - y1;
    int m = caption_margin(style);
    // The text gets the width left between both margins: 96 pixels of a 100-pixel box with margin
    // 2.
    std::string shown = elide_text(style, text, w - 2 * m);
    if (shown.empty())
        return;
    // The GC is shared between widgets, so font and colour are set for each caption rather than
    // assumed.
    XSetFont(display, gc, style.font->fid);
    XSetForeground(display, gc, style.text_pixel);
    int tw = text_width(style.font, shown);
    // Centres the text but keeps it at least m from the left edge: in a 100-pixel box, 60 pixels
    // of text start at 20, while 97 would start at 1 and are moved to m.
    int x = w - tw < 0 ? x1 + m : x1 + std::max(m, (w - tw) >> 1);
    // XDrawString takes the baseline, not the top. For h 24, ascent 12 and descent 4 it is 16
    // below y1, leaving 4 pixels free above and below the text.
    int y = y1 + floor_half(h + style.font->ascent - style.font->descent);
    XDrawString(display, drawable, gc, x, y, shown.data(), static_cast<int>(shown.size()));
}
