// Small helpers shared by the render tests: one connection to the binary's
// Xvfb, plain windows of one background colour, and pixel read-back.
#pragma once

#include <X11/Xlib.h>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/x11/xvfb.h"

// The connection to the binary's own Xvfb. Never closed: the rendering
// caches are keyed by connection, and a closed one's address could come back.
Display *test_display();

// Opens a connection to another server and keeps it open for the same reason.
Display *open_kept_display(const XvfbServer &server);

// A mapped, viewable override-redirect window filled with `background`
// (0x00RRGGBB on the 24-bit server), at (x, y) on the root.
Window make_window(Display *display, int width, int height, unsigned long background,
                   int x = 0, int y = 0, bool map = true);

// Maps `window` and waits for its first Expose.
void map_and_wait(Display *display, Window window);

// The pixels of a rectangle as 0x00RRGGBB, row-major.
std::vector<uint32_t> read_pixels(Display *display, Drawable drawable, int x, int y, int width,
                                  int height);
uint32_t pixel_at(Display *display, Drawable drawable, int x, int y);

void fill_rect(Display *display, Drawable drawable, unsigned long pixel, int x, int y, int width,
               int height);

// Requests sent on `display` by `action`, counted by sequence numbers.
template <typename F> unsigned long requests_made(Display *display, F action)
{
    unsigned long before = NextRequest(display);
    action();
    return NextRequest(display) - before;
}

std::string hex(uint32_t pixel);
