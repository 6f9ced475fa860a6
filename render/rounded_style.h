// The rounded drawing style's constants and the two length rules built on
// them (panel_radius, text_inset). Set once by the entry's options step.
#pragma once

#include "render/color.h"
#include "render/themes.h"

struct RoundedStyle {
    bool enabled = false;             // set by init_rounded_style with a theme
    double large_radius_factor = 1.1; // panels at least 90 high or 300 wide
    double small_radius_factor = 0.5; // other panels and every button
    double inset_factor = 0.9;        // text inset
    int base_size = 16;               // pixels; derived lengths are capped at 40
    int outline_width = 1;
    int shadow_offset_y = 6;          // pixels downwards
    int shadow_blur = 16;             // width of the shadow's soft edge, pixels
    double shadow_strength = 0.18;    // 0.45 with a dark theme
    double top_lighten = 0.07;        // gradient top: 7 % toward white
    double bottom_darken = 0.05;      // gradient bottom: 5 % toward black
    Rgb backdrop;                     // theme background, assumed under unreadable pixels
};

RoundedStyle &rounded_style();

void init_rounded_style(const Theme *theme);

// enabled, and PANELKIT_ROUNDED (read at every call) is neither "0" nor "off".
bool rounded_in_effect();

int panel_radius(int width, int height, int font_height);
int text_inset(int font_height);

// Rounds to nearest with halves away from zero.
long round_half_away(double v);
