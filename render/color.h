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

// PANELKIT_NO_CACHE's value rule: exactly "1" or "on" turns the caches off;
// null is unset.
bool cache_switch_on(const char *value);

// Process-wide: the colour, font and text-width caches are off. Set once by
// the entry's options step, before anything is drawn (a cache that changed
// its mind halfway would hand out stale entries); false until then.
bool cache_disabled();
void set_cache_disabled(bool disabled);

// How an 8-bit component is widened to X's 16 bits. The widget colours send
// c << 8 (255 becomes 0xFF00, not 0xFFFF); the window background sends
// c x 257 (255 becomes 0xFFFF). Only the low 8 bits of a component count.
enum class Widen { shift8, times257 };

// Allocates (r, g, b) in the default colormap of `screen`, widened by
// `widen`. False when the server refuses; the caller picks the fallback.
bool alloc_rgb(Display *display, int screen, int r, int g, int b, Widen widen,
               unsigned long &pixel);

// The pixel of (r, g, b) in the default colormap of `screen`; BlackPixel when
// the server refuses. Cached per (display, screen, colour) unless disabled.
unsigned long alloc_color(Display *display, int screen, int r, int g, int b);

// Palette slot of the active theme, or `fallback` when no theme is active.
Rgb theme_color_or(PaletteSlot slot, Rgb fallback);
