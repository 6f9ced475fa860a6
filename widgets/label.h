// Label: static text, optionally wrapped at spaces, aligned by fractions,
// with mnemonic "&" markers stripped and an optional selection highlight.
#pragma once

#include <string>
#include <vector>

#include "widgets/widget.h"

struct Label {
    Widget w; // the leading fields every widget record shares
    double xalign = 0.0;   // share of free horizontal space left of each line
    double yalign = 0.5;   // share of free vertical space above the block
    bool wrap = false;
    bool selectable = false;
    bool use_mnemonic = true;
    int32_t selection_start = -1; // byte index in text; negative = none
    int32_t selection_end = -1;   // byte after the highlight
    Rgb disabled_text_color{140, 140, 140}; // make_label: theme muted
    Rgb selection_color{160, 190, 230};     // make_label: theme surface

    void set_text(const std::string &t);
    std::string display_text() const;
    std::vector<std::string> layout_lines(const WidgetStyle &style) const;
    void draw();
};

// A label at x 20, the given top and width, 22 high.
Label *make_label(const std::string &text, int y, int width);
