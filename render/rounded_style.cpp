// The rounded style's constants and length rules; see rounded_style.h.
#include "render/rounded_style.h"

#include <algorithm>
#include <cmath>
#include <cstring>

RoundedStyle &rounded_style()
{
    // Built on the first call with the style off; callers share this one object, so a change shows
    // in the next drawing.
    static RoundedStyle style;
    return style;
}

bool rounded_switch_off(const char *value)
{
    return value && (strcmp(value, "0") == 0 || strcmp(value, "off") == 0);
}

void init_rounded_style(const Theme *theme, bool switched_off)
{
    // Leaves the current style as it is; it does not switch an enabled one off.
    if (!theme || switched_off)
        return;
    RoundedStyle &s = rounded_style();
    // Back to the defaults first, so nothing from an earlier call survives.
    s = RoundedStyle();
    s.enabled = true;
    s.shadow_strength = theme->dark ? 0.45 : 0.18;
}

bool rounded_in_effect() { return rounded_style().enabled; }

// The base length for radii and insets: base_size raised to the font height,
// kept within 0..40.
static double base_length(int font_height)
{
    int base = std::max(rounded_style().base_size, font_height);
    return std::min(std::max(base, 0), 40);
}

int panel_radius(int width, int height, int font_height)
{
    const RoundedStyle &s = rounded_style();
    bool large = height >= 90 || width >= 300;
    long r = round_half_away(base_length(font_height) *
                             (large ? s.large_radius_factor : s.small_radius_factor));
    // A 300 x 20 panel counts as large: font height 20 gives 22, cut here to 10.
    r = std::min<long>(r, std::min(width, height) / 2);
    return static_cast<int>(std::max<long>(r, 0));
}

int text_inset(int font_height)
{
    // Font height 16 gives 14.4, so 14 pixels; the cap of 40 limits the inset to 36.
    return static_cast<int>(round_half_away(base_length(font_height) * rounded_style().inset_factor));
}
