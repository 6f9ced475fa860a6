// Window capture; see capture.h. capture_drawable is the entry: one
// XGetImage of the frame, converted pixel by pixel, then the PNG writer.
#include "capture/capture.h"

#include <X11/Xutil.h>

#include "capture/png.h"

void image_to_rgb(XImage *image, int32_t width, int32_t height, std::vector<uint8_t> &rgb)
{
    rgb.assign(size_t(width) * size_t(height) * 3, 0);
    uint8_t *out = rgb.data();
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < width; x++) {
            unsigned long pixel = XGetPixel(image, x, y);
            out[0] = uint8_t(pixel >> 16);
            out[1] = uint8_t(pixel >> 8);
            out[2] = uint8_t(pixel);
            out += 3;
        }
    }
}

bool read_drawable_rgb(Display *display, Drawable drawable, int32_t width, int32_t height,
                       std::vector<uint8_t> &rgb, std::string &error)
{
    rgb.clear();
    // A size of 0 or less is a BadValue for the server; refuse it here alike.
    XImage *image = width > 0 && height > 0
                        ? XGetImage(display, drawable, 0, 0, unsigned(width), unsigned(height),
                                    AllPlanes, ZPixmap)
                        : nullptr;
    if (!image) {
        error = "XGetImage failed";
        return false;
    }
    image_to_rgb(image, width, height, rgb);
    XDestroyImage(image);
    return true;
}

bool capture_drawable(Display *display, Drawable drawable, int32_t width, int32_t height,
                      const std::string &path, std::string &error)
{
    std::vector<uint8_t> rgb;
    if (!read_drawable_rgb(display, drawable, width, height, rgb, error))
        return false;
    return write_png(path, width, height, rgb.data(), error);
}
