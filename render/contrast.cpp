// Contrast and the selection colours; see contrast.h.
#include "render/contrast.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "render/rounded_style.h"

namespace {

double linear_channel(int c)
{
    double v = std::min(std::max(c, 0), 255) / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

Rgb rgb_of(const Theme &theme, PaletteSlot slot)
{
    const uint8_t *c = theme_slot(theme, slot);
    return Rgb{c[0], c[1], c[2]};
}

int toward(int from, int to, double t)
{
    return static_cast<int>(round_half_away(from + (to - from) * t));
}

Rgb mix(Rgb a, Rgb b, double t)
{
    return Rgb{toward(a.r, b.r, t), toward(a.g, b.g, t), toward(a.b, b.b, t)};
}

// The colours a field's rows can have under a selection: its surface and,
// with the rounded style, the lightest and darkest rows of its gradient.
struct FieldBackground {
    Rgb colours[3];
};

FieldBackground field_background(Rgb surface)
{
    const RoundedStyle fixed; // the gradient's factors are constants
    Rgb top{toward(surface.r, 255, fixed.top_lighten), toward(surface.g, 255, fixed.top_lighten),
            toward(surface.b, 255, fixed.top_lighten)};
    Rgb bottom{toward(surface.r, 0, fixed.bottom_darken),
               toward(surface.g, 0, fixed.bottom_darken),
               toward(surface.b, 0, fixed.bottom_darken)};
    return FieldBackground{{surface, top, bottom}};
}

double least_contrast(Rgb c, const FieldBackground &under)
{
    double least = 21;
    for (Rgb u : under.colours)
        least = std::min(least, contrast_ratio(c, u));
    return least;
}

} // namespace

double relative_luminance(Rgb c)
{
    return 0.2126 * linear_channel(c.r) + 0.7152 * linear_channel(c.g) +
           0.0722 * linear_channel(c.b);
}

double contrast_ratio(Rgb a, Rgb b)
{
    double la = relative_luminance(a), lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb readable_on(Rgb want, Rgb background, double min)
{
    const int end = relative_luminance(background) > 0.5 ? 0 : 255;
    Rgb c = want;
    // Twenty steps of 5 % each reach the end colour, which reads at 4.5:1 on
    // any background that is light or dark enough to have been sorted.
    for (int step = 1; step <= 20 && contrast_ratio(c, background) < min; step++) {
        c.r = want.r + (end - want.r) * step / 20;
        c.g = want.g + (end - want.g) * step / 20;
        c.b = want.b + (end - want.b) * step / 20;
    }
    return c;
}

SelectionColors selection_colors(const Theme &theme)
{
    SelectionColors out;
    Rgb surface = rgb_of(theme, PaletteSlot::surface);
    FieldBackground under = field_background(surface);
    Rgb own = rgb_of(theme, PaletteSlot::selection);
    // Away from the surface: lighter on a dark field, darker on a light one.
    Rgb goal = relative_luminance(surface) < 0.18 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
    out.fill = own;
    for (int step = 1; step <= 20 && least_contrast(out.fill, under) < min_selection_contrast;
         step++) {
        out.fill = mix(own, goal, step * 0.05);
        out.derived_fill = true;
    }
    const Rgb candidates[] = {rgb_of(theme, PaletteSlot::foreground), surface,
                              rgb_of(theme, PaletteSlot::background), Rgb{0, 0, 0},
                              Rgb{255, 255, 255}};
    out.text = candidates[0];
    double best = 0;
    for (size_t i = 0; i < sizeof candidates / sizeof candidates[0]; i++) {
        double c = contrast_ratio(candidates[i], out.fill);
        if (c >= min_selected_text_contrast) {
            out.text = candidates[i];
            out.derived_text = i > 0;
            return out;
        }
        if (c > best) {
            best = c;
            out.text = candidates[i];
            out.derived_text = i > 0;
        }
    }
    return out;
}
