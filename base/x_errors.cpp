// The X error trap; see x_errors.h for why it exists.
#include "base/x_errors.h"

#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <mutex>

namespace {

XErrorHandler previous_handler = nullptr;
std::once_flag installed;

// Per thread: the worker's capture and the main thread's drawing each read
// images, and each must see only its own refusals. Xlib reports an error for
// a request with a reply on the thread that waits for that reply.
thread_local bool guard_active = false;
thread_local bool guard_refused = false;

int trap_handler(Display *display, XErrorEvent *event)
{
    if (guard_active && event->request_code == X_GetImage) {
        guard_refused = true;
        return 0;
    }
    if (previous_handler)
        return previous_handler(display, event);
    return 0;
}

} // namespace

void install_x_error_trap()
{
    std::call_once(installed, [] { previous_handler = XSetErrorHandler(trap_handler); });
}

void begin_guarded_read()
{
    install_x_error_trap();
    guard_active = true;
    guard_refused = false;
}

bool end_guarded_read(Display *display)
{
    XSync(display, False);
    guard_active = false;
    return guard_refused;
}

XImage *guarded_get_image(Display *display, Drawable drawable, int x, int y,
                          unsigned width, unsigned height)
{
    begin_guarded_read();
    XImage *image = XGetImage(display, drawable, x, y, width, height, AllPlanes, ZPixmap);
    // XGetImage waits for its reply, and a refusal arrives in place of that
    // reply, so the handler has already run: no XSync round trip is needed.
    guard_active = false;
    bool refused = guard_refused;
    if (refused && image) {
        XDestroyImage(image);
        image = nullptr;
    }
    return image;
}
