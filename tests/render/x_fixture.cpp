// See x_fixture.h.
#include "tests/render/x_fixture.h"

#include <X11/Xutil.h>
#include <cstdio>
#include <cstdlib>

// Opens the test connections, creates plain windows and reads their pixels back for the render
// tests. The shared connection is opened on first use from the DISPLAY setting, and the process
// aborts if that fails, so callers need no null check. Drawing and mapping end with XSync, which
// means the server has handled them by the time the helper returns.
Display *test_display()
{
    static Display *display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "cannot open the test display\n");
        abort();
    }
    return display;
}

Display *open_kept_display(const XvfbServer &server)
{
    static auto *kept = new std::vector<Display *>; // reachable to the end
    Display *display = XOpenDisplay(server.display.c_str());
    if (display)
        kept->push_back(display);
    return display;
}

// Events are selected before mapping, or the first Expose could be sent while nobody listens and
// the wait would never end. For the same reason the window must be at least partly visible on the
// screen.
void map_and_wait(Display *display, Window window)
{
    XSelectInput(display, window, ExposureMask | StructureNotifyMask);
    XMapWindow(display, window);
    XEvent event;
    XWindowEvent(display, window, ExposureMask, &event);
    XSync(display, False);
}

Window make_window(Display *display, int width, int height, unsigned long background, int x,
                   int y, bool map)
{
    int screen = DefaultScreen(display);
    XSetWindowAttributes attrs;
    attrs.background_pixel = background;
    // Keeps a window manager from moving or framing the window, so it stays at the position asked
    // for.
    attrs.override_redirect = True;
    Window window = XCreateWindow(display, RootWindow(display, screen), x, y, width, height, 0,
                                  CopyFromParent, InputOutput, CopyFromParent,
                                  CWBackPixel | CWOverrideRedirect, &attrs);
    if (map)
        map_and_wait(display, window);
    return window;
}

std::vector<uint32_t> read_pixels(Display *display, Drawable drawable, int x, int y, int width,
                                  int height)
{
    XSync(display, False);
    XImage *image = XGetImage(display, drawable, x, y, width, height, AllPlanes, ZPixmap);
    std::vector<uint32_t> out;
    if (!image)
        return out;
    // Pixel (i, j) ends up at index j * width + i. The mask drops whatever lies above the 24
    // colour bits.
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            out.push_back(static_cast<uint32_t>(XGetPixel(image, i, j)) & 0xFFFFFF);
    XDestroyImage(image);
    return out;
}

uint32_t pixel_at(Display *display, Drawable drawable, int x, int y)
{
    std::vector<uint32_t> p = read_pixels(display, drawable, x, y, 1, 1);
    // Real pixels are masked to 24 bits, so 0xFFFFFFFF cannot be mistaken for one, not even for
    // white.
    return p.empty() ? 0xFFFFFFFFu : p[0];
}

void fill_rect(Display *display, Drawable drawable, unsigned long pixel, int x, int y, int width,
               int height)
{
    GC gc = DefaultGC(display, DefaultScreen(display));
    // The default GC is shared across the connection and keeps this foreground afterwards.
    XSetForeground(display, gc, pixel);
    XFillRectangle(display, drawable, gc, x, y, width, height);
    XSync(display, False);
}

std::string hex(uint32_t pixel)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%06x", pixel);
    return buf;
}
