// The shared widget fields: the rounded hit test, the style lookup and the
// colour override every widget uses when it draws with one of its own colours.
#include "widgets/widget.h"

#include "render/panels.h"
#include "render/rounded_style.h"

WidgetContext &widget_context()
{
    static WidgetContext context;
    return context;
}

void init_widget(Widget &w, const char *role)
{
    const WidgetContext &c = widget_context();
    w.display = c.display;
    w.screen = c.screen;
    w.window = c.window;
    w.gc = c.gc;
    w.styles = c.styles;
    w.role = role;
}

// The nearest point of the inner rectangle shrunk by r, one axis at a time.
static int clamp_to(int v, int lo, int hi) { return v < lo ? lo : (v < hi ? v : hi); }

bool Widget::contains(int x, int y) const
{
    if (x < x1 || x > x2 || y < y1 || y > y2)
        return false;
    if (!rounded_in_effect())
        return true;
    long r = panel_radius(width(), height(), 0);
    if (r == 0)
        return true;
    long dx = x - clamp_to(x, x1 + r, x2 - r);
    long dy = y - clamp_to(y, y1 + r, y2 - r);
    return dx * dx + dy * dy <= r * r;
}

WidgetStyle Widget::style() const
{
    if (!styles)
        return WidgetStyle(); // the empty style: no font, 8 pixels per byte
    return lookup_style(*styles, style_name);
}

// Colours are allocated on the style table's connection; a widget made
// without one (tests of the input handlers) gets pixel 0.
unsigned long widget_pixel(const Widget &w, Rgb c)
{
    Display *d = w.styles ? w.styles->display : w.display;
    int screen = w.styles ? w.styles->screen : w.screen;
    if (!d)
        return 0;
    return alloc_color(d, screen, c.r, c.g, c.b);
}

WidgetStyle override_color(const Widget &w, WidgetStyle style, StyleColor which, Rgb color)
{
    unsigned long pixel = widget_pixel(w, color);
    switch (which) {
    case StyleColor::fill:
        style.fill_pixel = pixel;
        style.fill_rgb = color;
        break;
    case StyleColor::border:
        style.border_pixel = pixel;
        style.border_rgb = color;
        break;
    case StyleColor::text:
        style.text_pixel = pixel;
        style.text_rgb = color;
        break;
    }
    style.has_rgb = true;
    return style;
}

void set_foreground_rgb(const Widget &w, Rgb color)
{
    XSetForeground(w.display, w.gc, widget_pixel(w, color));
}

void draw_field_box(const Widget &w, const WidgetStyle &style, Rgb fill, Rgb disabled_fill,
                    Rgb focus)
{
    WidgetStyle border = style;
    if (w.focused) {
        border = override_color(w, style, StyleColor::border, focus);
        border.border_width = 2;
    }
    // The fill carries the border's colour: a rasterised fill draws it as its
    // own 1-pixel outline, and the border call below lays the 2-pixel focus
    // ring along the same rounded edge (or skips a 1-pixel border).
    WidgetStyle filled =
        override_color(w, border, StyleColor::fill, w.enabled ? fill : disabled_fill);
    FilledPanel panel = fill_panel(w.display, w.window, w.gc, filled, w.x1, w.y1, w.x2, w.y2);
    draw_panel_border(w.display, w.window, w.gc, border, w.x1, w.y1, w.x2, w.y2, panel);
}
