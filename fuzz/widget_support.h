// What the widget targets share: a style table without a display whose
// style 1 carries a hand-made font of uneven glyph widths (control bytes are
// missing glyphs of width 0, as in the core helvetica), and the switch
// between the flat and the rounded style. XTextWidth reads only the font
// record, so no X server is involved.
#pragma once

#include <X11/Xlib.h>
#include <vector>

#include "render/rounded_style.h"
#include "render/text_style.h"
#include "render/themes.h"
#include "widgets/widget.h"

inline XFontStruct *fake_font()
{
    static std::vector<XCharStruct> glyphs(256);
    static XFontStruct font = [] {
        XFontStruct f{};
        f.fid = 0x7ffffff0; // the width cache keys on it
        f.min_char_or_byte2 = 0;
        f.max_char_or_byte2 = 255;
        f.min_byte1 = f.max_byte1 = 0;
        f.default_char = 0; // itself missing: missing glyphs are 0 wide
        f.ascent = 11;
        f.descent = 3;
        for (int c = 32; c < 256; c++) {
            XCharStruct &g = glyphs[c];
            g.width = static_cast<short>(1 + (c * 7) % 13);
            g.rbearing = g.width;
            g.ascent = 9;
        }
        f.per_char = glyphs.data();
        f.min_bounds.width = 0;
        f.max_bounds.width = 13;
        f.max_bounds.ascent = 9;
        return f;
    }();
    return &font;
}

// Style 0 has no font (8 pixels per byte), style 1 the fake font.
inline StyleTable &fuzz_styles()
{
    static StyleTable table = [] {
        StyleTable t;
        WidgetStyle plain;
        plain.name = "plain";
        WidgetStyle uneven;
        uneven.name = "uneven";
        uneven.font = fake_font();
        t.styles = {plain, uneven};
        return t;
    }();
    return table;
}

// Selects the style and the flat or rounded look for the next widget.
inline void fuzz_widget_setup(bool uneven_font, bool rounded)
{
    fuzz_styles().current = uneven_font ? 1 : 0;
    widget_context().styles = &fuzz_styles();
    rounded_style() = RoundedStyle();
    if (rounded)
        init_rounded_style(&theme_catalogue()[0]);
}
