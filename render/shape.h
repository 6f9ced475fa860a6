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
    Rgb backdrop;             // the style's backdrop; passed along, drawn nowhere since
                              // every read of the frame succeeds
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
                        int outline, int shadow_dy, int shadow_blur, double shadow_opacity,
                        Rgb backdrop);
