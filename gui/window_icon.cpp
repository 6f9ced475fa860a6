// The window's icon; see window_icon.h. Drawn with coverage sampled on a
// 4 x 4 grid per pixel, so that the tile's corners are smooth at 16 pixels.
#include "gui/window_icon.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int icon_sizes[] = {16, 32, 48};
constexpr int samples = 4; // per pixel and axis

// A part of the icon in units of the icon's size (0..1).
struct IconBar {
    double x1, y1, x2, y2;
    uint32_t rgb;
};
// The first (longest) bar is the process the kernel kills first.
constexpr IconBar icon_bars[] = {
    {0.20, 0.22, 0.80, 0.36, 0xE5484D},
    {0.20, 0.43, 0.62, 0.57, 0xF0B429},
    {0.20, 0.64, 0.45, 0.78, 0x8B949E},
};
constexpr uint32_t tile_rgb = 0x161B22;
constexpr double tile_radius = 0.22;

// Inside the rounded tile that fills the unit square.
bool in_tile(double x, double y)
{
    double qx = std::max(std::fabs(x - 0.5) - (0.5 - tile_radius), 0.0);
    double qy = std::max(std::fabs(y - 0.5) - (0.5 - tile_radius), 0.0);
    return qx * qx + qy * qy <= tile_radius * tile_radius;
}

uint32_t colour_at(double x, double y)
{
    for (const IconBar &b : icon_bars)
        if (x >= b.x1 && x < b.x2 && y >= b.y1 && y < b.y2)
            return b.rgb;
    return tile_rgb;
}

} // namespace

std::vector<uint32_t> draw_window_icon(int size)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(size) * size, 0);
    for (int py = 0; py < size; py++)
        for (int px = 0; px < size; px++) {
            int covered = 0;
            double r = 0, g = 0, b = 0;
            for (int sy = 0; sy < samples; sy++)
                for (int sx = 0; sx < samples; sx++) {
                    double x = (px + (sx + 0.5) / samples) / size;
                    double y = (py + (sy + 0.5) / samples) / size;
                    if (!in_tile(x, y))
                        continue;
                    uint32_t c = colour_at(x, y);
                    covered++;
                    r += (c >> 16) & 0xFF;
                    g += (c >> 8) & 0xFF;
                    b += c & 0xFF;
                }
            if (covered == 0)
                continue;
            uint32_t a = static_cast<uint32_t>(255 * covered / (samples * samples));
            auto mean = [&](double sum) { return static_cast<uint32_t>(sum / covered + 0.5); };
            pixels[static_cast<size_t>(py) * size + px] =
                a << 24 | mean(r) << 16 | mean(g) << 8 | mean(b);
        }
    return pixels;
}

std::vector<unsigned long> window_icon_property()
{
    std::vector<unsigned long> value;
    for (int size : icon_sizes) {
        value.push_back(static_cast<unsigned long>(size));
        value.push_back(static_cast<unsigned long>(size));
        for (uint32_t p : draw_window_icon(size))
            value.push_back(p);
    }
    return value;
}
