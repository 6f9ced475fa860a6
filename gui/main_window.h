// Window mode: opens the display, creates the themed window, runs the event
// loop until the window manager's close request. Start with gui_main; the
// event loop's order of offering events to the widgets is dispatch_event.
#pragma once

#include <X11/Xlib.h>

#include "gui/selection.h"
#include "runtime/options.h"
#include "widgets/widget.h"

// 0 after a close request, 1 when the display cannot be opened, 2 when the
// metrics log lost a row (said again on standard error at the close).
// `opts` are the parsed common options (already applied to rendering);
// `app` gives the metrics log its app name and columns.
// How the window starts: on a scan of this machine, or on the example
// ranking (--example, for captures that need fixed content).
struct WindowStart {
    bool example = false;
};
int gui_main(const CommonOptions &opts, const AppDeclaration &app,
             const WindowStart &start = WindowStart());

// Seconds between the window's refreshes: --interval when given (at least
// min_refresh_interval), else 2.
constexpr double min_refresh_interval = 0.25;
double refresh_interval(const CommonOptions &opts);

// What gui_main owns for the whole window run.
struct MainWindow {
    Display *display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;       // the screen's default GC, shared by every widget
    Atom wm_delete = None; // WM_DELETE_WINDOW
    SelectionAtoms atoms;
    SelectionOffer offer;      // the window's PRIMARY and CLIPBOARD text
    int width = 0, height = 0; // the size the form was last placed for
    // The widget that had the focus when the window lost the keyboard: while
    // another window takes the typing no caret or focus mark shows here;
    // it gets the focus back when the keyboard returns.
    Widget *focus_before_out = nullptr;
    // The last press of button 1 on the report, for telling a double click.
    Time last_click_time = CurrentTime; // CurrentTime: none to pair with
    int last_click_x = 0, last_click_y = 0;
    // Where the pointer is while it drags in the report: resting above or
    // below the text it keeps the view scrolling, a line every
    // drag_scroll_ms.
    int drag_x = 0, drag_y = 0;
};

constexpr int drag_scroll_ms = 40;

// While a drag in the report rests outside its text rows and no event is
// waiting: waits up to drag_scroll_ms; true when nothing arrived, so the
// view is due to scroll a line.
bool drag_scroll_due(MainWindow &win);
// One step of that scrolling, the caret following; true when the view or
// the caret moved (the window is then redrawn).
bool drag_scroll_step(MainWindow &win);

// The set-up up to the first frame: display, window, background services,
// title and class, input, protocols, mapping, styles and widgets. False
// (nothing printed) when the display cannot be opened.
bool create_main_window(MainWindow &win, const CommonOptions &opts, const AppDeclaration &app);

// create_main_window, then the first scan asked for (or, for
// `start.example`, the example with "mock data (launch)") and the first
// redraw.
bool open_main_window(MainWindow &win, const CommonOptions &opts, const AppDeclaration &app,
                      const WindowStart &start = WindowStart());

// Waits for the X connection, a finished scan or the refresh that is due;
// shows the scan, or starts the refresh. True when the widgets changed.
bool wait_for_input(MainWindow &win);

// One turn of the event loop: dispatch_window_event, then the one full
// redraw it asks for. False for the close request.
bool serve_event(XEvent &event, MainWindow &win);

// Blocks in the event loop until the close request; then closes the display
// (unless the background worker still shares it) and releases the styles.
int run_event_loop(MainWindow &win);

// Window constants.
constexpr int window_x = 20, window_y = 20;               // when not full screen
constexpr int default_width = 760, default_height = 560;  // for a width or height of 0
constexpr int window_border_width = 1;                    // pixels, in BlackPixel
constexpr long window_event_mask = KeyPressMask | ButtonPressMask | ButtonReleaseMask |
                                   PointerMotionMask | ExposureMask | StructureNotifyMask;
static_assert(window_event_mask == 0x2804D, "the window's event mask");
// Selected as well: the keyboard focus coming and going (FocusIn, FocusOut).
constexpr long window_focus_mask = FocusChangeMask;
extern const char window_title[];                         // "killrank - util_quadra"

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// Full screen: 0,0 and the screen size minus 2 each way (room for the
// border); otherwise 20,20 and the requested size or the default.
WindowGeometry window_geometry(const CommonOptions &opts, int screen_width, int screen_height);

// The theme's background colour allocated in the default colormap;
// WhitePixel without a theme or when the server refuses the colour.
unsigned long window_background(Display *display, int screen, const Theme *theme);

// What the loop does after one event.
enum class EventOutcome { none, redraw, close };

// Offers one event to the widgets in the window's fixed order (keys: entry,
// the three buttons, text view, then Tab and Shift+Tab move the focus;
// presses: buttons, text view, entry, and the one that takes a press takes
// the focus; releases: buttons, then the entry's drag end). `wm_delete` is the WM_DELETE_WINDOW atom.
EventOutcome dispatch_event(XEvent &event, Window window, Atom wm_delete);

// The event loop's step: what dispatch_event does, and what needs the
// window's own record: a new size places the form anew; the report's
// highlight (a drag's, a double click's word, a keyed one) is offered as
// PRIMARY and given up when it goes, Ctrl+C copies it to CLIPBOARD; requests
// for either are answered, and a lost one is dropped; Ctrl+V, Shift+Insert
// and a middle click paste into the entry; Ctrl+Q and Ctrl+W close;
// FocusOut hides the caret and focus mark, FocusIn shows them again.
EventOutcome dispatch_window_event(XEvent &event, MainWindow &win);

