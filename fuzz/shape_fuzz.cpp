// The shape rasteriser for arbitrary panel sizes, radii, outlines, shadows
// and colours in the ranges the rounded style hands it. Checks the sprite
// layout (size and pad), that the picture is its own mirror image left to
// right (nothing in the shape, its outline or its shadow depends on the side),
// top to bottom as well when the gradient is flat and the shadow is not
// offset, and that pixels clear of the corners and the outline are the
// gradient's row colour, opaque.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "render/shape.h"

namespace {

Rgb colour(FuzzReader &in) { return Rgb{in.byte(), in.byte(), in.byte()}; }

std::string params_note(const ShapeParams &p)
{
    return std::to_string(p.width) + "x" + std::to_string(p.height) + " r" +
           std::to_string(p.radius) + " ow" + std::to_string(p.outline) + " dy" +
           std::to_string(p.shadow_dy) + " blur" + std::to_string(p.shadow_blur) + " so" +
           std::to_string(p.shadow_opacity);
}

uint32_t at(const std::vector<uint32_t> &px, int width, int x, int y)
{
    return px[size_t(y) * size_t(width) + size_t(x)];
}

void check_mirror(const std::vector<uint32_t> &px, int w, int h, bool vertical,
                  const std::string &note)
{
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w / 2; x++)
            FUZZ_CHECK(at(px, w, x, y) == at(px, w, w - 1 - x, y),
                       note + ": not mirrored at " + std::to_string(x) + "," + std::to_string(y));
    if (!vertical)
        return;
    for (int y = 0; y < h / 2; y++)
        for (int x = 0; x < w; x++)
            FUZZ_CHECK(at(px, w, x, y) == at(px, w, x, h - 1 - y),
                       note + ": not mirrored at " + std::to_string(x) + "," + std::to_string(y));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzReader in(data, size);
    ShapeParams p;
    p.width = in.range(3, 160);
    p.height = in.range(3, 120);
    p.radius = in.range(0, std::min(p.width, p.height) >> 1);
    p.outline = in.range(0, 4);
    p.shadow_dy = in.range(-12, 12);
    p.shadow_blur = in.range(0, 24);
    p.shadow_opacity = in.range(0, 1000) / 1000.0;
    p.top = colour(in);
    p.bottom = (in.byte() & 1) ? p.top : colour(in);
    p.outline_color = colour(in);
    std::string note = params_note(p);

    ShapeSprite s = rasterize_shape(p);
    int pad = p.shadow_opacity > 0 ? std::abs(p.shadow_dy) + p.shadow_blur + 2 : 2;
    FUZZ_CHECK(s.pad == pad, note);
    FUZZ_CHECK(s.width == p.width + 2 * pad && s.height == p.height + 2 * pad, note);
    FUZZ_CHECK(s.pixels.size() == size_t(s.width) * size_t(s.height), note);
    bool flat = p.top == p.bottom && (p.shadow_opacity == 0 || p.shadow_dy == 0);
    check_mirror(s.pixels, s.width, s.height, flat, note + " sprite");

    // Pixels clear of the corners and the outline are the gradient's row
    // colour, fully opaque.
    for (int y = p.outline + 1; y < p.height - p.outline - 1; y++) {
        double t = p.height < 2 ? 0 : std::min(std::max(double(y) / (p.height - 1), 0.0), 1.0);
        uint32_t row = 0;
        for (int shift : {16, 8, 0}) {
            int a = shift == 16 ? p.top.r : shift == 8 ? p.top.g : p.top.b;
            int b = shift == 16 ? p.bottom.r : shift == 8 ? p.bottom.g : p.bottom.b;
            row |= uint32_t(std::lround(a + (b - a) * t)) << shift;
        }
        for (int x = std::max(p.radius, p.outline) + 1;
             x < p.width - std::max(p.radius, p.outline) - 1; x++) {
            FUZZ_CHECK(at(s.pixels, s.width, x + pad, y + pad) == (0xFF000000u | row),
                       note + ": interior " + std::to_string(x) + "," + std::to_string(y));
        }
    }
    return 0;
}
