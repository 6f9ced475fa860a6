// The shape rasteriser: anti-aliased rounded rectangles with a vertical
// gradient, an outline and a soft drop shadow, computed per pixel from a
// signed distance, cached as sprites, and blended onto a drawable's pixels.
#pragma once

#include <X11/Xlib.h>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/color.h"

struct ShapeParams {
    int width = 0, height = 0;
    int radius = 0;
    int outline = 0;          // outline width, pixels
    int shadow_dy = 0;        // shadow offset downwards
    int shadow_blur = 0;      // width of the shadow's soft edge
    double shadow_opacity = 0; // peak opacity, 0 = no shadow
    Rgb top, bottom;          // gradient colours of the first and last row
    Rgb outline_color;
    Rgb backdrop;             // assumed under the shape when the window cannot be read
};

bool operator==(const ShapeParams &a, const ShapeParams &b);

struct ShapeSprite {
    ShapeParams params;
    std::vector<uint32_t> pixels; // 0xAARRGGBB, straight alpha, row-major, no gaps
    int width = 0, height = 0;
    int pad = 0;                  // margin around the shape on every side
};

struct OpaqueShape {
    std::vector<uint32_t> pixels; // 0x00RRGGBB
    int width = 0, height = 0;
    int pad = 0;
};

ShapeSprite rasterize_shape(const ShapeParams &params);
OpaqueShape rasterize_shape_opaque(const ShapeParams &params);

// Sprites in the cache; for tests of sharing and the bound of 1024.
size_t sprite_cache_size();

// True when drawn (or wholly outside the drawable); false: draw flat instead,
// for a shape 2 pixels thin or less, a default visual that is not TrueColor
// of depth 24 or more with the masks 0xFF0000, 0xFF00, 0xFF (pixels are
// written as 0x00RRGGBB), or a drawable not of the default depth. A read the
// server refuses (window not viewable or partly off screen) still draws: the
// panel's own rectangle composited over `backdrop`.
bool draw_rounded_shape(Display *display, Drawable drawable, GC gc, int x1, int y1, int x2,
                        int y2, int radius, Rgb top, Rgb bottom, Rgb outline_color,
                        int outline, int shadow_dy, int shadow_blur, double shadow_opacity,
                        Rgb backdrop);

// A rounded ring: only the outline of a rounded box, `line_width` pixels
// wide and anti-aliased, in one colour over whatever lies beneath.
struct RingParams {
    int width = 0, height = 0; // the box; the ring lies on its inner edge
    int radius = 0;
    int line_width = 1;
    Rgb color;
};

// Straight-alpha pixels of the ring, width x height, no margin.
ShapeSprite rasterize_ring(const RingParams &params);

// The ring on the box x1..x2, y1..y2 (w = x2 - x1, as for the shapes),
// blended over the drawable's pixels. False when the caller must draw it
// with core X: the same visuals and sizes as draw_rounded_shape, and a read
// the server refuses.
bool draw_rounded_ring(Display *display, Drawable drawable, GC gc, int x1, int y1, int x2,
                       int y2, int radius, int line_width, Rgb color);
