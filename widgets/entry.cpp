// Entry: geometry helpers (inset, caret_x, text_origin_x, nearest_index),
// then the input handlers in the order the key dispatch tests them, then draw().
// All positions are byte indices into w.text; x values are window pixels.
#include "widgets/entry.h"

#include <X11/keysym.h>
#include <algorithm>
#include <cstdlib>

#include "base/text.h"
#include "render/contrast.h"
#include "render/gc_state.h"
#include "render/panels.h"

namespace {

// Width of the first `index` bytes, index clamped to the text.
int prefix_width(XFontStruct *font, const std::string &text, int index)
{
    if (index <= 0)
        return 0;
    size_t n = std::min(static_cast<size_t>(index), text.size());
    return text_width(font, text.substr(0, n));
}

char fold_case(char c, int case_mode)
{
    if (case_mode == 1 && c >= 'a' && c <= 'z')
        return static_cast<char>(c - 'a' + 'A');
    if (case_mode == 2 && c >= 'A' && c <= 'Z')
        return static_cast<char>(c - 'A' + 'a');
    return c;
}

bool is_return(KeySym keysym) { return (keysym & ~static_cast<KeySym>(0x80)) == XK_Return; }

} // namespace

int Entry::inset() const { return rounded_in_effect() ? text_inset(0) : 8; }

int Entry::inner_width() const { return w.width() - 2 * inset(); }

int Entry::caret_x(int index) const { return prefix_width(w.style().font, w.text, index); }

int Entry::text_origin_x() const
{
    int origin = w.x1 + inset();
    if (align > 0 && !w.text.empty()) {
        int free = inner_width() - caret_x(static_cast<int>(w.text.size()));
        if (free > 0)
            origin += align == 1 ? free >> 1 : free;
    }
    return origin;
}

int Entry::nearest_index(int x) const
{
    XFontStruct *font = w.style().font;
    int target = x - text_origin_x() + scroll_x;
    int best = 0;
    int best_d = std::abs(target);
    int len = static_cast<int>(w.text.size());
    for (int i = 1; i <= len; i++) {
        int d = std::abs(prefix_width(font, w.text, i) - target);
        if (d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

void Entry::keep_caret_visible()
{
    int cx = caret_x(caret);
    if (cx - scroll_x > inner_width())
        scroll_x = cx - inner_width();
    if (cx < scroll_x)
        scroll_x = cx;
    if (scroll_x < 0)
        scroll_x = 0;
}

void Entry::set_text(const std::string &t)
{
    std::string s;
    for (char c : t) {
        if (digits_only && (c < '0' || c > '9'))
            continue;
        s += fold_case(c, case_mode);
    }
    if (max_length > 0 && s.size() > static_cast<size_t>(max_length))
        s.resize(max_length);
    w.text = s;
    caret = anchor = static_cast<int32_t>(s.size());
    scroll_x = 0;
    keep_caret_visible();
}

// Callers poke fields directly; keep both ends inside the text so no edit
// reads or erases past it.
static void clamp_positions(Entry &e)
{
    int32_t len = static_cast<int32_t>(e.w.text.size());
    e.caret = std::min(std::max(e.caret, 0), len);
    e.anchor = std::min(std::max(e.anchor, 0), len);
}

bool Entry::handle_press(int x, int y, unsigned button)
{
    if (!w.visible || !w.contains(x, y))
        return false;
    if (!w.enabled || button != 1)
        return false;
    w.focused = true;
    caret = anchor = nearest_index(x);
    if (select_all_on_click) {
        anchor = 0;
        caret = static_cast<int32_t>(w.text.size());
    }
    dragging = true;
    keep_caret_visible();
    return true;
}

void Entry::drag_to(int x)
{
    clamp_positions(*this);
    caret = nearest_index(x);
    keep_caret_visible();
}

bool Entry::end_drag(unsigned button)
{
    if (button != 1 || !dragging)
        return false;
    dragging = false;
    return true;
}

// Removes the selected bytes and collapses caret and anchor to their start.
static void delete_selection(Entry &e)
{
    int32_t start = std::min(e.caret, e.anchor), end = std::max(e.caret, e.anchor);
    e.w.text.erase(start, end - start);
    e.caret = e.anchor = start;
}

// Text input: the bytes that pass the filters, up to max_length.
static void insert_typed(Entry &e, const char *text)
{
    for (const char *p = text; *p; p++) {
        char c = *p;
        if (!is_printable_ascii(static_cast<unsigned char>(c)))
            continue;
        if (e.digits_only && (c < '0' || c > '9'))
            continue;
        if (e.max_length > 0 && e.w.text.size() >= static_cast<size_t>(e.max_length))
            break;
        e.w.text.insert(e.w.text.begin() + e.caret, fold_case(c, e.case_mode));
        e.caret++;
    }
    e.anchor = e.caret;
}

// Left, Right, Home and End: true when `keysym` was one of them. A move
// collapses the selection.
static bool move_caret(Entry &e, KeySym keysym)
{
    int32_t len = static_cast<int32_t>(e.w.text.size());
    bool selection = e.caret != e.anchor;
    switch (keysym) {
    case XK_Left:
        e.caret = selection ? std::min(e.caret, e.anchor) : std::max(e.caret - 1, 0);
        break;
    case XK_Right:
        e.caret = selection ? std::max(e.caret, e.anchor) : std::min(e.caret + 1, len);
        break;
    case XK_Home:
        e.caret = 0;
        break;
    case XK_End:
        e.caret = len;
        break;
    default:
        return false;
    }
    e.anchor = e.caret;
    e.keep_caret_visible();
    return true;
}

// BackSpace (forward false) or Delete (forward true): false when there was
// nothing to delete.
static bool delete_key(Entry &e, bool forward)
{
    if (e.caret != e.anchor) {
        delete_selection(e);
        return true;
    }
    if (!forward && e.caret > 0) {
        e.w.text.erase(--e.caret, 1);
    } else if (forward && static_cast<size_t>(e.caret) < e.w.text.size()) {
        e.w.text.erase(e.caret, 1);
    } else {
        return false;
    }
    e.anchor = e.caret;
    return true;
}

bool Entry::handle_key(KeySym keysym, const char *text)
{
    if (!w.focused || !w.enabled)
        return false;
    clamp_positions(*this);
    if (is_return(keysym)) {
        if (on_activate)
            on_activate();
        return true;
    }
    if (move_caret(*this, keysym))
        return true;
    if (!editable)
        return false;
    if (keysym == XK_BackSpace || keysym == XK_Delete) {
        if (!delete_key(*this, keysym == XK_Delete))
            return true; // nothing before / after the caret: taken, no change
    } else {
        if (!text || !is_printable_ascii(static_cast<unsigned char>(text[0])))
            return false; // Tab, Escape, keys without text go to the next widget
        if (caret != anchor)
            delete_selection(*this);
        insert_typed(*this, text);
    }
    keep_caret_visible();
    if (on_change)
        on_change();
    return true;
}

bool Entry::handle_shortcut(KeySym keysym, unsigned state)
{
    bool control = (state & ControlMask) != 0, shift = (state & ShiftMask) != 0;
    if (!w.focused || !w.enabled)
        return false;
    clamp_positions(*this);
    int32_t len = static_cast<int32_t>(w.text.size());
    if (control && (keysym == XK_a || keysym == XK_A)) {
        anchor = 0;
        caret = len;
    } else if (shift && keysym == XK_Left) {
        caret = std::max(caret - 1, 0);
    } else if (shift && keysym == XK_Right) {
        caret = std::min(caret + 1, len);
    } else if (shift && (keysym == XK_Home || keysym == XK_End)) {
        caret = keysym == XK_Home ? 0 : len;
    } else {
        return false;
    }
    keep_caret_visible();
    return true;
}

bool Entry::paste(const std::string &text)
{
    if (!w.focused || !w.enabled || !editable)
        return false;
    clamp_positions(*this);
    if (caret != anchor)
        delete_selection(*this);
    insert_typed(*this, text.c_str());
    keep_caret_visible();
    if (on_change)
        on_change();
    return true;
}

// One glyph per byte, so that a partly scrolled-out byte is drawn whole and
// bytes wholly outside the field are skipped.
static void draw_glyphs(const Entry &e, const WidgetStyle &style, unsigned long pixel, int origin,
                        int baseline)
{
    const Widget &w = e.w;
    bool stars = e.masked && !e.reveal;
    int len = static_cast<int>(w.text.size());
    // Selected bytes are drawn in the colour that reads on the highlight.
    int start = std::min(e.caret, e.anchor), end = std::max(e.caret, e.anchor);
    bool shown = start != end && (w.focused || !e.hide_selection_unfocused);
    unsigned long selected = shown ? widget_pixel(w, e.selected_text_color) : pixel;
    for (int i = 0; i < len; i++) {
        int left = origin + prefix_width(style.font, w.text, i) - e.scroll_x;
        int right = origin + prefix_width(style.font, w.text, i + 1) - e.scroll_x;
        if (right <= w.x1 + 3 || left >= w.x2 - 3)
            continue;
        char glyph = stars ? '*' : w.text[i];
        XSetFont(w.display, w.gc, style.font->fid);
        XSetForeground(w.display, w.gc, shown && i >= start && i < end ? selected : pixel);
        XDrawString(w.display, w.window, w.gc, left, baseline, &glyph, 1);
    }
}

// Pixels the placeholder keeps from the caret's left edge while the caret
// shows, so that the caret stands before its first letter, not on it.
static int placeholder_shift(const Entry &e)
{
    return e.w.focused && e.w.enabled ? caret_width + 1 : 0;
}

static void draw_text(const Entry &e, const WidgetStyle &style, int origin)
{
    const Widget &w = e.w;
    if (!style.font)
        return;
    int baseline = w.y1 + (w.height() + style.font->ascent - style.font->descent) / 2;
    if (!w.text.empty()) {
        unsigned long pixel = style.text_pixel;
        if (!w.enabled)
            pixel = override_color(w, style, StyleColor::text, e.disabled_text_color).text_pixel;
        draw_glyphs(e, style, pixel, origin, baseline);
    } else if (!e.placeholder.empty()) {
        XSetFont(w.display, w.gc, style.font->fid);
        set_foreground_rgb(w, e.placeholder_color);
        XDrawString(w.display, w.window, w.gc, origin + placeholder_shift(e), baseline,
                    e.placeholder.c_str(),
                    static_cast<int>(e.placeholder.size()));
    }
}

// Selection and text are clipped to the text area between the insets: a
// glyph scrolled partly out is cut there instead of being drawn whole over
// the field's outline and border. The clip is taken off the shared GC again.
static void clip_to_text_area(const Entry &e)
{
    const Widget &w = e.w;
    XRectangle area;
    area.x = static_cast<short>(w.x1 + e.inset());
    area.y = static_cast<short>(w.y1);
    area.width = static_cast<unsigned short>(std::max(e.inner_width(), 0));
    area.height = static_cast<unsigned short>(std::max(w.height(), 0));
    XSetClipRectangles(w.display, w.gc, 0, 0, &area, 1, YXBanded);
}

void Entry::draw()
{
    if (!w.visible)
        return;
    WidgetStyle style = w.style();
    draw_field_box(w, style, fill_color, disabled_fill_color, focus_color);
    int origin = text_origin_x();
    int start = std::min(caret, anchor), end = std::max(caret, anchor);
    clip_to_text_area(*this);
    if (start != end && (w.focused || !hide_selection_unfocused)) {
        int sx = origin + caret_x(start) - scroll_x;
        int ex = origin + caret_x(end) - scroll_x;
        set_foreground_rgb(w, selection_color);
        XFillRectangle(w.display, w.window, w.gc, sx, w.y1 + 4, ex - sx,
                       std::max(w.height() - 8, 0));
    }
    draw_text(*this, style, origin);
    XSetClipMask(w.display, w.gc, None);
    if (w.focused && w.enabled) {
        // The caret's pixels start at the byte boundary, so it keeps the
        // glyph before it (whose ink ends left of the boundary) clear.
        int cx = origin + caret_x(caret) - scroll_x;
        set_foreground_rgb(w, caret_color);
        XFillRectangle(w.display, w.window, w.gc, cx, w.y1 + 5, caret_width,
                       std::max(w.height() - 10, 0));
    }
    XFlush(w.display);
}

Entry *make_entry(int x1, int y1, int x2, int y2)
{
    Entry *e = new Entry;
    init_widget(e->w, "GtkEntry");
    e->w.x1 = x1;
    e->w.y1 = y1;
    e->w.x2 = x2;
    e->w.y2 = y2;
    e->w.text = "Sample text";
    e->caret = e->anchor = static_cast<int32_t>(e->w.text.size());
    e->fill_color = theme_color_or(PaletteSlot::surface, e->fill_color);
    e->disabled_fill_color = theme_color_or(PaletteSlot::surface, e->disabled_fill_color);
    e->focus_color = theme_color_or(PaletteSlot::accent, e->focus_color);
    e->selection_color = theme_color_or(PaletteSlot::selection, e->selection_color);
    if (const Theme *theme = active_theme()) {
        SelectionColors selection = selection_colors(*theme);
        e->selection_color = selection.fill;
        e->selected_text_color = selection.text;
    }
    e->placeholder_color = theme_color_or(PaletteSlot::muted, e->placeholder_color);
    e->disabled_text_color = theme_color_or(PaletteSlot::muted, e->disabled_text_color);
    e->caret_color = theme_color_or(PaletteSlot::foreground, e->caret_color);
    return e;
}
