// Render modes and the retained back buffer; see render_mode.h. The buffer
// is filled only after the first Expose: the frame drawn before the window is
// first shown is not yet on the screen to be copied.
#include "render/render_mode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

RenderMode render_mode_from_env(const char *value)
{
    if (value && strcmp(value, "immediate") == 0)
        return RenderMode::immediate;
    if (value && strcmp(value, "dirty") == 0)
        return RenderMode::dirty;
    return RenderMode::retained;
}

RenderMode &render_mode()
{
    static RenderMode mode = render_mode_from_env(getenv("PANELKIT_RENDER_MODE"));
    return mode;
}

BackBuffer &back_buffer()
{
    static BackBuffer buffer;
    return buffer;
}

static void copy_window_into_buffer(Display *display, Window window, BackBuffer &bb)
{
    XCopyArea(display, window, bb.pixmap, DefaultGC(display, DefaultScreen(display)), 0, 0,
              bb.width, bb.height, 0, 0);
    bb.valid = true;
}

void retain_frame(Display *display, Window window)
{
    BackBuffer &bb = back_buffer();
    if (render_mode() == RenderMode::immediate || !bb.expose_seen)
        return;
    XWindowAttributes wa;
    if (!XGetWindowAttributes(display, window, &wa) || wa.map_state != IsViewable)
        return;
    if (window != bb.window) {
        // A pixmap made for another window may have another depth.
        if (bb.pixmap)
            XFreePixmap(display, bb.pixmap);
        bb.pixmap = 0;
        bb.valid = false;
        bb.window = window;
    }
    if (bb.pixmap) {
        if (bb.width == wa.width && bb.height == wa.height) {
            copy_window_into_buffer(display, window, bb);
            return;
        }
        XFreePixmap(display, bb.pixmap);
    }
    bb.pixmap = XCreatePixmap(display, window, wa.width, wa.height, wa.depth);
    bb.width = wa.width;
    bb.height = wa.height;
    bb.valid = false;
    copy_window_into_buffer(display, window, bb);
}

static Bool is_hole_in(Display *, XEvent *event, XPointer pixmap)
{
    return event->type == GraphicsExpose &&
           event->xgraphicsexpose.drawable == *reinterpret_cast<Pixmap *>(pixmap);
}

// The reply to XGetWindowAttributes has brought in every event the last
// window-to-pixmap copy caused; a GraphicsExpose among them means the copy
// has holes, even if the loop has not reached that event yet.
static bool drop_queued_buffer_holes(Display *display, BackBuffer &bb)
{
    XEvent event;
    while (XCheckIfEvent(display, &event, is_hole_in, reinterpret_cast<XPointer>(&bb.pixmap)))
        bb.valid = false;
    return !bb.valid;
}

bool present_expose(Display *display, Window window, int x, int y, int width, int height)
{
    BackBuffer &bb = back_buffer();
    bb.expose_seen = true;
    if (render_mode() == RenderMode::immediate || !bb.valid || !bb.pixmap || window != bb.window)
        return false;
    XWindowAttributes wa;
    if (!XGetWindowAttributes(display, window, &wa))
        return false;
    if (wa.width != bb.width || wa.height != bb.height) {
        bb.valid = false;
        return false;
    }
    if (drop_queued_buffer_holes(display, bb))
        return false;
    GC gc = DefaultGC(display, DefaultScreen(display));
    if (render_mode() == RenderMode::dirty && width > 0 && height > 0) {
        int left = std::max(x, 0), top = std::max(y, 0);
        int right = std::min(x + width, bb.width), bottom = std::min(y + height, bb.height);
        if (left < right && top < bottom)
            XCopyArea(display, bb.pixmap, window, gc, left, top, right - left, bottom - top,
                      left, top);
    } else {
        XCopyArea(display, bb.pixmap, window, gc, 0, 0, bb.width, bb.height, 0, 0);
    }
    XFlush(display);
    return true;
}

void note_graphics_expose(Drawable drawable)
{
    BackBuffer &bb = back_buffer();
    if (bb.pixmap && drawable == bb.pixmap)
        bb.valid = false;
}
