// The main window and its event loop; see main_window.h. gui_main runs the
// set-up in a fixed order (the worker must exist before the window is mapped,
// so that a metrics log that cannot be opened ends the run unseen), then
// blocks in XNextEvent and redraws everything when a widget took an event
// (while a drag rests outside the report it waits in poll instead, to scroll
// the report on a timer). dispatch_window_event is where the window's own
// keys, selections, pastes and focus changes are handled.
#include "gui/main_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include "gui/layout.h"
#include "gui/live_scan.h"
#include "gui/memory_gauge.h"
#include "gui/save_prompt.h"
#include "gui/window_icon.h"
#include "render/color.h"
#include "render/frame.h"
#include "render/text_style.h"
#include "runtime/worker.h"
#include "widgets/widget.h"

const char window_title[] = "killrank - util_quadra";

namespace {

const char font_name[] = "-misc-fixed-medium-r-normal--13-*";
const int style_corner_radius = 6;
const int style_border_width = 1;

// Lives as long as the process: the widgets keep a pointer to it. Emptied
// (fonts stay in the font cache) when the window closes.
StyleTable style_table;

void add_window_styles(StyleTable &table)
{
    add_style(table, "default", theme_color_or(PaletteSlot::surface, Rgb{225, 225, 225}),
              theme_color_or(PaletteSlot::pressed_fill, Rgb{120, 120, 120}),
              theme_color_or(PaletteSlot::foreground, Rgb{60, 60, 60}),
              theme_color_or(PaletteSlot::foreground, Rgb{20, 20, 20}), style_corner_radius,
              style_border_width, font_name);
    add_style(table, "dark", Rgb{45, 45, 48}, Rgb{20, 20, 22}, Rgb{200, 200, 200},
              Rgb{240, 240, 240}, style_corner_radius, style_border_width, font_name);
    for (size_t i = 0; i < table.styles.size(); i++) {
        if (table.styles[i].name == "default") {
            table.current = static_cast<int>(i);
            break;
        }
    }
}

// Lets window managers and task bars tell the window apart.
void set_class_hint(Display *display, Window window)
{
    XClassHint hint;
    char name[] = "killrank", class_name[] = "Killrank";
    hint.res_name = name;
    hint.res_class = class_name;
    XSetClassHint(display, window, &hint);
}

// EWMH names: the title in UTF-8 (the same bytes: it is ASCII) and the
// process id, with the host it belongs to, so a manager can kill a hung one.
void set_ewmh_properties(Display *display, Window window)
{
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(window_title),
                    static_cast<int>(sizeof(window_title) - 1));
    long pid = static_cast<long>(getpid()); // format 32 properties are read as longs
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<const unsigned char *>(&pid), 1);
    char host[256] = "";
    if (gethostname(host, sizeof(host) - 1) == 0 && host[0]) {
        char *hosts[] = {host};
        XTextProperty machine;
        if (XStringListToTextProperty(hosts, 1, &machine)) {
            XSetWMClientMachine(display, window, &machine);
            XFree(machine.value);
        }
    }
}

// The icon task bars and pagers show, drawn by the program.
void set_window_icon(Display *display, Window window)
{
    std::vector<unsigned long> icon = window_icon_property();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<const unsigned char *>(icon.data()),
                    static_cast<int>(icon.size()));
}

// Full screen as EWMH managers give it (no decorations, above panels):
// asked for in _NET_WM_STATE before the window is mapped. Without such a
// manager the screen-sized geometry still applies.
void ask_for_fullscreen(Display *display, Window window)
{
    Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(&fullscreen), 1);
}

// Ctrl+V and Shift+Insert paste the CLIPBOARD into the focused entry.
bool is_paste_key(XKeyEvent &key)
{
    KeySym plain = XLookupKeysym(&key, 0);
    return ((key.state & ControlMask) && (plain == XK_v || plain == XK_V)) ||
           ((key.state & ShiftMask) && (plain == XK_Insert || plain == XK_KP_Insert));
}

// The most a paste into the one-line entry takes.
constexpr size_t max_paste_bytes = 64 * 1024;

// A middle click on the entry pastes PRIMARY where it points: the entry
// takes the focus and the caret goes under the pointer first.
bool middle_click_on_entry(const XButtonEvent &b)
{
    Entry *entry = widgets().top_entry;
    if (!entry || b.button != Button2 || !entry->w.visible || !entry->w.enabled ||
        !entry->w.contains(b.x, b.y))
        return false;
    focus_widget(widgets().focus, &entry->w);
    entry->caret = entry->anchor = entry->nearest_index(b.x);
    entry->keep_caret_visible();
    return true;
}

// The entry that has the keyboard: the count's, or the save prompt's path.
Entry *focused_entry()
{
    Entry *entries[] = {widgets().top_entry, save_prompt().path};
    for (Entry *e : entries)
        if (e && e->w.visible && e->w.focused)
            return e;
    return nullptr;
}

EventOutcome paste_arrived(const XSelectionEvent &notify, MainWindow &win)
{
    Entry *entry = focused_entry();
    std::string text;
    if (notify.requestor != win.window || !entry ||
        !read_paste(win.display, notify, win.atoms, max_paste_bytes, text))
        return EventOutcome::none;
    return entry->paste(text) ? EventOutcome::redraw : EventOutcome::none;
}

// F5 and Ctrl+R scan at once, as the Scan button does.
bool is_rescan_key(XKeyEvent &key)
{
    KeySym plain = XLookupKeysym(&key, 0);
    return plain == XK_F5 || ((key.state & ControlMask) && (plain == XK_r || plain == XK_R));
}

// The Pause key and Ctrl+P hold the refresh, and let it go again.
bool is_pause_key(XKeyEvent &key)
{
    KeySym plain = XLookupKeysym(&key, 0);
    return plain == XK_Pause || ((key.state & ControlMask) && (plain == XK_p || plain == XK_P));
}

// Alt+1 .. Alt+5 choose the views, as their tabs do; false for other keys.
bool view_key(XKeyEvent &key, ReportView &view)
{
    if (!(key.state & Mod1Mask) || (key.state & ControlMask))
        return false;
    KeySym plain = XLookupKeysym(&key, 0);
    for (const ViewPlace &v : view_table)
        if (plain == static_cast<KeySym>(XK_0 + (v.key - '0'))) {
            view = v.view;
            return true;
        }
    return false;
}

// Escape and Alt+Left lead from a cgroup's ranking back to the cgroups.
bool is_back_key(XKeyEvent &key)
{
    KeySym plain = XLookupKeysym(&key, 0);
    return (plain == XK_Escape && !(key.state & (ControlMask | Mod1Mask))) ||
           ((key.state & Mod1Mask) && plain == XK_Left);
}

// The report line the caret of the view is on (0 the first).
int caret_line(const TextView &view)
{
    size_t end = std::min<size_t>(static_cast<size_t>(std::max(view.caret, 0)), view.w.text.size());
    return static_cast<int>(std::count(view.w.text.begin(), view.w.text.begin() + end, '\n'));
}

// Return on a row of the cgroups view, while the report has the focus,
// shows that cgroup's ranking.
bool opens_cgroup_row(XKeyEvent &key)
{
    TextView *view = widgets().result_view;
    KeySym plain = XLookupKeysym(&key, 0);
    if (!view || !view->w.focused || (plain != XK_Return && plain != XK_KP_Enter) ||
        (key.state & (ControlMask | Mod1Mask | ShiftMask)))
        return false;
    return open_cgroup_row(caret_line(*view));
}

// Ctrl+S opens the save prompt.
bool is_save_key(XKeyEvent &key)
{
    KeySym plain = XLookupKeysym(&key, 0);
    return (key.state & ControlMask) && (plain == XK_s || plain == XK_S);
}

// While the save prompt is open its row has the keys first.
bool offer_key_to_prompt(XKeyEvent &key)
{
    if (!save_prompt().open)
        return false;
    char text[32];
    KeySym keysym = NoSymbol;
    int n = XLookupString(&key, text, 31, &keysym, nullptr);
    text[n > 0 ? n : 0] = '\0';
    return offer_prompt_key(keysym, text, key.state);
}

// Ctrl+Q and Ctrl+W close the window, as its close button does.
bool is_close_key(XKeyEvent &key)
{
    KeySym plain = XLookupKeysym(&key, 0);
    return (key.state & ControlMask) && (plain == XK_q || plain == XK_w);
}

// The gravity that keeps a window placed from the screen's right or bottom
// edge against that edge.
int placement_gravity(const CommonOptions &opts)
{
    if (opts.x_from_end)
        return opts.y_from_end ? SouthEastGravity : NorthEastGravity;
    return opts.y_from_end ? SouthWestGravity : NorthWestGravity;
}

// The smallest size at which the form stays usable; the manager keeps the
// window at least this large. A position given with --geometry is the
// user's: the manager is asked to keep it.
void set_size_hints(Display *display, Window window, FormSize least, const CommonOptions &opts,
                    const WindowGeometry &g)
{
    XSizeHints *hints = XAllocSizeHints();
    if (!hints)
        return;
    hints->flags = PMinSize;
    hints->min_width = least.width;
    hints->min_height = least.height;
    if (opts.has_position && !opts.fullscreen) {
        hints->flags |= USPosition | USSize | PWinGravity;
        hints->x = g.x;
        hints->y = g.y;
        hints->width = g.width;
        hints->height = g.height;
        hints->win_gravity = placement_gravity(opts);
    }
    XSetWMNormalHints(display, window, hints);
    XFree(hints);
}

// Tab and Shift+Tab move the focus along the window's chain once no widget
// took the key (an editable text view would keep Tab for itself). Shift+Tab
// arrives as ISO_Left_Tab, or as Tab with Shift where the keymap lacks it.
bool offer_focus_key(KeySym keysym, unsigned state)
{
    if (keysym == XK_ISO_Left_Tab)
        return focus_next(widgets().focus, true);
    if (keysym == XK_Tab)
        return focus_next(widgets().focus, (state & ShiftMask) != 0);
    return false;
}

bool offer_key(XKeyEvent &key)
{
    char text[32];
    KeySym keysym = NoSymbol;
    int n = XLookupString(&key, text, 31, &keysym, nullptr);
    text[n > 0 ? n : 0] = '\0';
    // Control and Shift combinations first: Shift+Left must not be taken as
    // a plain Left that collapses the selection.
    if ((key.state & (ControlMask | ShiftMask)) && offer_form_shortcut(keysym, key.state))
        return true;
    return offer_form_key(keysym, text) || offer_focus_key(keysym, key.state);
}

// A press that a widget took moves the focus to it.
bool offer_press(const XButtonEvent &b)
{
    if (!widgets().result_view)
        return false;
    // The wheel scrolls the report without moving the focus.
    if (widgets().result_view->handle_wheel(b.x, b.y, b.button, b.state))
        return true;
    Widget *taker = offer_form_press(b.x, b.y, b.button);
    if (!taker)
        return false;
    follow_press_focus(widgets().focus, taker);
    return true;
}

bool offer_release(const XButtonEvent &b)
{
    return offer_form_release(b.x, b.y, b.button);
}

// A drag in the entry moves its caret by x alone; one in the report view
// by x and y, and redraws only when the caret or the view moved.
bool offer_motion(const XMotionEvent &m)
{
    Widgets &w = widgets();
    if (w.top_entry && w.top_entry->dragging) {
        w.top_entry->drag_to(m.x);
        return true;
    }
    TextView *view = w.result_view;
    if (!view || !view->dragging)
        return false;
    int32_t caret = view->caret, top = view->top_line;
    view->drag_to(m.x, m.y);
    return view->caret != caret || view->top_line != top;
}

void skip_to_latest_motion(Display *display, Window window, XEvent &event)
{
    XEvent next;
    while (XEventsQueued(display, QueuedAfterReading) > 0) {
        XPeekEvent(display, &next);
        if (next.type != MotionNotify || next.xmotion.window != window)
            return;
        XNextEvent(display, &event);
    }
}

bool is_copy_key(XKeyEvent &key)
{
    KeySym plain = XLookupKeysym(&key, 0);
    return (key.state & ControlMask) && (plain == XK_c || plain == XK_C);
}

EventOutcome selection_lost(const XSelectionClearEvent &e, MainWindow &win)
{
    // The window's own giving up (a highlight gone) also sends it a
    // SelectionClear, which may be read after it claimed anew: a selection
    // it still owns was not lost.
    if (e.selection != None && XGetSelectionOwner(win.display, e.selection) == win.window)
        return EventOutcome::none;
    if (e.selection == XA_PRIMARY) {
        if (e.time != CurrentTime && e.time < win.offer.primary_time)
            return EventOutcome::none;
        win.offer.owns_primary = false;
        win.offer.primary.clear();
        // Another client's selection is the one shown now: drop the highlight.
        TextView *view = widgets().result_view;
        if (view && view->has_selection() && !view->dragging) {
            view->anchor = view->caret;
            return EventOutcome::redraw;
        }
    } else if (e.selection == win.atoms.clipboard) {
        if (e.time != CurrentTime && e.time < win.offer.clipboard_time)
            return EventOutcome::none;
        win.offer.owns_clipboard = false;
        win.offer.clipboard.clear();
    }
    return EventOutcome::none;
}

EventOutcome redraw_if(bool taken) { return taken ? EventOutcome::redraw : EventOutcome::none; }

// The focus changes that a person sees: the keyboard going to another
// window or coming back, not a manager's grab (Alt+Tab, a move) that keeps
// it here, nor a change between this window's own children.
bool keyboard_moved(const XFocusChangeEvent &e)
{
    return e.mode != NotifyGrab && e.mode != NotifyUngrab && e.detail != NotifyInferior &&
           e.detail != NotifyPointer;
}

EventOutcome keyboard_focus_changed(const XFocusChangeEvent &e, MainWindow &win)
{
    FocusChain &chain = widgets().focus;
    if (e.window != win.window || !keyboard_moved(e))
        return EventOutcome::none;
    if (e.type == FocusOut) {
        Widget *had = focused_member(chain);
        if (!had)
            return EventOutcome::none;
        win.focus_before_out = had;
        focus_widget(chain, nullptr);
        return EventOutcome::redraw;
    }
    // A click that brought the keyboard back may already have focused a
    // widget: that one keeps it.
    Widget *back = win.focus_before_out;
    win.focus_before_out = nullptr;
    if (!back || focused_member(chain))
        return EventOutcome::none;
    focus_widget(chain, back);
    return EventOutcome::redraw;
}

} // namespace

WindowGeometry window_geometry(const CommonOptions &opts, int screen_width, int screen_height)
{
    if (opts.fullscreen)
        return WindowGeometry{0, 0, screen_width - 2, screen_height - 2};
    WindowGeometry g{window_x, window_y, opts.width ? opts.width : default_width,
                     opts.height ? opts.height : default_height};
    if (opts.has_position) {
        // As XWMGeometry places it: an offset from the right or bottom edge
        // counts to the window's outer edge, border included.
        const int borders = 2 * window_border_width;
        g.x = opts.x_from_end ? screen_width + opts.x - g.width - borders : opts.x;
        g.y = opts.y_from_end ? screen_height + opts.y - g.height - borders : opts.y;
    }
    return g;
}

unsigned long window_background(Display *display, int screen, const Theme *theme)
{
    if (!theme)
        return WhitePixel(display, screen);
    const uint8_t *bg = theme_slot(*theme, PaletteSlot::background);
    unsigned long pixel = 0;
    if (!alloc_rgb(display, screen, bg[0], bg[1], bg[2], Widen::times257, pixel))
        return WhitePixel(display, screen);
    return pixel;
}

EventOutcome dispatch_event(XEvent &event, Window window, Atom wm_delete)
{
    switch (event.type) {
    case KeyPress:
        return redraw_if(offer_key(event.xkey));
    case ButtonPress:
        return redraw_if(offer_press(event.xbutton));
    case ButtonRelease:
        return redraw_if(offer_release(event.xbutton));
    case MotionNotify:
        return redraw_if(offer_motion(event.xmotion));
    case Expose: {
        const XExposeEvent &e = event.xexpose;
        return redraw_if(!present_expose(main_frame(), e.x, e.y, e.width, e.height));
    }
    case ConfigureNotify:
        // No redraw: a window that grew gets an Expose, which finds the
        // frame of another size and redraws; that redraw remakes the frame.
        if (event.xconfigure.window == window)
            note_window_size(main_frame(), event.xconfigure.width, event.xconfigure.height);
        return EventOutcome::none;
    case ClientMessage:
        if (static_cast<Atom>(event.xclient.data.l[0]) == wm_delete)
            return EventOutcome::close;
        return EventOutcome::none;
    default:
        return EventOutcome::none;
    }
}

namespace {

// The time of an input event; false for other events, which carry none.
bool input_time(const XEvent &event, Time &time)
{
    switch (event.type) {
    case KeyPress:
    case KeyRelease:
        time = event.xkey.time;
        return true;
    case ButtonPress:
    case ButtonRelease:
        time = event.xbutton.time;
        return true;
    case MotionNotify:
        time = event.xmotion.time;
        return true;
    default:
        return false;
    }
}

// PRIMARY is what is highlighted in the report: a highlight made or changed
// by the pointer (at a drag's end) or the keys (Shift, Ctrl+A) is offered,
// and once it is gone (a new report, a click that collapsed it) the window
// stops offering the old text. Only input events carry the time a claim
// must name.
void sync_primary_with_highlight(MainWindow &win, const XEvent &event)
{
    TextView *view = widgets().result_view;
    Time time = CurrentTime;
    if (!view || view->dragging || !input_time(event, time))
        return; // a drag under way: its release decides
    if (view->has_selection()) {
        std::string text = view->selected_text();
        if (win.offer.owns_primary && win.offer.primary == text)
            return;
        win.offer.primary = text;
        win.offer.owns_primary = claim_selection(win.display, win.window, XA_PRIMARY, time);
        win.offer.primary_time = time;
        return;
    }
    if (!win.offer.owns_primary)
        return;
    if (XGetSelectionOwner(win.display, XA_PRIMARY) == win.window)
        XSetSelectionOwner(win.display, XA_PRIMARY, None, time);
    win.offer.owns_primary = false;
    win.offer.primary.clear();
}

// Two presses of button 1 on the report, close in time and place, select
// the word under the pointer.
constexpr Time double_click_ms = 400;
constexpr int double_click_slop = 4; // pixels either way

void note_press_for_double_click(const XButtonEvent &b, MainWindow &win)
{
    TextView *view = widgets().result_view;
    bool on_view = view && b.button == Button1 && view->dragging;
    bool second = on_view && win.last_click_time != CurrentTime &&
                  b.time - win.last_click_time <= double_click_ms &&
                  std::abs(b.x - win.last_click_x) <= double_click_slop &&
                  std::abs(b.y - win.last_click_y) <= double_click_slop;
    if (second) {
        // On a row of the cgroups view the second click opens that cgroup.
        if (!open_cgroup_row(caret_line(*view)))
            view->select_word_at(view->caret);
        win.last_click_time = CurrentTime; // a third press starts anew
        return;
    }
    win.last_click_time = on_view ? b.time : CurrentTime;
    win.last_click_x = b.x;
    win.last_click_y = b.y;
}

EventOutcome route_window_event(XEvent &event, MainWindow &win)
{
    TextView *view = widgets().result_view;
    switch (event.type) {
    case ConfigureNotify: {
        const XConfigureEvent &c = event.xconfigure;
        dispatch_event(event, win.window, win.wm_delete); // the frame takes the size
        if (c.window != win.window || (c.width == win.width && c.height == win.height))
            return EventOutcome::none; // a move, or a child's change
        // Redrawn at once: a window that shrank gets no Expose.
        win.width = c.width;
        win.height = c.height;
        place_widgets(win.width, win.height);
        return EventOutcome::redraw;
    }
    case FocusIn:
    case FocusOut:
        return keyboard_focus_changed(event.xfocus, win);
    case SelectionRequest:
        answer_selection_request(event.xselectionrequest, win.offer, win.atoms);
        return EventOutcome::none;
    case SelectionClear:
        return selection_lost(event.xselectionclear, win);
    case SelectionNotify:
        return paste_arrived(event.xselection, win);
    case ButtonPress: {
        if (offer_tab_press(event.xbutton.x, event.xbutton.y, event.xbutton.button))
            return EventOutcome::redraw;
        if (Widget *taker =
                offer_prompt_press(event.xbutton.x, event.xbutton.y, event.xbutton.button)) {
            follow_press_focus(widgets().focus, taker);
            return EventOutcome::redraw;
        }
        if (middle_click_on_entry(event.xbutton)) {
            request_paste(win.display, win.window, XA_PRIMARY, win.atoms, event.xbutton.time);
            return EventOutcome::redraw;
        }
        EventOutcome outcome = dispatch_event(event, win.window, win.wm_delete);
        note_press_for_double_click(event.xbutton, win);
        win.drag_x = event.xbutton.x; // a drag starts where it was pressed
        win.drag_y = event.xbutton.y;
        return outcome;
    }
    case ButtonRelease:
        if (offer_tab_release(event.xbutton.x, event.xbutton.y, event.xbutton.button) ||
            offer_prompt_release(event.xbutton.x, event.xbutton.y, event.xbutton.button))
            return EventOutcome::redraw;
        break;
    case KeyPress: {
        if (is_close_key(event.xkey))
            return EventOutcome::close;
        if (offer_key_to_prompt(event.xkey))
            return EventOutcome::redraw;
        if (is_save_key(event.xkey)) {
            open_save_prompt();
            return EventOutcome::redraw;
        }
        ReportView chosen = ReportView::ranking;
        if (view_key(event.xkey, chosen)) {
            choose_view(chosen);
            return EventOutcome::redraw;
        }
        if (is_back_key(event.xkey) && leave_cgroup())
            return EventOutcome::redraw;
        if (opens_cgroup_row(event.xkey))
            return EventOutcome::redraw;
        if (is_rescan_key(event.xkey)) {
            scan_action();
            return EventOutcome::redraw;
        }
        if (is_pause_key(event.xkey)) {
            toggle_pause();
            return EventOutcome::redraw;
        }
        if (is_paste_key(event.xkey) && focused_entry()) {
            request_paste(win.display, win.window, win.atoms.clipboard, win.atoms,
                          event.xkey.time);
            return EventOutcome::none;
        }
        if (view && view->has_selection() && is_copy_key(event.xkey)) {
            win.offer.clipboard = view->selected_text();
            win.offer.owns_clipboard =
                claim_selection(win.display, win.window, win.atoms.clipboard, event.xkey.time);
            win.offer.clipboard_time = event.xkey.time;
            return EventOutcome::none;
        }
        break;
    }
    case MotionNotify:
        if (offer_prompt_motion(event.xmotion.x))
            return EventOutcome::redraw;
        // Only the latest position of a drag matters: motion events queued
        // right behind this one replace it (never one behind the release).
        if (view && view->dragging) {
            skip_to_latest_motion(win.display, win.window, event);
            win.drag_x = event.xmotion.x;
            win.drag_y = event.xmotion.y;
        }
        break;
    default:
        break;
    }
    return dispatch_event(event, win.window, win.wm_delete);
}

} // namespace

EventOutcome dispatch_window_event(XEvent &event, MainWindow &win)
{
    EventOutcome outcome = route_window_event(event, win);
    sync_primary_with_highlight(win, event);
    return outcome;
}

bool drag_scroll_due(MainWindow &win)
{
    TextView *view = widgets().result_view;
    if (!view || !view->dragging || !view->drag_outside(win.drag_y))
        return false;
    if (XPending(win.display) > 0)
        return false;
    pollfd fd{ConnectionNumber(win.display), POLLIN, 0};
    return poll(&fd, 1, drag_scroll_ms) == 0; // nothing arrived meanwhile
}

bool drag_scroll_step(MainWindow &win)
{
    TextView *view = widgets().result_view;
    int32_t caret = view->caret, top = view->top_line;
    view->drag_to(win.drag_x, win.drag_y);
    return view->caret != caret || view->top_line != top;
}

bool create_main_window(MainWindow &win, const CommonOptions &opts, const AppDeclaration &app)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    int screen = DefaultScreen(display);
    unsigned long background = window_background(display, screen, opts.theme);
    WindowGeometry g = window_geometry(opts, DisplayWidth(display, screen),
                                       DisplayHeight(display, screen));
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), g.x, g.y,
                                        g.width, g.height, window_border_width,
                                        BlackPixel(display, screen),
                                        background);
    init_frame(main_frame(), display, window, g.width, g.height, DefaultDepth(display, screen),
               background);
    // The worker samples memory for the gauge as well (every refresh
    // interval, or the log's own interval when there is a log).
    WorkerSettings settings = worker_settings(opts, app);
    if (open_sample_share(window_samples())) {
        settings.samples = &window_samples();
        if (!settings.logging())
            settings.interval = refresh_interval(opts);
    }
    start_background_services(display, &main_frame().shared, settings);
    XStoreName(display, window, window_title);
    set_class_hint(display, window);
    set_ewmh_properties(display, window);
    set_window_icon(display, window);
    if (opts.fullscreen)
        ask_for_fullscreen(display, window);
    XSelectInput(display, window, window_event_mask | window_focus_mask);
    Atom wm_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &wm_delete, 1);

    GC gc = DefaultGC(display, screen);
    style_table = StyleTable();
    style_table.display = display;
    style_table.window = window;
    style_table.screen = screen;
    style_table.gc = gc;
    add_window_styles(style_table);
    widget_context() = WidgetContext{display, screen, window, gc, &style_table};
    win = MainWindow();
    win.display = display;
    win.screen = screen;
    win.window = window;
    win.gc = gc;
    win.wm_delete = wm_delete;
    win.atoms = intern_selection_atoms(display);
    install_selection_error_trap();
    win.width = g.width;
    win.height = g.height;
    build_widgets();
    place_widgets(g.width, g.height);
    // Mapped once the minimum size is known (it is measured with the
    // widgets' fonts), so the manager applies it from the start.
    set_size_hints(display, window, form_min_size(), opts, g);
    XMapWindow(display, window);
    return true;
}

double refresh_interval(const CommonOptions &opts)
{
    // A metrics interval of milliseconds must not make the window scan
    // without pause.
    return opts.interval_given ? std::max(opts.interval, min_refresh_interval) : 2.0;
}

bool open_main_window(MainWindow &win, const CommonOptions &opts, const AppDeclaration &app,
                      const WindowStart &start)
{
    if (!create_main_window(win, opts, app))
        return false;
    LiveView &live = live_view();
    live = LiveView();
    live.interval = refresh_interval(opts);
    if (start.example) {
        show_example("mock data (launch)");
        live.example_shown = true;
    } else {
        widgets().result_view->set_text("");
        scan_action(); // this machine's ranking, as soon as the thread has it
    }
    redraw_all();
    return true;
}

// The worker's latest sample into the gauge; true when the window is to be
// redrawn for it: at most once per min_refresh_interval, so that a metrics
// log sampled every millisecond does not redraw the window as often (a
// sample not drawn at once shows with the next redraw).
static bool take_gauge_sample()
{
    static double last_drawn = -1e9; // monotonic seconds
    MemoryGauge &gauge = memory_gauge();
    if (!take_sample(window_samples(), gauge.sample))
        return false;
    gauge.has_sample = true;
    double now = console_clock_seconds();
    if (now - last_drawn < min_refresh_interval)
        return false;
    last_drawn = now;
    return true;
}

bool wait_for_input(MainWindow &win)
{
    LiveView &live = live_view();
    LiveScan &scan = live_scan();
    bool refreshing = !live.paused && !live.example_shown && live.scanned && !scan_busy(scan);
    int timeout_ms = -1;
    if (refreshing) {
        double left = std::max(0.0, live.next_refresh - console_clock_seconds());
        timeout_ms = static_cast<int>(std::min(left, 86400.0) * 1000) + 1;
    }
    // A negative descriptor (no scan asked for yet, no sampling) is skipped.
    pollfd fds[3] = {{ConnectionNumber(win.display), POLLIN, 0},
                     {scan_wake_fd(scan), POLLIN, 0},
                     {window_samples().wake[0], POLLIN, 0}};
    int ready = poll(fds, 3, timeout_ms);
    bool gauge_moved = ready > 0 && (fds[2].revents & POLLIN) && take_gauge_sample();
    ScanResult result;
    bool shown = false;
    if (ready > 0 && (fds[1].revents & POLLIN))
        while (take_scan_result(scan, result)) { // a save's, then a scan's
            show_scan_result(result);
            shown = true;
        }
    if (shown || gauge_moved)
        return true;
    if (ready == 0 && refreshing) {
        refresh_scan();
        return true;
    }
    return false;
}

bool serve_event(XEvent &event, MainWindow &win)
{
    EventOutcome outcome = dispatch_window_event(event, win);
    if (outcome == EventOutcome::redraw)
        redraw_all();
    return outcome != EventOutcome::close;
}

int run_event_loop(MainWindow &win)
{
    for (;;) {
        if (drag_scroll_due(win)) {
            if (drag_scroll_step(win))
                redraw_all();
            continue;
        }
        if (XPending(win.display) == 0) {
            if (wait_for_input(win))
                redraw_all();
            continue;
        }
        XEvent event;
        XNextEvent(win.display, &event);
        if (!serve_event(event, win))
            break;
    }
    stop_live_scan(live_scan()); // after the scan it runs: its report is not needed
    // The detached worker may still lock the display or capture; its
    // connection then stays open until the process ends.
    if (!background_services_running())
        XCloseDisplay(win.display);
    win.display = nullptr;
    style_table = StyleTable();
    return 0;
}

int gui_main(const CommonOptions &opts, const AppDeclaration &app, const WindowStart &start)
{
    // A reader that goes away (killrank | head) must not kill the window at
    // the next echo; the write fails quietly instead.
    signal(SIGPIPE, SIG_IGN);
    MainWindow win;
    if (!open_main_window(win, opts, app, start)) {
        fputs("killrank: cannot open display\n", stderr);
        return 1;
    }
    int status = run_event_loop(win);
    // The shutdown row now rather than in the exit hook: a log that lost a
    // row is said once more and makes the run a failure.
    if (!end_metrics_log())
        return 2;
    return status;
}
