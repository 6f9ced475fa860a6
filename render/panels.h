// Panel drawing for the widgets: flat core-X panels, or anti-aliased rounded
// ones through the shape rasteriser when the rounded style is in effect.
// Rectangles are x1, y1, x2, y2 (left, top, right, bottom); w = x2 - x1.
#pragma once

#include <X11/Xlib.h>
#include <string>

#include "render/rounded_style.h"
#include "render/text_style.h"

// What one fill_panel call drew, handed by the caller to the border call of
// the same panel: a rasterised fill already has its outline, so a border no
// wider than that outline for the same rectangle is skipped.
struct FilledPanel {
    bool rasterised = false;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int outline = 0; // pixels of anti-aliased outline the rasterised fill drew
};

// Gradient ends derived from a fill colour.
void panel_gradient(Rgb fill, Rgb &top, Rgb &bottom);

// With the rounded style the panel's outline is drawn in the style's border
// colour, as wide as its border_width (at least the rounded style's outline
// width): a focused field's border then follows the panel's own rounded
// shape instead of core-X arcs of another radius drawn over it.
FilledPanel fill_panel(Display *display, Drawable drawable, GC gc, const WidgetStyle &style,
                       int x1, int y1, int x2, int y2);
// `filled`: what the fill of this panel returned; the default, for a border
// drawn on its own, is no rasterised fill.
void draw_panel_border(Display *display, Drawable drawable, GC gc, const WidgetStyle &style,
                       int x1, int y1, int x2, int y2, const FilledPanel &filled = FilledPanel());
void draw_button_face(Display *display, Drawable drawable, GC gc, const WidgetStyle &style,
                      int x1, int y1, int x2, int y2);
// The rounded button face's corner radius: the small factor whatever the
// size, at most half the shorter side.
int button_face_radius(const WidgetStyle &style, int x1, int y1, int x2, int y2);
// A 1-pixel rectangle `inset` pixels inside the panel, in the style's border
// colour: the button's inner outline and the flat focus ring.
void draw_inset_rectangle(Display *display, Drawable drawable, GC gc, const WidgetStyle &style,
                          int x1, int y1, int x2, int y2, int inset);
// A button's focus ring, 3 pixels inside its rectangle, 1 pixel wide in the
// style's border colour: with the rounded style an anti-aliased ring that
// follows the face's rounded shape, else (or when it cannot be rasterised)
// the square core-X rectangle. Leaves the GC's line width as it found it.
void draw_focus_ring(Display *display, Drawable drawable, GC gc, const WidgetStyle &style,
                     int x1, int y1, int x2, int y2);
void draw_button_caption(Display *display, Drawable drawable, GC gc, const WidgetStyle &style,
                         int x1, int y1, int x2, int y2, const std::string &text);
// Pixels kept free between a caption (button or label text) and each side of
// its box: the rounded style's text inset (at least 2), else 2.
int caption_margin(const WidgetStyle &style);
