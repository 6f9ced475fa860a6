// LineWidthScope; see gc_state.h. Xlib keeps the values it last sent for a
// GC, so reading the width back costs no request, and a change to the width
// it already has sends nothing either.
#include "render/gc_state.h"

int gc_line_width(Display *display, GC gc)
{
    XGCValues values;
    if (!XGetGCValues(display, gc, GCLineWidth, &values))
        return 0;
    return values.line_width;
}

static void set_line_width(Display *display, GC gc, int width)
{
    XGCValues values;
    values.line_width = width;
    XChangeGC(display, gc, GCLineWidth, &values);
}

LineWidthScope::LineWidthScope(Display *d, GC g, int width)
    : display(d), gc(g), previous(gc_line_width(d, g))
{
    set_line_width(display, gc, width);
}

LineWidthScope::~LineWidthScope() { set_line_width(display, gc, previous); }
