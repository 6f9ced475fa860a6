// Label: display text (mnemonics stripped), line layout, then draw(), which
// places the block of lines by yalign and each line by xalign.
#include "widgets/label.h"

#include <algorithm>

#include "render/panels.h"

namespace {

// Turns a label's text into lines and paints them. draw() takes a style, has layout_lines split
// the output of display_text, then places each line using the margins and line height computed
// here, so wrapping and painting agree on the usable width. The selection is a pair of byte
// offsets, with -1 for none, and is painted before the glyphs so that they stay on top.
struct Inset {
    int left;  // pixels before the text
    int total; // left + right
};

Inset label_inset(const WidgetStyle &style)
{
    int p = caption_margin(style);
    return {p, 2 * p};
}

int label_line_height(const WidgetStyle &style)
{
    // Without a font, a fixed 14 pixels keeps the line arithmetic in draw() working.
    return style.font ? style.font->ascent + style.font->descent + 2 : 14;
}

} // namespace

void Label::set_text(const std::string &t)
{
    w.text = t;
    // Old offsets mean nothing in the new text, so the selection is dropped.
    selection_start = selection_end = -1;
}

std::string Label::display_text() const
{
    if (!use_mnemonic)
        return w.text;
    // For example, "Save && &Quit" becomes "Save & Quit".
    std::string out;
    const std::string &t = w.text;
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i] != '&') {
            out += t[i];
            continue;
        }
        // "&&" is a literal "&"; a lone "&" marks the next byte, which is
        // copied plainly; a trailing "&" disappears.
        if (i + 1 < t.size())
            out += t[++i];
    }
    return out;
}

// Greedy wrapping at spaces: a word joins the current line while the joined text still fits. With
// 6-pixel glyphs and 50 pixels available, "one two three" gives "one two" (42) and "three", as all
// three would need 78. There is at least one line, even for empty text.
std::vector<std::string> Label::layout_lines(const WidgetStyle &style) const
{
    std::string shown = display_text();
    if (!wrap)
        return {shown};
    int avail = w.width() - label_inset(style).total;
    std::vector<std::string> lines;
    std::string line;
    size_t start = 0;
    for (;;) {
        size_t space = shown.find(' ', start);
        std::string word = shown.substr(start, space == std::string::npos ? std::string::npos
                                                                           : space - start);
        // The first word of a line is taken unmeasured, so a word wider than the label gets its
        // own line and is not broken.
        if (line.empty()) {
            line = word;
        } else {
            std::string candidate = line + " " + word;
            if (text_width(style.font, candidate) <= avail) {
                line = candidate;
            } else {
                lines.push_back(line);
                line = word;
            }
        }
        if (space == std::string::npos)
            break;
        start = space + 1;
    }
    lines.push_back(line);
    return lines;
}

// The highlight behind a one-line label. Bounds past the end of the text are
// clamped to it, so the measured range never leaves the string.
static void draw_selection(const Label &l, const WidgetStyle &style, int lx, int ly, int lh)
{
    int start = l.selection_start;
    // With 5 bytes of text, bounds 3 and 9 highlight bytes 3 and 4.
    int end = std::min(l.selection_end, static_cast<int>(l.w.text.size()));
    if (end <= start)
        return; // empty, or starting at or past the end of the text
    int sx = lx + text_width(style.font, l.w.text.substr(0, start));
    int sw = text_width(style.font, l.w.text.substr(start, end - start));
    set_foreground_rgb(l.w, l.selection_color);
    XFillRectangle(l.w.display, l.w.window, l.w.gc, sx, ly + 1, sw, lh - 2);
}

void Label::draw()
{
    if (!w.visible)
        return;
    WidgetStyle style = w.style();
    if (!w.enabled)
        style = override_color(w, style, StyleColor::text, disabled_text_color);
    std::vector<std::string> lines = layout_lines(style);
    int n = static_cast<int>(lines.size());
    int lh = label_line_height(style);
    Inset inset = label_inset(style);
    // A 22-pixel label with one 15-pixel line and yalign 0.5 starts 3 pixels down (3.5 truncated).
    int top = w.y1 + static_cast<int>((w.height() - lh * n) * yalign);
    // The offsets count from the start of the whole text, so they cannot be applied to a later
    // wrapped line.
    bool highlight = selectable && selection_start >= 0 && selection_start < selection_end &&
                     n == 1;
    for (int i = 0; i < n; i++) {
        int ly = top + lh * i;
        // Later lines lie lower still, so the first one that would cross the bottom edge ends the
        // drawing.
        if (ly + lh > w.y2)
            break;
        int tw = text_width(style.font, lines[i]);
        int lx = w.x1 + inset.left +
                 static_cast<int>((w.width() - inset.total - tw) * xalign);
        // Text wider than the space makes the free width negative; pinning it to the left margin
        // keeps its beginning in view.
        if (lx < w.x1 + inset.left)
            lx = w.x1 + inset.left;
        if (highlight)
            draw_selection(*this, style, lx, ly, lh);
        if (style.font && !lines[i].empty()) {
            XSetFont(w.display, w.gc, style.font->fid);
            XSetForeground(w.display, w.gc, style.text_pixel);
            XDrawString(w.display, w.window, w.gc, lx, ly + style.font->ascent, lines[i].c_str(),
                        static_cast<int>(lines[i].size()));
        }
    }
    XFlush(w.display);
}

// The label is 22 pixels high with its left edge at x 20; it is allocated with new, and nothing
// here frees it.
Label *make_label(const std::string &text, int y, int width)
{
    Label *l = new Label;
    init_widget(l->w, "GtkLabel");
    l->w.x1 = 20;
    l->w.y1 = y;
    l->w.x2 = 20 + width;
    l->w.y2 = y + 22;
    l->w.text = "Label";
    l->set_text(text);
    l->disabled_text_color = theme_color_or(PaletteSlot::muted, l->disabled_text_color);
    l->selection_color = theme_color_or(PaletteSlot::surface, l->selection_color);
    return l;
}
