// The rounded drawing style's constants and the two length rules built on
// them (panel_radius, text_inset). Set once by the entry's options step.
#pragma once

#include "base/numbers.h"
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
};

RoundedStyle &rounded_style();

// PANELKIT_ROUNDED's value rule: exactly "0" or "off" keeps the style flat;
// null is unset.
bool rounded_switch_off(const char *value);

// Switches the style on with `theme`'s shadow strength. Does
// nothing without a theme or when `switched_off` (the entry's options step
// passes what PANELKIT_ROUNDED said at start).
void init_rounded_style(const Theme *theme, bool switched_off = false);

// The style is enabled: a theme was chosen and PANELKIT_ROUNDED did not say off.
bool rounded_in_effect();

int panel_radius(int width, int height, int font_height);
int text_inset(int font_height);
