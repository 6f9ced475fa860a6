// Panel drawing for the widgets: flat core-X panels, or anti-aliased rounded
// ones through the shape rasteriser when the rounded style is in effect.
// Rectangles are x1, y1, x2, y2 (left, top, right, bottom); w = x2 - x1.
#pragma once

#include <X11/Xlib.h>
#include <string>

#include "render/rounded_style.h"
#include "render/text_style.h"

// The last fill_panel call, so that the border drawn right after a rasterised
// fill (which already has its outline) is skipped.
struct LastFilledPanel {
    bool rasterised = false;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

LastFilledPanel &last_filled_panel();

// Gradient ends derived from a fill colour.
void panel_gradient(Rgb fill, Rgb &top, Rgb &bottom);

void fill_panel(Display *display, Drawable drawable, GC gc, const WidgetStyle &style,
                int x1, int y1, int x2, int y2);
void draw_panel_border(Display *display, Drawable drawable, GC gc, const WidgetStyle &style,
                       int x1, int y1, int x2, int y2);
void draw_button_face(Display *display, Drawable drawable, GC gc, const WidgetStyle &style,
                      int x1, int y1, int x2, int y2);
void draw_button_caption(Display *display, Drawable drawable, GC gc, const WidgetStyle &style,
                         int x1, int y1, int x2, int y2, const std::string &text);
// Pixels kept free between a caption (button or label text) and each side of
// its box: the rounded style's text inset (at least 2), else 2.
int caption_margin(const WidgetStyle &style);
