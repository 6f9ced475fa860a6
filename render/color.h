// Colours: the toolkit's Rgb value, X pixels through a process-wide cache,
// the PANELKIT_NO_CACHE switch and theme colours with fallbacks.
#pragma once

#include <X11/Xlib.h>
#include <cstdint>

#include "render/themes.h"

// Three components meant to lie in 0..255.
struct Rgb {
    int32_t r = 0, g = 0, b = 0;
};

inline bool operator==(const Rgb &a, const Rgb &b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
inline bool operator!=(const Rgb &a, const Rgb &b) { return !(a == b); }

// True when PANELKIT_NO_CACHE was exactly "1" or "on" at the first call.
bool cache_disabled();

// The pixel of (r, g, b) in the default colormap of `screen`; BlackPixel when
// the server refuses. Cached per (display, screen, colour) unless disabled.
unsigned long alloc_color(Display *display, int screen, int r, int g, int b);

// Palette slot of the active theme, or `fallback` when no theme is active.
Rgb theme_color_or(PaletteSlot slot, Rgb fallback);
