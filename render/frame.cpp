// The frame; see frame.h. Everything here runs on the thread that draws;
// the screenshot thread only reads `shared`, under the display lock.
#include "render/frame.h"

#include <algorithm>

#include "render/render_mode.h"
#include "render/shape.h"

void init_frame(Frame &frame, Display *display, Window window, int width, int height,
                int depth, unsigned long background)
{
    frame = Frame();
    frame.display = display;
    frame.window = window;
    frame.depth = depth;
    frame.background = background;
    frame.window_width = width;
    frame.window_height = height;
    // The copies to the window need no GraphicsExpose: a pixmap has no
    // hidden parts. Without this, every copy would queue a NoExpose event.
    XGCValues values;
    values.graphics_exposures = False;
    values.foreground = background;
    frame.gc = XCreateGC(display, window, GCGraphicsExposures | GCForeground, &values);
}

void note_window_size(Frame &frame, int width, int height)
{
    frame.window_width = width;
    frame.window_height = height;
}

// The old pixmap goes only after `shared` has been pointed away from it,
// and both happen under the display lock, so the screenshot thread never
// reads a freed pixmap.
static void remake_pixmap(Frame &frame)
{
    Pixmap old = frame.pixmap;
    frame.pixmap = XCreatePixmap(frame.display, frame.window, unsigned(frame.window_width),
                                 unsigned(frame.window_height), unsigned(frame.depth));
    frame.width = frame.window_width;
    frame.height = frame.window_height;
    frame.complete = false;
    frame.shared = FrameShare();
    if (old)
        XFreePixmap(frame.display, old);
}

Drawable begin_frame(Frame &frame)
{
    XLockDisplay(frame.display);
    sprite_cache_begin_frame();
    if (!frame.pixmap || frame.width != frame.window_width ||
        frame.height != frame.window_height)
        remake_pixmap(frame);
    XFillRectangle(frame.display, frame.pixmap, frame.gc, 0, 0, unsigned(frame.width),
                   unsigned(frame.height));
    return frame.pixmap;
}

void clear_frame_area(Frame &frame, int x, int y, int width, int height)
{
    if (width > 0 && height > 0)
        XFillRectangle(frame.display, frame.pixmap, frame.gc, x, y, unsigned(width),
                       unsigned(height));
}

static void show(Frame &frame, int x, int y, int width, int height)
{
    XCopyArea(frame.display, frame.pixmap, frame.window, frame.gc, x, y, unsigned(width),
              unsigned(height), x, y);
}

void end_frame(Frame &frame)
{
    sprite_cache_end_frame(frame.width, frame.height);
    frame.complete = true;
    frame.frames++;
    frame.shared = FrameShare{frame.pixmap, frame.width, frame.height};
    show(frame, 0, 0, frame.width, frame.height);
    XFlush(frame.display);
    XUnlockDisplay(frame.display);
}

bool present_expose(Frame &frame, int x, int y, int width, int height)
{
    if (render_mode() == RenderMode::immediate || !frame.complete ||
        frame.width != frame.window_width || frame.height != frame.window_height)
        return false;
    if (render_mode() == RenderMode::dirty && width > 0 && height > 0) {
        int left = std::max(x, 0), top = std::max(y, 0);
        int right = std::min(x + width, frame.width), bottom = std::min(y + height, frame.height);
        if (left < right && top < bottom)
            show(frame, left, top, right - left, bottom - top);
    } else {
        show(frame, 0, 0, frame.width, frame.height);
    }
    XFlush(frame.display);
    return true;
}
