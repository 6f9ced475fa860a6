// Window capture against a private Xvfb: the pixels that reach the PNG, the
// black-capture retries, and refused reads that must not end the process.
// gtest first: Xlib's macros (None, Bool) would break its templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <chrono>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "capture/capture.h"
#include "tests/capture/png_decode.h"
#include "tests/x11/xvfb.h"

namespace {

// Every X error that reaches the handler installed before the capture's own
// trap: a refused image read must never arrive here.
std::vector<int> seen_error_requests;
int record_error(Display *, XErrorEvent *event)
{
    seen_error_requests.push_back(event->request_code);
    return 0;
}
const bool handler_set = (XSetErrorHandler(record_error), true);

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class CaptureTest : public testing::Test {
protected:
    Display *display = nullptr;
    std::string dir;

    void SetUp() override
    {
        ASSERT_TRUE(handler_set);
        display = XOpenDisplay(nullptr);
        ASSERT_TRUE(display);
        dir = make_temp_dir();
        seen_error_requests.clear();
    }
    void TearDown() override
    {
        if (display)
            XCloseDisplay(display);
        remove_tree(dir);
    }

    Window make_window(int width, int height, bool map)
    {
        Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height,
                                       0, 0, 0x000000);
        if (map)
            XMapWindow(display, w);
        XSync(display, False);
        return w;
    }

    void fill(Drawable d, unsigned long pixel, int x, int y, int width, int height)
    {
        GC gc = DefaultGC(display, DefaultScreen(display));
        XSetForeground(display, gc, pixel);
        XFillRectangle(display, d, gc, x, y, width, height);
        XSync(display, False);
    }

    uint32_t pixel_at(const DecodedPng &image, uint32_t x, uint32_t y)
    {
        const uint8_t *p = &image.rgb[(size_t(y) * image.width + x) * 3];
        return uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
    }
};

TEST_F(CaptureTest, PaintedWindowReachesThePngPixelForPixel)
{
    Window w = make_window(64, 48, true);
    fill(w, 0xFF0000, 0, 0, 32, 24);
    fill(w, 0x00FF00, 32, 0, 32, 24);
    fill(w, 0x0000FF, 0, 24, 32, 24);
    fill(w, 0x336699, 32, 24, 32, 24);
    std::string path = dir + "/shot.png", error;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(capture_window(display, w, 0, 0, path, error)) << error;
    EXPECT_LT(seconds_since(start), 0.55); // one attempt
    DecodedPng image;
    ASSERT_TRUE(decode_png(path, image, error)) << error;
    EXPECT_EQ(image.width, 64u);
    EXPECT_EQ(image.height, 48u);
    EXPECT_EQ(pixel_at(image, 0, 0), 0xFF0000u);
    EXPECT_EQ(pixel_at(image, 63, 0), 0x00FF00u);
    EXPECT_EQ(pixel_at(image, 0, 47), 0x0000FFu);
    EXPECT_EQ(pixel_at(image, 63, 47), 0x336699u);
    EXPECT_TRUE(seen_error_requests.empty());
}

TEST_F(CaptureTest, SinglePixelMakesTheCaptureValid)
{
    Window w = make_window(40, 30, true);
    fill(w, 0x010000, 39, 29, 1, 1);
    std::string path = dir + "/dot.png", error;
    ASSERT_TRUE(capture_window(display, w, 0, 0, path, error)) << error;
    DecodedPng image;
    ASSERT_TRUE(decode_png(path, image, error)) << error;
    EXPECT_EQ(pixel_at(image, 39, 29), 0x010000u);
    EXPECT_EQ(pixel_at(image, 0, 0), 0u);
}

TEST_F(CaptureTest, WindowPaintedAfterTheFirstAttemptIsCapturedOnTheSecond)
{
    Window w = make_window(50, 40, true);
    pid_t painter = fork();
    if (painter == 0) {
        // Another client paints while the first 300 ms settle has passed.
        usleep(420000);
        Display *other = XOpenDisplay(nullptr);
        if (!other)
            _exit(1);
        GC gc = DefaultGC(other, DefaultScreen(other));
        XSetForeground(other, gc, 0x808000);
        XFillRectangle(other, w, gc, 0, 0, 50, 40);
        XSync(other, False);
        _exit(0);
    }
    std::string path = dir + "/late.png", error;
    auto start = std::chrono::steady_clock::now();
    bool ok = capture_window(display, w, 0, 0, path, error);
    double took = seconds_since(start);
    waitpid(painter, nullptr, 0);
    ASSERT_TRUE(ok) << error;
    EXPECT_GE(took, 0.59);
    EXPECT_LT(took, 0.88); // two settles, not three
    DecodedPng image;
    ASSERT_TRUE(decode_png(path, image, error)) << error;
    EXPECT_EQ(pixel_at(image, 25, 20), 0x808000u);
}

TEST_F(CaptureTest, AllBlackWindowFailsAfterThreeAttemptsWithoutAFile)
{
    Window w = make_window(50, 40, true);
    std::string path = dir + "/black.png", error;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(capture_window(display, w, 0, 0, path, error));
    EXPECT_GE(seconds_since(start), 0.9);
    EXPECT_EQ(error, "screenshot is solid black after retries");
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(CaptureTest, RefusedReadOfAnUnmappedWindowIsAnErrorNotAnExit)
{
    Window w = make_window(50, 40, false);
    std::string path = dir + "/unmapped.png", error;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(capture_window(display, w, 0, 0, path, error));
    EXPECT_LT(seconds_since(start), 0.55); // no retry after a refusal
    EXPECT_EQ(error, "XGetImage failed");
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    for (int request : seen_error_requests)
        EXPECT_NE(request, X_GetImage);
}

TEST_F(CaptureTest, SizePassedInIsUsedWhenAttributesCannotBeRead)
{
    // A pixmap is a drawable but not a window: the attribute query fails and
    // the image read of the size given succeeds.
    Pixmap pixmap = XCreatePixmap(display, DefaultRootWindow(display), 30, 20,
                                  DefaultDepth(display, DefaultScreen(display)));
    fill(pixmap, 0x123456, 0, 0, 30, 20);
    std::string path = dir + "/pixmap.png", error;
    ASSERT_TRUE(capture_window(display, pixmap, 30, 20, path, error)) << error;
    XFreePixmap(display, pixmap);
    DecodedPng image;
    ASSERT_TRUE(decode_png(path, image, error)) << error;
    EXPECT_EQ(image.width, 30u);
    EXPECT_EQ(image.height, 20u);
    EXPECT_EQ(pixel_at(image, 29, 19), 0x123456u);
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
    bool any_nonzero = false;
    image_to_rgb(image, 2, 1, rgb, any_nonzero);
    XDestroyImage(image);
    EXPECT_EQ(rgb, (std::vector<uint8_t>{0x33, 0x66, 0x99, 0, 0, 0xFF}));
    EXPECT_TRUE(any_nonzero);
}

} // namespace
