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
    int radius = 0;  // the rasterised shape's corner radius, for a wider border on it
};

// Gradient ends derived from a fill colour.
void panel_gradient(Rgb fill, Rgb &top, Rgb &bottom);

// With the rounded style the panel's own outline is the rounded style's
// (1 pixel) in the style's border colour; a wider border (a focused field's)
// is drawn over it by draw_panel_border as a rounded ring of the same shape.
FilledPanel fill_panel(Display *display, Drawable drawable, GC gc, const WidgetStyle &style,
                       int x1, int y1, int x2, int y2);
// `filled`: what the fill of this panel returned; the default, for a border
// drawn on its own, is no rasterised fill. After a rasterised fill a border
// wider than its outline is an anti-aliased ring along the panel's rounded
// edge, border_width pixels of full colour on the straight sides (core-X
// lines when the ring cannot be drawn).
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
