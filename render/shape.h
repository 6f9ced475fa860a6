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
};

bool operator==(const ShapeParams &a, const ShapeParams &b);

struct ShapeSprite {
    ShapeParams params;
    std::vector<uint32_t> pixels; // 0xAARRGGBB, straight alpha, row-major, no gaps
    int width = 0, height = 0;
    int pad = 0;                  // margin around the shape on every side
};

ShapeSprite rasterize_shape(const ShapeParams &params);

// Sprites in the cache; for tests of sharing and the bound of 1024.
size_t sprite_cache_size();

// The cache is also bounded by bytes, with a budget tied to the size of the
// window the frames are drawn for, and it forgets sprites that frames no
// longer draw (sizes the window left behind). A frame opens with
// sprite_cache_begin_frame and closes with sprite_cache_end_frame, which
// drops the sprites no frame has drawn for sprite_idle_frames frames and
// then, while over the budget, those drawn longest ago (never one the frame
// just drew), and gives the freed memory back to the system.
void sprite_cache_begin_frame();
void sprite_cache_end_frame(int window_width, int window_height);
// Bytes of pixels the cache holds.
size_t sprite_cache_bytes();
// The budget for a window of width x height: three window-sized sprites
// (with their shadow margins), at least sprite_budget_floor.
size_t sprite_cache_budget(int window_width, int window_height);
constexpr int sprite_idle_frames = 8;
constexpr size_t sprite_budget_floor = 4u << 20;

// True when drawn (or wholly outside the drawable); false: draw flat instead,
// for a shape 2 pixels thin or less, a default visual that is not TrueColor
// of depth 24 or more with the masks 0xFF0000, 0xFF00, 0xFF (pixels are
// written as 0x00RRGGBB), or a drawable not of the default depth. The
// drawable's pixels under the shape are read back to blend over, so it must
// be one whose contents are defined: a pixmap (the frame), or a window that
// is viewable and wholly on the screen, else the server refuses the read
// with an X error.
bool draw_rounded_shape(Display *display, Drawable drawable, GC gc, int x1, int y1, int x2,
                        int y2, int radius, Rgb top, Rgb bottom, Rgb outline_color,
                        int outline, int shadow_dy, int shadow_blur, double shadow_opacity);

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
// with core X: the same visuals, sizes and failed reads as for
// draw_rounded_shape.
bool draw_rounded_ring(Display *display, Drawable drawable, GC gc, int x1, int y1, int x2,
                       int y2, int radius, int line_width, Rgb color);
