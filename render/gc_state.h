// The shared GC's line width for the length of one drawing operation. Every
// widget draws with the one GC of the window, so an operation that needs a
// width sets it and gives the previous one back: a 2-pixel border must not
// make the next widget's 1-pixel focus ring 2 pixels thick.
#pragma once

#include <X11/Xlib.h>

struct LineWidthScope {
    Display *display;
    GC gc;
    int previous; // the width the GC had before, restored on destruction

    LineWidthScope(Display *d, GC g, int width);
    ~LineWidthScope();
    LineWidthScope(const LineWidthScope &) = delete;
    LineWidthScope &operator=(const LineWidthScope &) = delete;
};

// The GC's current line width, from Xlib's copy of the GC (no round trip).
int gc_line_width(Display *display, GC gc);
