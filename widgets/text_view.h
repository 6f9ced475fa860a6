// TextView: a multi-line byte text in a padded box with hard breaks at
// newlines, optional word wrap, a caret walked by the arrow keys, a first
// visible line that follows the caret, paging and editing keys.
#pragma once

#include <X11/Xlib.h>
#include <string>
#include <vector>

#include "widgets/widget.h"

struct LineSpan {
    int32_t start = 0;  // byte index of the line's first byte in text
    int32_t length = 0; // bytes; newline bytes belong to no span
};

struct TextView {
    Widget w; // the leading fields every widget record shares
    int32_t caret = 0;
    bool show_caret = true;
    int32_t top_line = 0;     // first visible visual line
    bool editable = true;
    bool wrap = true;
    int32_t max_length = 0;   // 0 or less = unlimited
    int32_t align = 0;        // 0 left, 1 centre, other right
    bool accepts_tab = true;
    bool accepts_return = true;
    int32_t padding = 6;
    // Built-in colours; make_text_view takes theme slots where a theme is active.
    Rgb fill_color{255, 255, 255};          // surface
    Rgb disabled_fill_color{235, 235, 235}; // surface
    Rgb focus_color{60, 120, 200};          // accent
    Rgb disabled_text_color{140, 140, 140}; // muted
    Rgb caret_color{20, 20, 20};            // foreground
    Callback on_change;

    void set_text(const std::string &t);
    int effective_padding() const;
    int line_height() const;
    std::vector<LineSpan> layout() const;
    int visible_line_count() const;
    int caret_line(const std::vector<LineSpan> &lines) const;
    void scroll_to_caret();
    int line_x(const WidgetStyle &style, const LineSpan &line) const;
    bool handle_press(int x, int y, unsigned button);
    bool handle_key(KeySym keysym, const char *text);
    void draw();
};

// A text view with the record defaults, theme colours and the sample text.
TextView *make_text_view(int x1, int y1, int x2, int y2);
