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

// What the server demands of a window image read (it answers BadMatch
// otherwise): the window is viewable and the rectangle lies on the screen
// and inside the window and its border. Asked first, because a refusal races
// with the main thread's event loop: when the error reaches the other
// thread's XNextEvent instead of this thread's XGetImage, Xlib takes the lost
// reply for a broken connection and ends the process with a fatal IO error.
bool area_readable(Display *display, Window window, int32_t width, int32_t height)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, window, &a))
        return true; // not a window (a pixmap): nothing to check, the read decides
    if (a.map_state != IsViewable)
        return false;
    int root_x = 0, root_y = 0;
    Window child;
    if (!XTranslateCoordinates(display, window, a.root, 0, 0, &root_x, &root_y, &child))
        return false;
    return root_x >= 0 && root_y >= 0 && root_x + width <= WidthOfScreen(a.screen) &&
           root_y + height <= HeightOfScreen(a.screen) && width <= a.width + a.border_width &&
           height <= a.height + a.border_width;
}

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
    XImage *image = width > 0 && height > 0 && area_readable(display, window, width, height)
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

bool capture_window(Display *display, Window window, int32_t width, int32_t height,
                    const std::string &path, std::string &error)
{
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes)) {
        width = attributes.width;
        height = attributes.height;
    }
    std::vector<uint8_t> rgb;
    bool any_nonzero = false;
    for (int attempt = 0; attempt < capture_attempts && !any_nonzero; attempt++) {
        XSync(display, False);
        usleep(settle_usec);
        if (!read_window_rgb(display, window, width, height, rgb, any_nonzero, error))
            return false;
    }
    if (!any_nonzero) {
        error = "screenshot is solid black after retries";
        return false;
    }
    return write_png(path, width, height, rgb.data(), error);
}
