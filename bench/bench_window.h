// Window set-up for the benchmarks: the window's own set-up (create_main_window)
// and the example content, up to (not including) the first frame, so that the
// first frame can be timed on its own. No screenshot or log is asked for, so
// no background services start.
#pragma once

#include <X11/Xlib.h>

struct BenchWindow {
    Display *display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;
};

// XInitThreads and the common options with a dark theme ("--theme
// github-dark"), as killrank's entry does them. Call once, first.
void init_bench_process();

// Opens DISPLAY, creates and maps the window, builds styles and widgets and
// shows the example (its terminal echo goes to /dev/null), then waits until
// the server has mapped the window. False when the display cannot be opened.
bool open_bench_window(BenchWindow &win);

// Reads and drops queued events.
void drain_events(Display *display);

// One full redraw, waited for: redraw_all and an XSync, so that the time
// includes the server's work and not only the client's.
void full_redraw_synced(Display *display);
