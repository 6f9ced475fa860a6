// Capture of a drawable (the frame's pixmap) against a private Xvfb: the
// pixels that reach the PNG, and the failures with their messages.
// gtest first: Xlib's macros (None, Bool) would break its templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>
#include <vector>

#include "capture/capture.h"
#include "tests/capture/png_decode.h"
#include "tests/x11/xvfb.h"

namespace {

class CaptureTest : public testing::Test {
protected:
    Display *display = nullptr;
    std::string dir;

    void SetUp() override
    {
        display = XOpenDisplay(nullptr);
        ASSERT_TRUE(display);
        dir = make_temp_dir();
    }
    void TearDown() override
    {
        if (display)
            XCloseDisplay(display);
        remove_tree(dir);
    }

    Pixmap make_pixmap(int width, int height)
    {
        return XCreatePixmap(display, DefaultRootWindow(display), width, height,
                             DefaultDepth(display, DefaultScreen(display)));
    }

    void fill(Drawable d, unsigned long pixel, int x, int y, int width, int height)
    {
        GC gc = DefaultGC(display, DefaultScreen(display));
        XSetForeground(display, gc, pixel);
        XFillRectangle(display, d, gc, x, y, width, height);
    }

    uint32_t pixel_at(const DecodedPng &image, uint32_t x, uint32_t y)
    {
        const uint8_t *p = &image.rgb[(size_t(y) * image.width + x) * 3];
        return uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
    }
};

TEST_F(CaptureTest, PixmapReachesThePngPixelForPixel)
{
    // Drawing requests go out before the read on the same connection: no
    // sync or wait is needed for them to be in the picture.
    Pixmap p = make_pixmap(64, 48);
    fill(p, 0xFF0000, 0, 0, 32, 24);
    fill(p, 0x00FF00, 32, 0, 32, 24);
    fill(p, 0x0000FF, 0, 24, 32, 24);
    fill(p, 0x336699, 32, 24, 32, 24);
    fill(p, 0x000000, 63, 47, 1, 1); // black is a colour like any other
    std::string path = dir + "/shot.png", error;
    ASSERT_TRUE(capture_drawable(display, p, 64, 48, path, error)) << error;
    XFreePixmap(display, p);
    DecodedPng image;
    ASSERT_TRUE(decode_png(path, image, error)) << error;
    EXPECT_EQ(image.width, 64u);
    EXPECT_EQ(image.height, 48u);
    EXPECT_EQ(pixel_at(image, 0, 0), 0xFF0000u);
    EXPECT_EQ(pixel_at(image, 63, 0), 0x00FF00u);
    EXPECT_EQ(pixel_at(image, 0, 47), 0x0000FFu);
    EXPECT_EQ(pixel_at(image, 62, 47), 0x336699u);
    EXPECT_EQ(pixel_at(image, 63, 47), 0x000000u);
}

TEST_F(CaptureTest, FailuresKeepTheirMessagesAndWriteNoFile)
{
    Pixmap p = make_pixmap(30, 20);
    fill(p, 0x123456, 0, 0, 30, 20);
    const struct {
        const char *name;
        int width, height;
        std::string path, error;
    } cases[] = {
        {"no size", 0, 20, dir + "/empty.png", "XGetImage failed"},
        {"negative size", 30, -1, dir + "/negative.png", "XGetImage failed"},
        {"missing directories are made", 30, 20, dir + "/new/shot.png", ""},
        {"disk full", 30, 20, "/dev/full", "cannot write screenshot /dev/full"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(capture_drawable(display, p, c.width, c.height, c.path, error),
                  c.error.empty());
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
            if (c.path != "/dev/full") {
                EXPECT_NE(access(c.path.c_str(), F_OK), 0);
            }
        }
    }
    XFreePixmap(display, p);
}

TEST_F(CaptureTest, ChannelsComeFromFixedBitsAndTheTopByteIsIgnored)
{
    Visual *visual = DefaultVisual(display, DefaultScreen(display));
    // 2 x 1 pixels of 32 bits: the top byte set, and a pure blue.
    char *data = static_cast<char *>(malloc(8));
    XImage *image = XCreateImage(display, visual, 24, ZPixmap, 0, data, 2, 1, 32, 0);
    ASSERT_TRUE(image);
    XPutPixel(image, 0, 0, 0xFF336699);
    XPutPixel(image, 1, 0, 0x000000FF);
    std::vector<uint8_t> rgb;
    image_to_rgb(image, 2, 1, rgb);
    XDestroyImage(image);
    EXPECT_EQ(rgb, (std::vector<uint8_t>{0x33, 0x66, 0x99, 0, 0, 0xFF}));
}

} // namespace
