// Contrast of colours as the WCAG defines it, and the selection colours of a
// theme that keep a highlight visible and its text readable. Start with
// selection_colors.
#pragma once

#include "render/color.h"
#include "render/themes.h"

// Relative luminance of an sRGB colour, 0 (black) .. 1 (white).
double relative_luminance(Rgb c);

// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on white.
double contrast_ratio(Rgb a, Rgb b);

// `want` itself when it reads at `min` on `background`, else `want` moved
// step by step toward black (on a light background) or white (on a dark
// one) until it does; black or white at the end of the way.
Rgb readable_on(Rgb want, Rgb background, double min);

// What a selection must reach against the unselected background, and its
// text against the selection.
constexpr double min_selection_contrast = 3.0;
constexpr double min_selected_text_contrast = 4.5;

struct SelectionColors {
    Rgb fill;          // the highlight behind selected text
    Rgb text;          // selected text drawn on it
    bool derived_fill = false; // the palette's selection was too faint: fill is derived from it
    bool derived_text = false; // the palette's foreground was unreadable on fill
};

// For a theme: the palette's selection colour when it stands out at least
// 3:1 from the fields' background (their surface and the two ends of the
// rounded style's gradient made from it), else that colour moved step by
// step toward white (dark themes) or black (light ones) until it does.
// Selected text: the foreground when it reads at 4.5:1 on the fill, else
// the surface, the background, black or white, the first that does.
SelectionColors selection_colors(const Theme &theme);
