// Window capture; see capture.h. capture_window is the entry: it reads the
// window with one XGetImage per attempt, converts it pixel by pixel and
// retries twice while the result is all black (a window not painted yet).
#include "capture/capture.h"

#include <X11/Xutil.h>
#include <unistd.h>

#include "base/x_errors.h"
#include "capture/png.h"

namespace {

const int capture_attempts = 3;
const useconds_t settle_usec = 300000; // lets pending drawing reach the server

} // namespace

void image_to_rgb(XImage *image, int32_t width, int32_t height, std::vector<uint8_t> &rgb,
                  bool &any_nonzero)
{
    rgb.assign(size_t(width) * size_t(height) * 3, 0);
    any_nonzero = false;
    uint8_t *out = rgb.data();
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < width; x++) {
            unsigned long pixel = XGetPixel(image, x, y);
            out[0] = uint8_t(pixel >> 16);
            out[1] = uint8_t(pixel >> 8);
            out[2] = uint8_t(pixel);
            any_nonzero = any_nonzero || out[0] || out[1] || out[2];
            out += 3;
        }
    }
}

bool read_window_rgb(Display *display, Window window, int32_t width, int32_t height,
                     std::vector<uint8_t> &rgb, bool &any_nonzero, std::string &error)
{
    rgb.clear();
    any_nonzero = false;
    // A size of 0 or less is a BadValue for the server; refuse it here alike.
    XImage *image = width > 0 && height > 0
                        ? guarded_get_image(display, window, 0, 0, unsigned(width),
                                            unsigned(height))
                        : nullptr;
    if (!image) {
        error = "XGetImage failed";
        return false;
    }
    image_to_rgb(image, width, height, rgb, any_nonzero);
    XDestroyImage(image);
    return true;
}

// The attribute query and the image reads go over `reader`; `display` is
// the application's connection, synced so that its drawing has reached the
// server before each read.
static bool capture_over(Display *display, Display *reader, Window window, int32_t width,
                         int32_t height, const std::string &path, std::string &error)
{
    XWindowAttributes attributes;
    if (XGetWindowAttributes(reader, window, &attributes)) {
        width = attributes.width;
        height = attributes.height;
    }
    std::vector<uint8_t> rgb;
    bool any_nonzero = false;
    for (int attempt = 0; attempt < capture_attempts && !any_nonzero; attempt++) {
        XSync(display, False);
        usleep(settle_usec);
        if (!read_window_rgb(reader, window, width, height, rgb, any_nonzero, error))
            return false;
    }
    if (!any_nonzero) {
        error = "screenshot is solid black after retries";
        return false;
    }
    return write_png(path, width, height, rgb.data(), error);
}

bool capture_window(Display *display, Window window, int32_t width, int32_t height,
                    const std::string &path, std::string &error)
{
    // A refused read must come back to the thread that made it. On a shared
    // connection whose other thread waits in XNextEvent, Xlib may hand the
    // error to that thread instead (then the default handler ends the
    // process) or lose it (a fatal "IO error" in the reading thread). A
    // connection of the capture's own has no other reader.
    Display *reader = XOpenDisplay(DisplayString(display));
    bool ok = capture_over(display, reader ? reader : display, window, width, height, path, error);
    if (reader)
        XCloseDisplay(reader);
    return ok;
}
