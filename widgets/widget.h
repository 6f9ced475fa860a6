// The fields every PANELKIT widget record begins with, the rounded hit test
// and the colour override used at draw time. Widgets are plain records with
// non-virtual operations; the application offers events to each in its own
// order and redraws by calling each draw().
#pragma once

#include <X11/Xlib.h>
#include <cstdint>
#include <functional>
#include <string>

#include "render/text_style.h"

using Callback = std::function<void()>; // empty by default; an empty one is skipped

struct Widget {
    Display *display = nullptr;
    int32_t screen = 0;          // recorded at creation, not read by any widget operation
    Window window = 0;           // every drawing call targets it: in the window, the frame's
                                 // pixmap (render/frame.h), set by each full redraw
    GC gc = nullptr;             // shared; drawing leaves its font and foreground changed
    StyleTable *styles = nullptr;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0; // inclusive; width = x2 - x1, height = y2 - y1
    std::string role;            // "GtkLabel", "GtkButton", "GtkEntry", "GtkTextView"
    std::string text;            // caption or edited content (bytes)
    std::string style_name;      // empty: the table's current style
    bool visible = true;
    bool enabled = true;
    bool focused = false;        // set by a button-1 press inside; a window's FocusChain
                                 // (focus.h) clears it on the others

    int width() const { return x2 - x1; }
    int height() const { return y2 - y1; }
    bool contains(int x, int y) const;
    // lookup_style(*styles, style_name); without a table the empty style
    // (no font: 8 pixels per byte).
    WidgetStyle style() const;
};

// Which colour pair of a style copy a widget's own colour replaces.
enum class StyleColor { fill, border, text };

// A copy of `style` with one colour replaced by `color` (allocated with the
// table's display and screen) and has_rgb set. The table is never changed.
WidgetStyle override_color(const Widget &w, WidgetStyle style, StyleColor which, Rgb color);

// `color` as a pixel, allocated through the colour cache on the style
// table's connection (0 for a widget without one).
unsigned long widget_pixel(const Widget &w, Rgb color);

// Sets the GC foreground to `color` allocated through the colour cache.
void set_foreground_rgb(const Widget &w, Rgb color);

// Carets of the entry and the text view are 2 pixels wide, whatever line
// width the shared GC holds (focus rings and inner outlines are 1 pixel,
// panels.h): each drawing sets its own width and gives the old one back.
constexpr int caret_width = 2;

// The box of an editable field (entry, text view): the panel in `fill` (or
// `disabled_fill`), then its border, in `focus` and 2 pixels wide while
// focused. With the rounded style the border is the panel's own anti-aliased
// outline, so it follows the panel's corners.
void draw_field_box(const Widget &w, const WidgetStyle &style, Rgb fill, Rgb disabled_fill,
                    Rgb focus);

// The application's display, screen, window, gc and style table, which
// make_label, make_button, make_entry and make_text_view copy into every
// widget they make. The application fills it in before building widgets.
struct WidgetContext {
    Display *display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;
    StyleTable *styles = nullptr;
};

WidgetContext &widget_context();
void init_widget(Widget &w, const char *role); // copies widget_context() into w
