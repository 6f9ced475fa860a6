// How frames reach the window: the process-wide render mode and, in the two
// buffered modes, a retained copy of the last full frame (BackBuffer) that
// answers Expose events without a redraw. Start with present_expose.
#pragma once

#include <X11/Xlib.h>

enum class RenderMode : int { immediate = 0, dirty = 1, retained = 2 };

// The process-wide mode. The first call decides it from PANELKIT_RENDER_MODE
// ("immediate", "dirty"; anything else or unset: retained); the entry's
// options step writes through the same reference afterwards.
RenderMode &render_mode();

// Decides a mode from the value of PANELKIT_RENDER_MODE (null = unset).
RenderMode render_mode_from_env(const char *value);

struct BackBuffer {
    Pixmap pixmap = 0;        // 0 while none exists
    int width = 0, height = 0; // size the pixmap was created with
    bool valid = false;       // pixmap holds the window's last full frame
    bool expose_seen = false; // an Expose has been handled since start
    Window window = 0;        // the window whose contents the pixmap holds
};

BackBuffer &back_buffer();

// Called at the end of every full redraw, after its XFlush.
void retain_frame(Display *display, Window window);

// Called for every Expose of the main window. True: repaired from the back
// buffer; false: the caller must redraw everything.
bool present_expose(Display *display, Window window, int x, int y, int width, int height);

// The window-to-pixmap copy cannot copy what is covered or off screen; the
// server then sends GraphicsExpose for the pixmap. The event loop hands every
// GraphicsExpose here; one for the back buffer's pixmap makes it invalid.
void note_graphics_expose(Drawable drawable);
