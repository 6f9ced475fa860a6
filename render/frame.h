// The frame: one server-side pixmap of the window's size that every full
// redraw draws into (clear, widgets, rounded panels) and that is shown on the
// window with one XCopyArea. Only a pixmap's contents are defined in X; a
// window keeps nothing for its covered or off-screen parts. So the rounded
// panels blend over the frame's own pixels and the screenshot reads the
// frame, and neither depends on what other windows do. Expose events are
// answered from the frame as the render mode says.
// Start with begin_frame and end_frame; then present_expose.
#pragma once

#include <X11/Xlib.h>

// What the screenshot thread reads of the frame. The drawing thread writes
// it under XLockDisplay when a frame is complete; a reader that takes the
// same lock finds a pixmap holding a whole frame, alive until it unlocks.
struct FrameShare {
    Pixmap pixmap = 0;         // 0 until the first frame is complete
    int width = 0, height = 0; // the pixmap's size, pixels
};

struct Frame {
    Display *display = nullptr;
    Window window = 0;            // where the frame is shown
    int depth = 0;                // the window's depth, and so the pixmap's
    unsigned long background = 0; // the window's background pixel: what a clear fills with
    GC gc = nullptr;              // the frame's own, without GraphicsExpose/NoExpose events
    int window_width = 0, window_height = 0; // from the creation, then from ConfigureNotify
    Pixmap pixmap = 0;            // 0 until the first full redraw
    int width = 0, height = 0;    // the pixmap's size, pixels
    bool complete = false;        // the pixmap holds a whole frame
    FrameShare shared;            // what the screenshot thread reads
    unsigned long frames = 0;     // full redraws ended so far
};

// Takes the window's size, depth and background pixel and makes the frame's
// GC. The pixmap is made by the first begin_frame.
void init_frame(Frame &frame, Display *display, Window window, int width, int height,
                int depth, unsigned long background);

// The window's size as a ConfigureNotify tells it. The next full redraw
// makes a pixmap of that size; until then Expose events are redrawn.
void note_window_size(Frame &frame, int width, int height);

// Starts a full redraw and returns the pixmap to draw on. Takes
// XLockDisplay until end_frame, so that the screenshot thread never reads
// half a frame; remakes the pixmap when the window's size changed; fills it
// with the background.
Drawable begin_frame(Frame &frame);

// Fills a rectangle of the frame with the background, as XClearArea does
// on a window.
void clear_frame_area(Frame &frame, int x, int y, int width, int height);

// Ends a full redraw: the frame is complete and published to `shared`, shown
// whole on the window with one XCopyArea and flushed; the lock is released.
void end_frame(Frame &frame);

// Called for every Expose of the window. True: shown from the frame, the
// exposed rectangle in dirty mode, the whole frame in retained mode. False:
// the caller must redraw everything (immediate mode, no complete frame yet,
// or a frame of another size than the window).
bool present_expose(Frame &frame, int x, int y, int width, int height);
