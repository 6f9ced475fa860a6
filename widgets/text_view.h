// TextView: a multi-line byte text in a padded box with hard breaks at
// newlines, optional word wrap, a caret walked by the arrow keys, a first
// visible line that follows the caret, paging and editing keys, scrolling by
// the wheel, and a selection dragged with button 1 (anchor to caret). Without
// wrapping it can pin its first lines (a table's header) and scroll sideways.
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
    // The selection runs between anchor and caret (either may be the lower
    // one); empty when they are equal. A press puts both at the pointer,
    // motion with button 1 held moves the caret; a key that moves the caret
    // (paging too) or edits collapses it, unless Shift holds it
    // (handle_shortcut).
    int32_t anchor = 0;
    bool dragging = false;    // button 1 went down inside and is still held
    int32_t wheel_lines = 3;  // visual lines one wheel notch scrolls
    // set_text clears header_lines, line_notes and the sort mark (they
    // describe one text); line_colors and marked_line it keeps.
    // The first header_lines visual lines stay at the top while the others
    // scroll under them; top_line then counts the lines scrolled past below
    // them. 0: every line scrolls. A view too low to show a line below them
    // pins fewer (pinned_lines).
    int32_t header_lines = 0;
    // Pixels the lines are moved to the left; only without wrapping, where a
    // line may be wider than the box (0..max_scroll_x()).
    int32_t scroll_x = 0;
    int32_t wheel_pixels = 48; // pixels one sideways notch (Shift+wheel, buttons 6/7) moves
    // A mark on bytes [sort_mark_start, +sort_mark_length) of the first
    // line: a bar under them and a triangle beside them, pointing up
    // (sort_mark_up) or down. -1: none.
    int32_t sort_mark_start = -1;
    int32_t sort_mark_length = 0;
    bool sort_mark_up = false;
    bool sort_mark_note = false; // the mark is on the first line's note instead
    // Words shown after the lines, in their colours, without wrapping:
    // line_notes[i] after line i, from byte column note_column (as wide as
    // that many bytes of the first line, spaces past its end). Shown only:
    // they are not part of `text`, so never selected, copied or walked.
    std::vector<std::string> line_notes;
    int32_t note_column = 0;
    // When set, a click on a pinned line (button 1 down and up there with
    // nothing selected between) runs it at the release, with header_press
    // the byte index under the press and header_press_note whether it was
    // on that line's note; the caret and the selection stay where they were
    // before the press. A drag from there selects as anywhere else.
    int32_t header_press = -1;
    bool header_press_note = false;
    bool header_pending = false; // a press on a pinned line awaits its release
    int32_t header_caret = 0, header_anchor = 0; // caret and anchor before that press
    Callback on_header_press;
    // Built-in colours; make_text_view takes theme slots where a theme is active.
    Rgb fill_color{255, 255, 255};          // surface
    Rgb disabled_fill_color{235, 235, 235}; // surface
    Rgb focus_color{60, 120, 200};          // accent
    Rgb disabled_text_color{140, 140, 140}; // muted
    Rgb caret_color{20, 20, 20};            // foreground
    Rgb selection_color{180, 205, 245};     // selection, or derived (render/contrast.h)
    Rgb selected_text_color{20, 20, 20};    // text on the selection: foreground, or derived
    // With wrap off, one colour per line of text (a line past the end of the
    // vector takes the style's text colour), and one line marked by a bar in
    // the left padding, in that line's colour (-1: none). set_text keeps them.
    std::vector<Rgb> line_colors;
    int32_t marked_line = -1;
    // A bar inside the box's right edge whose thumb shows which part of the
    // lines is in view and how much of them that is; drawn only when they
    // do not all fit.
    bool scroll_bar = false;
    Callback on_change;

    void set_text(const std::string &t);
    int effective_padding() const;
    int line_height() const;
    std::vector<LineSpan> layout() const;
    int visible_line_count() const;
    int caret_line(const std::vector<LineSpan> &lines) const;
    // Also keeps the caret's column in view sideways.
    void scroll_to_caret();
    // The lines pinned at the top of a layout of `spans` lines.
    int pinned_lines(int spans) const;
    // The line shown on visible row `row` (0 the top row), for `pinned`
    // pinned lines; may lie past the last line.
    int line_at_row(int row, int pinned) const;
    // Sideways: the widest line's overflow past the box's text area.
    int max_scroll_x() const;
    void scroll_sideways(int pixels); // kept within 0..max_scroll_x()
    int note_x() const; // where notes start, pixels from a line's start
    int line_x(const WidgetStyle &style, const LineSpan &line) const;
    // Byte index under window point (x, y): the row picks the visual line
    // (capped to the first and last), the column the nearest byte boundary.
    int index_at(int x, int y) const;
    bool handle_press(int x, int y, unsigned button);
    // Buttons 4 (up) and 5 (down) over the view scroll it by wheel_lines,
    // sideways by wheel_pixels with Shift held (`state` as X reports it);
    // buttons 6 (left) and 7 (right) scroll it sideways. True when taken
    // (the view need not be focused).
    bool handle_wheel(int x, int y, unsigned button, unsigned state = 0);
    // Moves top_line by `lines` (negative: up), kept within 0..max_top_line().
    void scroll_lines(int lines);
    int max_top_line() const; // the last top_line that still fills the view
    // The scroll bar's thumb, window y of its top and its height; false when
    // no bar is drawn. Its track runs beside the lines that scroll.
    bool scroll_thumb(int &top, int &height) const;
    // The sideways bar's thumb along the box's bottom edge, window x of its
    // left end and its width; false when every line fits (or no bar).
    bool sideways_thumb(int &left, int &width) const;
    // While dragging: the caret follows the pointer; above or below the box
    // the view scrolls one line towards it.
    void drag_to(int x, int y);
    // Takes the release of button 1 that ends a drag; false otherwise.
    bool end_drag(unsigned button);
    bool has_selection() const { return anchor != caret; }
    int32_t selection_start() const; // lower end, clamped to the text
    int32_t selection_end() const;   // upper end (exclusive), clamped
    std::string selected_text() const;
    bool handle_key(KeySym keysym, const char *text);
    // Keys with Control or Shift held (`state` as X reports it): Ctrl+Home
    // and Ctrl+End go to the text's start and end, Ctrl+A selects it all;
    // Shift with a movement or paging key moves the caret as the key alone
    // does but keeps the anchor, so the selection grows or shrinks. True
    // when taken (focused and enabled only); other keys are left to
    // handle_key.
    bool handle_shortcut(KeySym keysym, unsigned state);
    // Page_Up (direction -1) or Page_Down (+1): the view moves by a page as
    // far as the text allows, and the caret by as many visual lines (to the
    // first or last line at the ends), keeping its column where the line is
    // long enough; the caret stays in view.
    void page(int direction);
    void select_all();
    // Selects the word around byte `index`: the run of letters, digits and
    // "_-.+/:" bytes it lies in or ends; nothing when there is none.
    void select_word_at(int32_t index);
    // Whether window row y lies above or below the rows that show text,
    // where a drag keeps scrolling the view.
    bool drag_outside(int y) const;
    void draw();
};

// A text view with the record defaults, theme colours and the sample text.
TextView *make_text_view(int x1, int y1, int x2, int y2);
