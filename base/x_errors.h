// The program's one X error handler. Image reads (XGetImage) are refused with
// BadMatch while a window is not viewable or not wholly on the screen; Xlib's
// default handler would end the process. XSetErrorHandler is process-wide and
// not covered by XLockDisplay, so instead of swapping handlers around each
// read, one handler is installed once and a refused read only raises a
// per-thread flag that the reading code checks.
//
// This is the only file under base/ that touches Xlib; it is a separate
// library so that the console tool still builds and runs without X.
#pragma once

#include <X11/Xlib.h>

// Installs the handler (idempotent). Errors outside a guarded read go on to
// the handler that was installed before.
void install_x_error_trap();

// Brackets one image read on the calling thread. end_guarded_read syncs the
// connection, so a refusal has been seen, and returns true when it was refused.
void begin_guarded_read();
bool end_guarded_read(Display *display);

// XGetImage wrapped in a guarded read: null when the server refused it.
XImage *guarded_get_image(Display *display, Drawable drawable, int x, int y,
                          unsigned width, unsigned height);
