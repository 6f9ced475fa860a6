// Entry: a single-line text field with caret, selection, drag, horizontal
// scrolling, placeholder, masking, case folding, digits-only filter and a
// maximum length. Edits run on_change, Return runs on_activate.
#pragma once

#include <X11/Xlib.h>
#include <string>

#include "widgets/widget.h"

struct Entry {
    Widget w; // the leading fields every widget record shares
    std::string placeholder = "Type here...";
    int32_t caret = 0;        // byte index 0..length
    int32_t anchor = 0;       // other end of the selection
    int32_t scroll_x = 0;     // pixels scrolled out at the left
    int32_t max_length = 0;   // bytes; 0 or less = unlimited
    bool editable = true;
    bool masked = false;
    bool reveal = false;
    int32_t align = 0;        // <=0 left, 1 centre, other right
    int32_t case_mode = 0;    // 1 upper, 2 lower
    bool digits_only = false;
    bool hide_selection_unfocused = false;
    bool select_all_on_click = false;
    bool dragging = false;
    // Built-in colours; make_entry takes theme slots where a theme is active.
    Rgb fill_color{255, 255, 255};          // surface
    Rgb disabled_fill_color{235, 235, 235}; // surface
    Rgb focus_color{60, 120, 200};          // accent
    Rgb selection_color{180, 205, 245};     // selection, or derived (render/contrast.h)
    Rgb selected_text_color{20, 20, 20};    // text on the selection: foreground, or derived
    Rgb placeholder_color{150, 150, 150};   // muted
    Rgb disabled_text_color{140, 140, 140}; // muted
    Rgb caret_color{20, 20, 20};            // foreground
    Callback on_change;
    Callback on_activate;

    int inset() const;
    int inner_width() const;
    int caret_x(int index) const;
    int text_origin_x() const;
    int nearest_index(int x) const;
    void keep_caret_visible();
    void set_text(const std::string &t);
    bool handle_press(int x, int y, unsigned button);
    bool handle_key(KeySym keysym, const char *text);
    // Ctrl+A selects the whole text; Shift with Left, Right, Home or End
    // moves the caret one byte or to an end and keeps the anchor, so the
    // selection grows or shrinks. True when taken (focused and enabled).
    bool handle_shortcut(KeySym keysym, unsigned state);
    // Pasted text, inserted as typing it would be: over the selection, only
    // the bytes typing takes (printable ASCII; digits when digits_only; up
    // to max_length), case folded, then on_change. False, changing
    // nothing, while unfocused, disabled or not editable.
    bool paste(const std::string &text);
    void drag_to(int x);
    bool end_drag(unsigned button);
    void draw();
};

// An entry with the record defaults and theme colours at the given rectangle.
Entry *make_entry(int x1, int y1, int x2, int y2);
