// The save prompt; see save_prompt.h. The row's widgets live outside the
// form's table: they are offered events and drawn only while it is open.
#include "gui/save_prompt.h"

#include <X11/keysym.h>
#include <algorithm>

#include "base/text.h"
#include "gui/layout.h"
#include "render/panels.h"

namespace {

// Keeps one process-wide SavePrompt and drives it from widget creation to save request. Building
// makes the widgets hidden; opening shows them and adds them to the form's focus chain, and
// closing undoes both. While the row is open, the offer functions pass events to its widgets and
// report whether one was taken, so that the caller can go on to the form. A save is only queued
// here as a ScanJob: its result comes back later as a ScanResult, which save_outcome turns into
// status text.
const char label_text[] = "Save view as:";
const char path_placeholder[] = "file to write (Return saves, Escape cancels)";
// The row: 32 high, ending 12 above the window's bottom edge, below the
// report view (which ends 48 above it); 8 pixels between its parts.
const int row_top_gap = 44, row_bottom_gap = 12;
const int margin = 20, gap = 8;
const int min_path_width = 120;

int caption_width(const Widget &w)
{
    WidgetStyle style = w.style();
    return text_width(style.font, w.text) + 2 * caption_margin(style);
}

// A format button: its caption with 8 pixels either side.
int format_width(const Button &b) { return caption_width(b.w) + 16; }

// Needs both buttons to exist, since it sets both latches; exactly one is latched afterwards.
void choose_format(SaveFormat format)
{
    SavePrompt &p = save_prompt();
    p.format = format;
    p.json->latched = format == SaveFormat::json;
    p.prometheus->latched = format == SaveFormat::prometheus;
}

// The row and the last-line label share the same place, so one is shown exactly when the other is
// hidden.
void set_row_visible(bool visible)
{
    SavePrompt &p = save_prompt();
    for (Widget *w : {&p.label->w, &p.path->w, &p.json->w, &p.prometheus->w})
        w->visible = visible;
    if (widgets().last_line_label)
        widgets().last_line_label->w.visible = !visible;
}

// The row's widgets that take the focus, in Tab order.
std::vector<Widget *> row_members()
{
    SavePrompt &p = save_prompt();
    return {&p.path->w, &p.json->w, &p.prometheus->w};
}

const char *format_name(SaveFormat format)
{
    return format == SaveFormat::json ? "JSON" : "Prometheus text";
}

// The status note of a save that could not start.
void refuse(const std::string &why)
{
    live_view().note = "not saved: " + why;
    update_status();
}

} // namespace

SavePrompt &save_prompt()
{
    static SavePrompt prompt;
    return prompt;
}

void build_save_prompt()
{
    SavePrompt &p = save_prompt();
    p.label = make_label(label_text, 0, 0);
    p.path = make_entry(0, 0, 0, 0);
    p.path->placeholder = path_placeholder;
    p.path->set_text("");
    p.path->on_activate = [] { save_shown_view(); };
    p.json = make_button("JSON", 0, 0);
    p.prometheus = make_button("Prometheus", 0, 0);
    p.json->on_click = [] { choose_format(SaveFormat::json); };
    p.prometheus->on_click = [] { choose_format(SaveFormat::prometheus); };
    // Brings the latches in line with the stored format before the first click.
    choose_format(p.format);
    p.open = false;
    set_row_visible(false);
    place_save_prompt(740, 560);
}

// Works from the right edge inwards, the path entry taking what is left. With height 560 the row
// spans y 516 to 548 and the label 521 to 543.
void place_save_prompt(int right, int height)
{
    SavePrompt &p = save_prompt();
    if (!p.path)
        return;
    int y1 = height - row_top_gap, y2 = height - row_bottom_gap;
    int label_end = margin + caption_width(p.label->w);
    p.label->w.x1 = margin;
    p.label->w.x2 = label_end;
    p.label->w.y1 = y1 + 5; // the label's 22 pixels centred on the row
    p.label->w.y2 = y1 + 27;
    int x = right;
    // Prometheus goes first because it is rightmost; after the loop x is the entry's right edge,
    // one gap left of the JSON button.
    for (Button *b : {p.prometheus, p.json}) {
        b->w.x2 = x;
        b->w.x1 = x - format_width(*b);
        b->w.y1 = y1;
        b->w.y2 = y2;
        x = b->w.x1 - gap;
    }
    p.path->w.x1 = label_end + gap;
    // In a window narrower than save_prompt_min_width the entry keeps its 120 pixels and runs into
    // the buttons.
    p.path->w.x2 = std::max(x, p.path->w.x1 + min_path_width);
    p.path->w.y1 = y1;
    p.path->w.y2 = y2;
    p.path->keep_caret_visible();
}

int save_prompt_min_width()
{
    SavePrompt &p = save_prompt();
    if (!p.path)
        return 0;
    // The fixed parts come to 40 + 8 + 120 + 8 + 8 = 184 pixels, to which the three
    // caption-dependent widths are added.
    return 2 * margin + caption_width(p.label->w) + gap + min_path_width + gap +
           format_width(*p.json) + gap + format_width(*p.prometheus);
}

void open_save_prompt()
{
    SavePrompt &p = save_prompt();
    if (p.open || !p.path)
        return;
    Widgets &w = widgets();
    p.open = true;
    set_row_visible(true);
    // Must be read before the focus moves to the entry, or closing would have nothing to go back
    // to.
    p.focus_before = focused_member(w.focus);
    for (Widget *m : row_members())
        w.focus.members.push_back(m);
    focus_widget(w.focus, &p.path->w);
    p.path->caret = static_cast<int32_t>(p.path->w.text.size());
    p.path->anchor = 0; // the last path, selected: typing replaces it
    p.path->keep_caret_visible();
}

void close_save_prompt()
{
    SavePrompt &p = save_prompt();
    if (!p.open)
        return;
    Widgets &w = widgets();
    p.open = false;
    set_row_visible(false);
    p.path->dragging = false;
    std::vector<Widget *> row = row_members();
    auto &members = w.focus.members;
    // The row leaves the focus chain before the focus is handed back, so Tab cannot reach hidden
    // widgets.
    members.erase(std::remove_if(members.begin(), members.end(),
                                 [&row](Widget *m) {
                                     return std::find(row.begin(), row.end(), m) != row.end();
                                 }),
                  members.end());
    for (Widget *m : row)
        m->focused = false;
    // With no widget focused at opening, the focus goes to the top entry.
    focus_widget(w.focus, p.focus_before ? p.focus_before : &w.top_entry->w);
    p.focus_before = nullptr;
}

// True means the request was accepted, not that a file was written. Each refusal returns before
// the prompt is closed, so the path stays there to be corrected.
bool save_shown_view()
{
    SavePrompt &p = save_prompt();
    const LiveView &live = live_view();
    if (p.path->w.text.empty()) {
        refuse("no file given");
        return false;
    }
    if (live.example_shown || !live.scanned) {
        refuse("the example is shown, not a view of this machine");
        return false;
    }
    ScanJob job;
    job.words = live.words;
    job.save = true;
    job.save_format = p.format;
    job.save_path = p.path->w.text;
    std::string error;
    if (!request_scan(live_scan(), job, error)) {
        refuse(error);
        return false;
    }
    live_view().note.clear();
    close_save_prompt();
    update_status();
    return true;
}

// Reads format and path from the job, not from the prompt, which may have changed since the
// request.
std::string save_outcome(const ScanResult &result)
{
    const ScanJob &job = result.job;
    if (!result.saved)
        return "not saved: " + result.save_error;
    return string_printf("saved as %s to %s", format_name(job.save_format),
                         job.save_path.c_str());
}

bool offer_prompt_key(KeySym keysym, const char *text, unsigned state)
{
    SavePrompt &p = save_prompt();
    if (!p.open)
        return false;
    if (keysym == XK_Escape) {
        close_save_prompt();
        return true;
    }
    // Tested ahead of the entry's own shortcuts, and taken even when the save is refused. Both
    // keysyms are listed so that Shift or Caps Lock makes no difference.
    if ((state & ControlMask) && (keysym == XK_s || keysym == XK_S)) {
        save_shown_view();
        return true;
    }
    if (state & Mod1Mask)
        return false; // Alt+1 .. Alt+5 still choose the view
    if ((state & (ControlMask | ShiftMask)) && p.path->handle_shortcut(keysym, state))
        return true;
    // The entry is asked first, then the buttons; the first to take the key ends the search.
    return p.path->handle_key(keysym, text) || p.json->handle_key(keysym) ||
           p.prometheus->handle_key(keysym);
}

Widget *offer_prompt_press(int x, int y, unsigned button)
{
    SavePrompt &p = save_prompt();
    if (!p.open)
        return nullptr;
    if (p.path->handle_press(x, y, button))
        return &p.path->w;
    for (Button *b : {p.json, p.prometheus})
        if (b->handle_press(x, y, button))
            return &b->w;
    return nullptr;
}

// Tests that the row was built, not that it is open: a release still reaches the widgets if Escape
// closed the row while the button was down.
bool offer_prompt_release(int x, int y, unsigned button)
{
    SavePrompt &p = save_prompt();
    if (!p.path)
        return false;
    return p.path->end_drag(button) || p.json->handle_release(x, y, button) ||
           p.prometheus->handle_release(x, y, button);
}

// Only a drag begun in the entry takes motion, and only x matters as the text is one line.
bool offer_prompt_motion(int x)
{
    SavePrompt &p = save_prompt();
    if (!p.open || !p.path->dragging)
        return false;
    p.path->drag_to(x);
    return true;
}

void draw_save_prompt(Drawable drawable)
{
    SavePrompt &p = save_prompt();
    if (!p.open)
        return;
    // The target is set on each draw, so the widgets follow whichever drawable the caller passes.
    for (Widget *w : {&p.label->w, &p.path->w, &p.json->w, &p.prometheus->w})
        w->window = drawable;
    p.label->draw();
    p.path->draw();
    p.json->draw();
    p.prometheus->draw();
}
