// Reads the program's own window back from the X server and writes it as
// PNG. Start at capture_window.
#pragma once

#include <X11/Xlib.h>
#include <cstdint>
#include <string>
#include <vector>

// The window's pixels as 8-bit RGB (red from bits 16-23 of each pixel value,
// green 8-15, blue 0-7). False with "XGetImage failed" when the read returned
// no image or was refused. `any_nonzero` tells whether a byte is not 0.
bool read_window_rgb(Display *display, Window window, int32_t width, int32_t height,
                     std::vector<uint8_t> &rgb, bool &any_nonzero, std::string &error);

// Converts an image already read; the part of the capture after XGetImage.
void image_to_rgb(XImage *image, int32_t width, int32_t height, std::vector<uint8_t> &rgb,
                  bool &any_nonzero);

// The caller holds XLockDisplay. width and height are used only when the
// window's attributes cannot be read. Up to three attempts 300 ms apart
// while the capture is all black. `display` is synced before each read; the
// reads themselves go over a short-lived connection of their own, so that
// a refused read cannot reach another thread waiting on `display`.
bool capture_window(Display *display, Window window, int32_t width, int32_t height,
                    const std::string &path, std::string &error);
