// Panel drawing for the widgets: flat core-X panels, or anti-aliased rounded
// ones through the shape rasteriser when the rounded style is in effect.
// Rectangles are x1, y1, x2, y2 (left, top, right, bottom); w = x2 - x1.
#pragma once

#include <X11/Xlib.h>
#include <string>

#include "render/rounded_style.h"
#include "render/text_style.h"

// What one fill_panel call drew, handed by the caller to the border call of
// the same panel: a rasterised fill already has its outline, so a border of
// width 0 or 1 for the same rectangle is skipped.
struct FilledPanel {
    bool rasterised = false;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Gradient ends derived from a fill colour.
void panel_gradient(Rgb fill, Rgb &top, Rgb &bottom);

FilledPanel fill_panel(Display *display, Drawable drawable, GC gc, const WidgetStyle &style,
                       int x1, int y1, int x2, int y2);
// `filled`: what the fill of this panel returned; the default, for a border
// drawn on its own, is no rasterised fill.
void draw_panel_border(Display *display, Drawable drawable, GC gc, const WidgetStyle &style,
                       int x1, int y1, int x2, int y2, const FilledPanel &filled = FilledPanel());
void draw_button_face(Display *display, Drawable drawable, GC gc, const WidgetStyle &style,
                      int x1, int y1, int x2, int y2);
void draw_button_caption(Display *display, Drawable drawable, GC gc, const WidgetStyle &style,
                         int x1, int y1, int x2, int y2, const std::string &text);
// Pixels kept free between a caption (button or label text) and each side of
// its box: the rounded style's text inset (at least 2), else 2.
int caption_margin(const WidgetStyle &style);
