// Reads the frame (the pixmap every full redraw draws into, render/frame.h)
// back from the X server and writes it as PNG. Start at capture_drawable.
#pragma once

#include <X11/Xlib.h>
#include <cstdint>
#include <string>
#include <vector>

// The drawable's pixels as 8-bit RGB (red from bits 16-23 of each pixel
// value, green 8-15, blue 0-7). False with "XGetImage failed" when the read
// returned no image.
bool read_drawable_rgb(Display *display, Drawable drawable, int32_t width, int32_t height,
                       std::vector<uint8_t> &rgb, std::string &error);

// Converts an image already read; the part of the capture after XGetImage.
void image_to_rgb(XImage *image, int32_t width, int32_t height, std::vector<uint8_t> &rgb);

// One read of width x height pixels of `drawable` from 0,0, written to
// `path` as PNG. The caller holds XLockDisplay while it reads the frame's
// pixmap and size, and until this returns, so the pixmap can be neither
// freed nor half drawn meanwhile. A pixmap's pixels are defined whatever
// covers the window, so the read is not refused as a window's can be.
bool capture_drawable(Display *display, Drawable drawable, int32_t width, int32_t height,
                      const std::string &path, std::string &error);
