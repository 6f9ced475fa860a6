// TextView: layout() splits the text into paragraphs at newlines and wraps
// them into visual lines (LineSpan, byte ranges of w.text); the handlers and
// draw() recompute it every time. The caret and the selection's anchor are
// byte indices; top_line a span index. Rows of the box map to lines through
// line_at_row: the pinned lines first, then the others from top_line on.
// Sideways, every line is drawn scroll_x pixels to the left (wrap off).
#include "widgets/text_view.h"

#include <X11/keysym.h>
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "base/text.h"
#include "render/contrast.h"
#include "render/gc_state.h"
#include "render/panels.h"

namespace {

const int scroll_bar_width = 4; // pixels, inside the box's right border
const int min_thumb_height = 8; // a thumb for thousands of lines stays seen

// Adjacent literals join into one string. Its five newlines make six lines, the third empty, so
// layout() yields a zero-length span for that one.
const char *const sample_text =
    "The quick brown fox jumps over the lazy dog.\n"
    "Pack my box with five dozen liquor jugs.\n"
    "\n"
    "Type here: lines wrap at the window edge,\n"
    "the arrow keys walk the cursor, and the\n"
    "view scrolls to keep the cursor in sight.";

// Measures a copy of the bytes. start may equal the text's size, which gives an empty string, but
// substr throws if it lies beyond.
int span_width(XFontStruct *font, const std::string &text, int32_t start, int32_t length)
{
    return text_width(font, text.substr(start, length));
}

// Bytes of text[s, end) that go on the next visual line: up to and including
// the last space that fits, else as many bytes as fit, at least one.
int32_t wrap_take(XFontStruct *font, const std::string &text, int32_t s, int32_t end, int avail)
{
    // The caller has already found that the whole range is too wide, so the loop is expected to
    // stop early. With 8-pixel bytes and avail 40, "aaa bbb" overflows at i = 6: fit is 5 and
    // last_space is 4, so "aaa " is taken and "bbb" is left.
    int32_t fit = end - s, last_space = 0;
    for (int32_t i = 1; i <= end - s; i++) {
        if (span_width(font, text, s, i) > avail) {
            // At least one byte is taken even when a single glyph is wider than avail; a take of 0
            // would keep wrap_paragraph looping forever.
            fit = std::max(i - 1, 1);
            break;
        }
        // Counts the space itself, so it stays at the end of the upper line and the next span
        // starts on the following word.
        if (text[s + i - 1] == ' ')
            last_space = i;
    }
    return last_space > 0 ? last_space : fit;
}

// Appends the spans of one newline-free range, leaving no gaps between them: each span starts
// where the previous one ended.
void wrap_paragraph(XFontStruct *font, const std::string &text, int32_t s, int32_t end,
                    int avail, std::vector<LineSpan> &out)
{
    for (;;) {
        // An empty paragraph (s == end) passes here at once and adds one zero-length span, which
        // gives blank lines a row of their own.
        if (span_width(font, text, s, end - s) <= avail) {
            out.push_back({s, end - s});
            return;
        }
        int32_t take = wrap_take(font, text, s, end, avail);
        out.push_back({s, take});
        s += take;
        // Reached when the last byte alone is too wide and was taken anyway; going round again
        // would add an empty span after it.
        if (s >= end)
            return;
    }
}

// Clearing bit 0x80 maps the keypad's Enter (0xff8d) onto XK_Return (0xff0d), so one comparison
// covers both keys.
bool is_return(KeySym keysym) { return (keysym & ~static_cast<KeySym>(0x80)) == XK_Return; }

// X reports a sideways wheel as buttons 6 (left) and 7 (right).
const unsigned wheel_left_button = 6, wheel_right_button = 7;

// Pixels of the box that lines are drawn in, left to right.
int text_area_width(const TextView &v) { return std::max(v.w.width() - 2 * v.effective_padding(), 1); }

// How far the lines are moved left: only unwrapped lines can overflow.
int shift_x(const TextView &v) { return v.wrap ? 0 : v.scroll_x; }

// Window y of the first row that scrolls (below the pinned lines).
int body_top(const TextView &v, int spans)
{
    return v.w.y1 + v.effective_padding() + v.pinned_lines(spans) * v.line_height();
}

const std::string *note_of(const TextView &v, int line)
{
    if (v.wrap || line < 0 || static_cast<size_t>(line) >= v.line_notes.size() ||
        v.line_notes[line].empty())
        return nullptr;
    return &v.line_notes[line];
}

// The widest line, its note included.
int widest_line(const TextView &v, const std::vector<LineSpan> &lines)
{
    XFontStruct *font = v.w.style().font;
    int widest = 0, notes_at = v.note_x();
    for (size_t i = 0; i < lines.size(); i++) {
        const LineSpan &l = lines[i];
        widest = std::max(widest, span_width(font, v.w.text, l.start, l.length));
        if (const std::string *note = note_of(v, static_cast<int>(i)))
            widest = std::max(widest, notes_at + text_width(font, *note));
    }
    return widest;
}

} // namespace

void TextView::set_text(const std::string &t)
{
    w.text = t;
    if (max_length > 0 && w.text.size() > static_cast<size_t>(max_length))
        w.text.resize(max_length);
    caret = anchor = 0;
    top_line = 0;
    scroll_x = 0;
    dragging = false;
    // What belonged to the old text's table: the caller sets it anew.
    header_lines = 0;
    line_notes.clear();
    sort_mark_start = -1;
    sort_mark_note = false;
}

int TextView::effective_padding() const
{
    if (!rounded_in_effect())
        return padding;
    // Rounded corners can demand more room than the padding field gives. Layout, hit testing and
    // drawing all take their inset from here, so they agree on where the text starts.
    return std::max(padding, text_inset(0));
}

int TextView::line_height() const
{
    // The 4 extra pixels, or the fixed 16 without a font, also keep the result above zero for the
    // divisions by it in visible_line_count() and index_at().
    XFontStruct *font = w.style().font;
    return font ? font->ascent + font->descent + 4 : 16;
}

std::vector<LineSpan> TextView::layout() const
{
    XFontStruct *font = w.style().font;
    // With a width of 200 and padding 6 this leaves 200 - 12 - 4 = 184 pixels. At 10 or fewer,
    // wrapping is dropped, as lines would shrink to a byte or so each.
    int avail = w.width() - 2 * effective_padding() - 4;
    bool wrapping = wrap && avail > 10;
    const std::string &t = w.text;
    int32_t len = static_cast<int32_t>(t.size());
    std::vector<LineSpan> lines;
    int32_t s = 0;
    for (;;) {
        // The result holds at least one span, and callers index it without checking. Empty text
        // gives {0, 0}; "a\n" gives {0, 1} and {2, 0}, so the caret has a row after a final
        // newline.
        size_t nl = t.find('\n', s);
        int32_t end = nl == std::string::npos ? len : static_cast<int32_t>(nl);
        if (wrapping)
            wrap_paragraph(font, t, s, end, avail, lines);
        else
            lines.push_back({s, end - s});
        if (end == len)
            break;
        s = end + 1;
    }
    return lines;
}

int TextView::visible_line_count() const
{
    // Rows that fit only partly are not counted: height 100, padding 6 and line height 18 give 88
    // / 18 = 4. A box too low for one row still reports 1, so paging always advances.
    int n = (w.height() - 2 * effective_padding()) / line_height();
    return std::max(n, 1);
}

int TextView::caret_line(const std::vector<LineSpan> &lines) const
{
    // At a wrap point the caret index is both the end of one span and the start of the next, and
    // the earlier span wins: with {0, 4} and {4, 3}, caret 4 is on row 0. A caret outside the text
    // falls through to the last line.
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i].start <= caret && caret <= lines[i].start + lines[i].length)
            return static_cast<int>(i);
    return static_cast<int>(lines.size()) - 1;
}

void TextView::scroll_to_caret()
{
    std::vector<LineSpan> lines = layout();
    int ci = caret_line(lines);
    int pinned = pinned_lines(static_cast<int>(lines.size()));
    // A pinned line is always in view; the others scroll under them.
    if (ci >= pinned) {
        int body_line = ci - pinned, body_rows = visible_line_count() - pinned;
        if (body_line < top_line)
            top_line = body_line;
        if (body_line >= top_line + body_rows)
            top_line = body_line - body_rows + 1;
    }
    if (wrap)
        return;
    // Sideways: the caret's column stays inside the text area.
    const LineSpan &line = lines[ci];
    int32_t c = std::min(std::max(caret, line.start), line.start + line.length);
    WidgetStyle style = w.style();
    int cx = line_x(style, line) - w.x1 - effective_padding() +
             span_width(style.font, w.text, line.start, c - line.start);
    int area = text_area_width(*this);
    if (cx < scroll_x)
        scroll_x = cx;
    else if (cx + caret_width > scroll_x + area)
        scroll_x = cx + caret_width - area;
    scroll_sideways(0);
}

int TextView::pinned_lines(int spans) const
{
    if (header_lines <= 0)
        return 0;
    // At least one row is left for the lines that scroll.
    return std::max(0, std::min({header_lines, spans, visible_line_count() - 1}));
}

int TextView::line_at_row(int row, int pinned) const
{
    return row < pinned ? row : row + top_line;
}

int TextView::note_x() const
{
    XFontStruct *font = w.style().font;
    size_t first = w.text.find('\n');
    std::string line = w.text.substr(0, first);
    size_t column = static_cast<size_t>(std::max(note_column, 0));
    if (line.size() >= column)
        return text_width(font, line.substr(0, column));
    return text_width(font, line) + text_width(font, std::string(column - line.size(), ' '));
}

int TextView::max_scroll_x() const
{
    if (wrap)
        return 0;
    return std::max(0, widest_line(*this, layout()) + caret_width - text_area_width(*this));
}

void TextView::scroll_sideways(int pixels)
{
    scroll_x = std::min(std::max(scroll_x + pixels, 0), max_scroll_x());
}

int TextView::line_x(const WidgetStyle &style, const LineSpan &line) const
{
    int pad = effective_padding();
    if (align == 0)
        return w.x1 + pad;
    // Free space beside the line. When it is zero or negative the line starts at the left padding,
    // so an overlong line shows its beginning whatever the alignment.
    int e = w.width() - 2 * pad - span_width(style.font, w.text, line.start, line.length);
    if (e <= 0)
        return w.x1 + pad;
    return w.x1 + pad + (align == 1 ? e / 2 : e);
}

// Callers poke fields directly; keep the caret inside the text so no edit
// reads or erases past it.
static void clamp_caret(TextView &v)
{
    v.caret = std::min(std::max(v.caret, 0), static_cast<int32_t>(v.w.text.size()));
}

int TextView::index_at(int x, int y) const
{
    WidgetStyle style = w.style();
    std::vector<LineSpan> lines = layout();
    int pinned = pinned_lines(static_cast<int>(lines.size()));
    int row = (y - w.y1 - effective_padding()) / line_height();
    row = pinned > 0 && row < pinned ? std::max(row, 0) : row + top_line;
    row = std::min(row, static_cast<int>(lines.size()) - 1);
    const LineSpan &line = lines[std::max(row, 0)];
    int target = x + shift_x(*this) - line_x(style, line);
    int best = 0, best_d = 1 << 30;
    for (int i = 0; i <= line.length; i++) {
        int d = std::abs(span_width(style.font, w.text, line.start, i) - target);
        if (d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return line.start + best;
}

bool TextView::handle_press(int x, int y, unsigned button)
{
    if (!w.visible || !w.contains(x, y))
        return false;
    if (!w.enabled || button != 1)
        return false;
    w.focused = true;
    header_caret = caret;
    header_anchor = anchor;
    caret = anchor = index_at(x, y);
    dragging = true;
    header_pending = false;
    if (on_header_press) {
        int row = (y - w.y1 - effective_padding()) / line_height();
        if (row < pinned_lines(static_cast<int>(layout().size()))) {
            header_pending = true;
            header_press = caret;
            std::vector<LineSpan> lines = layout();
            int line = std::min(std::max(row, 0), static_cast<int>(lines.size()) - 1);
            header_press_note = note_of(*this, line) &&
                                x + shift_x(*this) - line_x(w.style(), lines[line]) >= note_x();
        }
    }
    return true;
}

bool TextView::handle_wheel(int x, int y, unsigned button, unsigned state)
{
    if (!w.visible || !w.enabled || !w.contains(x, y))
        return false;
    bool sideways = button == wheel_left_button || button == wheel_right_button;
    if (button != Button4 && button != Button5 && !sideways)
        return false;
    bool back = button == Button4 || button == wheel_left_button;
    if (sideways || (state & ShiftMask))
        scroll_sideways(back ? -wheel_pixels : wheel_pixels);
    else
        scroll_lines(back ? -wheel_lines : wheel_lines);
    return true;
}

int TextView::max_top_line() const
{
    // With 10 spans and 4 visible rows the limit is 6; when everything fits it is 0.
    return std::max(0, static_cast<int>(layout().size()) - visible_line_count());
}

void TextView::scroll_lines(int lines)
{
    // The caret stays where it is, so scrolling can leave it out of view until a key calls
    // scroll_to_caret().
    top_line = std::min(std::max(top_line + lines, 0), max_top_line());
}

void TextView::drag_to(int x, int y)
{
    if (!dragging)
        return;
    int lines_top = w.y1 + effective_padding();
    int top = body_top(*this, static_cast<int>(layout().size()));
    int bottom = lines_top + visible_line_count() * line_height() - 1;
    if (y < top)
        scroll_lines(-1);
    else if (y > bottom)
        scroll_lines(1);
    if (y >= lines_top && y < top) // on a pinned line: its own bytes
        caret = index_at(x, y);
    else
        caret = index_at(x, std::min(std::max(y, top), bottom));
}

bool TextView::end_drag(unsigned button)
{
    if (!dragging || button != 1)
        return false;
    dragging = false;
    // A press on the pinned lines that selected nothing was a click there:
    // it leaves the caret and the selection where they were.
    bool clicked = header_pending && !has_selection();
    header_pending = false;
    if (clicked) {
        caret = header_caret;
        anchor = header_anchor;
    }
    if (clicked && on_header_press)
        on_header_press();
    return true;
}

int32_t TextView::selection_start() const
{
    int32_t len = static_cast<int32_t>(w.text.size());
    // Both ends are clamped here because the fields can hold indices beyond the text;
    // selected_text() relies on it, as substr throws on a start past the end.
    return std::min(std::max(std::min(anchor, caret), 0), len);
}

int32_t TextView::selection_end() const
{
    int32_t len = static_cast<int32_t>(w.text.size());
    return std::min(std::max(std::max(anchor, caret), 0), len);
}

std::string TextView::selected_text() const
{
    int32_t start = selection_start();
    return w.text.substr(start, selection_end() - start);
}

// Start of the logical line holding byte index `pos`.
static int32_t logical_line_start(const std::string &t, int32_t pos)
{
    if (pos <= 0)
        return 0;
    // Searching from pos - 1 skips a newline at pos itself, which ends this line rather than the
    // one before. In "ab\ncd", pos 2 gives 0 and pos 3 gives 3.
    size_t nl = t.rfind('\n', pos - 1);
    return nl == std::string::npos ? 0 : static_cast<int32_t>(nl) + 1;
}

// Index of the newline ending the logical line that starts at or before
// `pos`, or the text's length.
static int32_t logical_line_end(const std::string &t, int32_t pos)
{
    size_t nl = t.find('\n', pos);
    return nl == std::string::npos ? static_cast<int32_t>(t.size()) : static_cast<int32_t>(nl);
}

// Up (delta -1) or Down (+1) over newline-separated lines, keeping the
// column where the target line is long enough. False when there is no
// target line.
static bool walk_logical_line(TextView &v, int delta)
{
    const std::string &t = v.w.text;
    int32_t start = logical_line_start(t, v.caret);
    int32_t column = v.caret - start;
    int32_t target_start;
    if (delta < 0) {
        if (start == 0)
            return false;
        // start - 1 is the newline that ends the line above, so the start found from it is that
        // line's start.
        target_start = logical_line_start(t, start - 1);
    } else {
        int32_t end = logical_line_end(t, v.caret);
        if (end == static_cast<int32_t>(t.size()))
            return false;
        target_start = end + 1;
    }
    // In "abcd\nxy", Down from caret 4 aims at 5 + 4 = 9 and stops at 7. The column is not
    // remembered: Up from there uses column 2 and lands on 2.
    v.caret = std::min(target_start + column, logical_line_end(t, target_start));
    return true;
}

// The movement and paging keys; true when `keysym` was one of them.
static bool move_or_page(TextView &v, KeySym keysym)
{
    // The anchor is not touched here: handle_key() collapses the selection afterwards, while
    // handle_shortcut() can keep it. The caret must already be clamped.
    int32_t len = static_cast<int32_t>(v.w.text.size());
    switch (keysym) {
    case XK_Left:
        v.caret = std::max(v.caret - 1, 0);
        break;
    case XK_Right:
        v.caret = std::min(v.caret + 1, len);
        break;
    case XK_Home:
        v.caret = logical_line_start(v.w.text, v.caret);
        break;
    case XK_End:
        v.caret = logical_line_end(v.w.text, v.caret);
        break;
    case XK_Up:
    case XK_Down:
        if (!walk_logical_line(v, keysym == XK_Up ? -1 : 1))
            return true; // no line above / below: taken, nothing moves
        break;
    case XK_Page_Up:
    case XK_Page_Down:
        // page() scrolls to the caret itself, so this returns without the shared call below.
        v.page(keysym == XK_Page_Up ? -1 : 1);
        return true;
    default:
        return false;
    }
    // Also runs when the caret was already at its limit, which brings a view scrolled away by the
    // wheel back to it.
    v.scroll_to_caret();
    return true;
}

void TextView::page(int direction)
{
    std::vector<LineSpan> lines = layout();
    int n = visible_line_count();
    int spans = static_cast<int>(lines.size());
    int page_rows = n - pinned_lines(spans); // the rows that scroll
    clamp_caret(*this);
    int ci = caret_line(lines);
    int32_t column = std::max(caret - lines[ci].start, 0);
    int target = std::min(std::max(ci + direction * page_rows, 0), spans - 1);
    caret = lines[target].start + std::min(column, lines[target].length);
    if (direction < 0)
        top_line = std::max(0, top_line - page_rows);
    else
        top_line = std::min(top_line + page_rows, std::max(0, spans - n));
    scroll_to_caret();
}

void TextView::select_all()
{
    // The caret ends up after the last byte, but top_line is kept, so the view does not jump.
    anchor = 0;
    caret = static_cast<int32_t>(w.text.size());
}

static bool is_word_byte(char c)
{
    // isalnum is undefined for negative values, which a plain char can hold for bytes above 127.
    // The extra characters keep a path or address such as "src/a.cpp:12" in one piece.
    unsigned char u = static_cast<unsigned char>(c);
    return isalnum(u) || c == '_' || c == '-' || c == '.' || c == '+' || c == '/' || c == ':';
}

void TextView::select_word_at(int32_t index)
{
    const std::string &t = w.text;
    int32_t len = static_cast<int32_t>(t.size());
    int32_t start = std::min(std::max(index, 0), len), end = start;
    // A click just past a word's last byte still takes that word.
    if ((end >= len || !is_word_byte(t[end])) && start > 0 && is_word_byte(t[start - 1]))
        start--, end--;
    if (end >= len || !is_word_byte(t[end])) {
        // With no word to take, the selection collapses to the clamped index.
        anchor = caret = std::min(std::max(index, 0), len);
        return;
    }
    // Grows the range both ways from a byte known to be in the word. In "foo bar", index 3 is the
    // space, so the step back above starts from 2 and this yields 0 to 3.
    while (start > 0 && is_word_byte(t[start - 1]))
        start--;
    while (end < len && is_word_byte(t[end]))
        end++;
    anchor = start;
    caret = end;
}

bool TextView::drag_outside(int y) const
{
    int top = body_top(*this, static_cast<int>(layout().size()));
    int bottom = w.y1 + effective_padding() + visible_line_count() * line_height() - 1;
    return y < top || y > bottom;
}

// Lists the same keys as move_or_page(); a key added there needs an entry here too, or Shift with
// it will not extend the selection.
static bool is_movement_key(KeySym keysym)
{
    switch (keysym) {
    case XK_Left:
    case XK_Right:
    case XK_Up:
    case XK_Down:
    case XK_Home:
    case XK_End:
    case XK_Page_Up:
    case XK_Page_Down:
        return true;
    default:
        return false;
    }
}

bool TextView::handle_shortcut(KeySym keysym, unsigned state)
{
    bool control = (state & ControlMask) != 0, shift = (state & ShiftMask) != 0;
    if (!w.focused || !w.enabled || !(control || shift))
        return false;
    clamp_caret(*this);
    int32_t keep = anchor;
    if (control && (keysym == XK_a || keysym == XK_A)) {
        select_all();
        return true;
    }
    if (control && (keysym == XK_Home || keysym == XK_End)) {
        caret = keysym == XK_Home ? 0 : static_cast<int32_t>(w.text.size());
        scroll_to_caret();
        if (keysym == XK_Home)
            top_line = 0; // the text's start, also where it is a pinned line
    } else if (shift && is_movement_key(keysym)) {
        move_or_page(*this, keysym);
    } else {
        return false;
    }
    anchor = shift ? keep : caret;
    return true;
}

// The keys' own work; handle_key then collapses the selection.
static bool apply_key(TextView &v, KeySym keysym, const char *text);

bool TextView::handle_key(KeySym keysym, const char *text)
{
    if (!w.focused || !w.enabled)
        return false;
    clamp_caret(*this);
    // Both values are needed to notice a change: Delete shortens the text without moving the
    // caret, and arrow keys do the reverse.
    int32_t old_caret = caret;
    size_t old_length = w.text.size();
    if (!apply_key(*this, keysym, text))
        return false;
    // A moved caret or an edit ends the selection.
    if (caret != old_caret || w.text.size() != old_length)
        anchor = caret;
    return true;
}

static bool apply_key(TextView &v, KeySym keysym, const char *text)
{
    int32_t &caret = v.caret;
    // Comes before the editable test, so a read-only view can still be walked and paged.
    if (move_or_page(v, keysym))
        return true;
    if (!v.editable)
        return false;
    bool full = v.max_length > 0 && v.w.text.size() >= static_cast<size_t>(v.max_length);
    if (is_return(keysym) || keysym == XK_Tab) {
        // False leaves a refused Tab or Return to the caller.
        if (!(is_return(keysym) ? v.accepts_return : v.accepts_tab))
            return false;
        // At the limit the key is still taken, but nothing is inserted and on_change is not
        // called.
        if (full)
            return true;
        // The byte goes in at the old caret and the caret steps past it.
        v.w.text.insert(v.w.text.begin() + caret++, is_return(keysym) ? '\n' : '\t');
    } else if (keysym == XK_BackSpace) {
        if (caret == 0)
            return true;
        v.w.text.erase(--caret, 1);
    } else if (keysym == XK_Delete) {
        if (caret == static_cast<int32_t>(v.w.text.size()))
            return true;
        v.w.text.erase(caret, 1);
        if (v.on_change)
            v.on_change();
        return true; // Delete leaves the view where it is
    } else {
        // The first byte alone decides whether the key counts as typing; later unprintable bytes
        // are skipped one by one.
        if (!text || !is_printable_ascii(static_cast<unsigned char>(text[0])))
            return false;
        for (const char *p = text; *p; p++) {
            // Checked per byte, so a longer string is cut at the limit: with max_length 5 and 4
            // bytes present, "ab" adds only the "a".
            if (v.max_length > 0 && v.w.text.size() >= static_cast<size_t>(v.max_length))
                break;
            if (is_printable_ascii(static_cast<unsigned char>(*p)))
                v.w.text.insert(v.w.text.begin() + caret++, *p);
        }
    }
    v.scroll_to_caret();
    // The callback sees the new text and caret, but the anchor still has its earlier value;
    // handle_key() collapses the selection after this returns.
    if (v.on_change)
        v.on_change();
    return true;
}

// The highlight behind the selected bytes of each visible line, drawn
// under the text. A selected newline shows nothing: it belongs to no span.
static void draw_selection(const TextView &v, const WidgetStyle &style,
                           const std::vector<LineSpan> &lines)
{
    int32_t start = v.selection_start(), end = v.selection_end();
    int lh = v.line_height(), pad = v.effective_padding();
    int n = v.visible_line_count();
    int spans = static_cast<int>(lines.size());
    int pinned = v.pinned_lines(spans);
    set_foreground_rgb(v.w, v.selection_color);
    for (int i = 0; i < n; i++) {
        int idx = v.line_at_row(i, pinned);
        if (idx >= spans)
            break;
        if (idx < 0)
            continue;
        const LineSpan &line = lines[idx];
        int32_t from = std::max(start, line.start);
        int32_t to = std::min(end, line.start + line.length);
        if (from >= to)
            continue;
        int x = v.line_x(style, line) - shift_x(v) +
                span_width(style.font, v.w.text, line.start, from - line.start);
        int width = span_width(style.font, v.w.text, from, to - from);
        XFillRectangle(v.w.display, v.w.window, v.w.gc, x, v.w.y1 + pad + i * lh, width, lh);
    }
}

// The selected bytes of a line drawn again over themselves in the colour
// that reads on the highlight (the same glyphs at the same places).
static void draw_selected_glyphs(const TextView &v, const WidgetStyle &style,
                                 const LineSpan &line, int baseline)
{
    int32_t from = std::max(v.selection_start(), line.start);
    int32_t to = std::min(v.selection_end(), line.start + line.length);
    if (!v.has_selection() || from >= to)
        return;
    int x = v.line_x(style, line) - shift_x(v) +
            span_width(style.font, v.w.text, line.start, from - line.start);
    set_foreground_rgb(v.w, v.selected_text_color);
    XDrawString(v.w.display, v.w.window, v.w.gc, x, baseline, v.w.text.c_str() + from, to - from);
}

// The heading the rows are sorted by: a small triangle under the middle of
// its bytes, in the gap between the first line and the next, pointing up for
// ascending and down for descending, in the line's own colour (the line
// stays one colour; its glyphs are not touched).
static void draw_sort_mark(const TextView &v, const WidgetStyle &style,
                           const std::vector<LineSpan> &lines, unsigned long text_pixel)
{
    if (lines.empty() || !style.font)
        return;
    const LineSpan &line = lines[0];
    // The heading's bytes: of the line, or of its note.
    const std::string *note = note_of(v, 0);
    const std::string &bytes = v.sort_mark_note && note ? *note : v.w.text;
    int32_t begin = v.sort_mark_note ? 0 : line.start;
    int32_t length = v.sort_mark_note ? (note ? static_cast<int32_t>(note->size()) : 0)
                                      : line.length;
    int32_t from = std::min(std::max(v.sort_mark_start, 0), length);
    int32_t to = std::min(v.sort_mark_start + v.sort_mark_length, length);
    if (v.sort_mark_start < 0 || from >= to)
        return;
    int left = v.line_x(style, line) - shift_x(v) + (v.sort_mark_note ? v.note_x() : 0) +
               span_width(style.font, bytes, begin, from);
    int width = span_width(style.font, bytes, begin + from, to - from);
    if (v.w.enabled && !v.line_colors.empty())
        set_foreground_rgb(v.w, v.line_colors[0]);
    else
        XSetForeground(v.w.display, v.w.gc, text_pixel);
    // Rows of 1, 3 and 5 pixels below the glyphs; the line's last row of
    // spacing stays empty.
    int cx = left + width / 2;
    int top = v.w.y1 + v.effective_padding() + style.font->ascent + style.font->descent;
    for (int r = 0; r < 3; r++) {
        int half = v.sort_mark_up ? r : 2 - r;
        XFillRectangle(v.w.display, v.w.window, v.w.gc, cx - half, top + r,
                       static_cast<unsigned>(2 * half + 1), 1);
    }
}

void TextView::draw()
{
    if (!w.visible)
        return;
    WidgetStyle style = w.style();
    draw_field_box(w, style, fill_color, disabled_fill_color, focus_color);

    std::vector<LineSpan> lines = layout();
    int lh = line_height();
    int n = visible_line_count();
    int pad = effective_padding();
    int spans = static_cast<int>(lines.size());
    int pinned = pinned_lines(spans);
    scroll_sideways(0); // a new text or a wider box may have lowered the limit
    int shift = shift_x(*this);
    int notes_at = line_notes.empty() ? 0 : note_x();
    unsigned long text_pixel = style.text_pixel;
    if (!w.enabled)
        text_pixel = override_color(w, style, StyleColor::text, disabled_text_color).text_pixel;
    // Lines that do not wrap are cut at the box's inner edge, not drawn over
    // the box's border and what lies beyond it; scrolled sideways, also at
    // the left padding, where the mark is.
    bool clip = !wrap;
    if (clip) {
        int left = shift > 0 ? w.x1 + pad : w.x1 + 1;
        XRectangle inside{static_cast<short>(left), static_cast<short>(w.y1 + 1),
                          static_cast<unsigned short>(std::max(w.x2 - left, 0)),
                          static_cast<unsigned short>(std::max(w.height() - 1, 0))};
        XSetClipRectangles(w.display, w.gc, 0, 0, &inside, 1, Unsorted);
    }
    if (has_selection())
        draw_selection(*this, style, lines);
    int marked_row = -1;
    for (int i = 0; i < n; i++) {
        int idx = line_at_row(i, pinned);
        if (idx >= spans)
            break;
        if (idx < 0)
            continue;
        const LineSpan &line = lines[idx];
        // Without wrapping each visual line is one line of text.
        if (!wrap && idx == marked_line)
            marked_row = i;
        if (!style.font || line.length == 0)
            continue;
        XSetFont(w.display, w.gc, style.font->fid);
        XSetForeground(w.display, w.gc, text_pixel);
        size_t text_line = static_cast<size_t>(idx);
        if (!wrap && w.enabled && text_line < line_colors.size())
            set_foreground_rgb(w, line_colors[text_line]);
        int baseline = w.y1 + pad + i * lh + style.font->ascent;
        XDrawString(w.display, w.window, w.gc, line_x(style, line) - shift, baseline,
                    w.text.c_str() + line.start, line.length);
        if (const std::string *note = note_of(*this, idx))
            XDrawString(w.display, w.window, w.gc, line_x(style, line) - shift + notes_at,
                        baseline, note->c_str(), static_cast<int>(note->size()));
        draw_selected_glyphs(*this, style, line, baseline);
    }
    if (pinned > 0)
        draw_sort_mark(*this, style, lines, text_pixel);
    if (clip)
        XSetClipMask(w.display, w.gc, None);
    // The mark: a bar in the left padding, in its line's colour.
    if (marked_row >= 0) {
        size_t text_line = static_cast<size_t>(marked_line);
        if (w.enabled && text_line < line_colors.size())
            set_foreground_rgb(w, line_colors[text_line]);
        else
            XSetForeground(w.display, w.gc, text_pixel);
        XFillRectangle(w.display, w.window, w.gc, w.x1 + 2, w.y1 + pad + marked_row * lh,
                       static_cast<unsigned>(std::max(pad - 3, 1)), static_cast<unsigned>(lh));
    }
    int thumb_top = 0, thumb_height = 0;
    if (scroll_thumb(thumb_top, thumb_height)) {
        set_foreground_rgb(w, disabled_text_color);
        XFillRectangle(w.display, w.window, w.gc, w.x2 - scroll_bar_width - 2, thumb_top,
                       scroll_bar_width, static_cast<unsigned>(thumb_height));
    }
    int thumb_left = 0, thumb_width = 0;
    if (sideways_thumb(thumb_left, thumb_width)) {
        set_foreground_rgb(w, disabled_text_color);
        XFillRectangle(w.display, w.window, w.gc, thumb_left, w.y2 - scroll_bar_width - 1,
                       static_cast<unsigned>(thumb_width), scroll_bar_width);
    }
    if (show_caret && w.focused && w.enabled) {
        int ci = caret_line(lines);
        int d = ci < pinned ? ci : ci - top_line;
        if (d >= 0 && d < n && (ci < pinned || d >= pinned)) {
            const LineSpan &line = lines[ci];
            int32_t c = std::min(std::max(caret, line.start), line.start + line.length);
            int cx = line_x(style, line) - shift +
                     span_width(style.font, w.text, line.start, c - line.start);
            int ytop = w.y1 + pad + d * lh;
            set_foreground_rgb(w, caret_color);
            LineWidthScope width(w.display, w.gc, caret_width);
            XDrawLine(w.display, w.window, w.gc, cx, ytop + 1, cx, ytop + lh - 3);
        }
    }
    XFlush(w.display);
}

bool TextView::scroll_thumb(int &top, int &height) const
{
    int total = static_cast<int>(layout().size());
    int shown = visible_line_count();
    if (!scroll_bar || shown <= 0 || total <= shown)
        return false;
    // Beside the lines that scroll: below the pinned ones, when there are.
    int pinned = pinned_lines(total);
    int track_top = pinned > 0 ? body_top(*this, total) : w.y1 + 2;
    int track = w.y2 - 2 - track_top;
    total -= pinned;
    shown -= pinned;
    height = std::max(track * shown / total, min_thumb_height);
    top = track_top + (track - height) * top_line / std::max(total - shown, 1);
    return true;
}

bool TextView::sideways_thumb(int &left, int &width) const
{
    int most = max_scroll_x();
    if (!scroll_bar || most <= 0)
        return false;
    int area = text_area_width(*this);
    int content = area + most;
    // Along the bottom edge, short of the upright bar's corner.
    int track_left = w.x1 + 2, track = w.width() - 4 - scroll_bar_width - 2;
    width = std::max(track * area / content, min_thumb_height);
    left = track_left + (track - width) * std::min(scroll_x, most) / most;
    return true;
}

TextView *make_text_view(int x1, int y1, int x2, int y2)
{
    // Allocated with new and returned as a raw pointer, so releasing it falls to the caller.
    TextView *v = new TextView;
    init_widget(v->w, "GtkTextView");
    v->w.x1 = x1;
    v->w.y1 = y1;
    v->w.x2 = x2;
    v->w.y2 = y2;
    // Assigned directly rather than through set_text(), which is enough because a new record
    // already has its caret, anchor and top_line at 0 and no length limit.
    v->w.text = sample_text;
    v->fill_color = theme_color_or(PaletteSlot::surface, v->fill_color);
    v->disabled_fill_color = theme_color_or(PaletteSlot::surface, v->disabled_fill_color);
    v->focus_color = theme_color_or(PaletteSlot::accent, v->focus_color);
    v->disabled_text_color = theme_color_or(PaletteSlot::muted, v->disabled_text_color);
    v->caret_color = theme_color_or(PaletteSlot::foreground, v->caret_color);
    v->selection_color = theme_color_or(PaletteSlot::selection, v->selection_color);
    // An active theme replaces the fill set just above together with the text colour, so the two
    // come as a pair; without one the built-in text colour stays.
    if (const Theme *theme = active_theme()) {
        SelectionColors selection = selection_colors(*theme);
        v->selection_color = selection.fill;
        v->selected_text_color = selection.text;
    }
    return v;
}
