// Fonts, text measurement and the named widget styles. Start with
// add_style / lookup_style: every widget fetches its WidgetStyle by name at
// each draw. Fonts and widths are cached process-wide (see color.h's switch).
#pragma once

#include <X11/Xlib.h>
#include <cstddef>
#include <string>
#include <vector>

#include "render/color.h"

struct WidgetStyle {
    unsigned long fill_pixel = 0, pressed_fill_pixel = 0, border_pixel = 0, text_pixel = 0;
    Rgb fill_rgb, pressed_fill_rgb, border_rgb, text_rgb;
    bool has_rgb = false;      // the four Rgb fields are filled in
    int corner_radius = 0;     // radius of flat panel corners
    int border_width = 1;      // outline line width, pixels
    XFontStruct *font = nullptr; // owned by the font cache, never freed
    std::string name;
};

struct StyleTable {
    std::vector<WidgetStyle> styles; // in the order added
    Display *display = nullptr;
    Window window = 0;
    int screen = 0;                  // for colour allocation
    GC gc = nullptr;
    int current = 0;                 // style used when a lookup finds no name
};

// Cached by (display, name); null for an empty name or a failed load.
XFontStruct *load_font(Display *display, const std::string &name);

// Pixel width of `text`; 8 per byte without a font. Cached (bounded at 8192).
int text_width(XFontStruct *font, const std::string &text);

// Entries in the width cache; for tests of its bound.
size_t text_width_cache_size();

// `text` shortened to `max_width` pixels, with "..." when there is room.
std::string elide_text(const WidgetStyle &style, const std::string &text, int max_width);

// Ascent + descent of the style's font, 0 without one.
int font_height(const WidgetStyle &style);

void add_style(StyleTable &table, const std::string &name, Rgb fill, Rgb pressed_fill,
               Rgb border, Rgb text, int corner_radius, int border_width,
               const std::string &font_name);

// A copy of the named style, else of the current one, else the empty style.
WidgetStyle lookup_style(StyleTable &table, const std::string &name);
