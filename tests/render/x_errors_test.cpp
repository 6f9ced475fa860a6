// The program's X error handler: refused image reads become a per-thread
// flag, every other error goes on to the handler installed before it.
// Its own binary, so that the handler found at installation is the counting
// one below.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <atomic>
#include <thread>

#include "base/x_errors.h"
#include "tests/render/x_fixture.h"

namespace {

// Window mode shares one connection between threads.
const bool threads_ready = XInitThreads() != 0;

std::atomic<int> forwarded{0};
std::atomic<int> last_request{0};

int counting_handler(Display *, XErrorEvent *event)
{
    forwarded++;
    last_request = event->request_code;
    return 0;
}

// Installs the trap over the counting handler, once for the binary.
Display *trapped_display()
{
    static Display *display = [] {
        Display *d = test_display();
        XSetErrorHandler(counting_handler);
        install_x_error_trap();
        install_x_error_trap(); // a second call must not chain the trap to itself
        return d;
    }();
    return display;
}

} // namespace

TEST(XErrorTrap, RefusedReadsGiveNoImageAndReachNoHandler)
{
    ASSERT_TRUE(threads_ready);
    Display *d = trapped_display();
    Window viewable = make_window(d, 100, 60, 0x123456);
    Window unmapped = make_window(d, 100, 60, 0x123456, 200, 0, false);
    Window off_screen = make_window(d, 100, 60, 0x123456, -50, 100);
    forwarded = 0;
    struct Case {
        const char *what;
        Window window;
        int x, width;
        bool readable;
    } cases[] = {
        {"viewable", viewable, 0, 100, true},
        {"unmapped", unmapped, 0, 100, false},
        {"partly off screen", off_screen, 0, 100, false},
        {"on-screen part of it", off_screen, 50, 50, true},
    };
    for (const Case &c : cases) {
        XImage *image = guarded_get_image(d, c.window, c.x, 0, c.width, 60);
        EXPECT_EQ(image != nullptr, c.readable) << c.what;
        if (image) {
            EXPECT_EQ(XGetPixel(image, 0, 0) & 0xFFFFFF, 0x123456u) << c.what;
            XDestroyImage(image);
        }
    }
    EXPECT_EQ(forwarded, 0);
    for (Window w : {viewable, unmapped, off_screen})
        XDestroyWindow(d, w);
    XSync(d, False);
}

TEST(XErrorTrap, OtherErrorsGoOnToThePreviousHandler)
{
    Display *d = trapped_display();
    Window viewable = make_window(d, 40, 40, 0x000000);
    Window unmapped = make_window(d, 40, 40, 0x000000, 200, 0, false);
    const Window bogus = viewable + 1000;

    forwarded = 0;
    XMapWindow(d, bogus);
    XSync(d, False);
    EXPECT_EQ(forwarded, 1);
    EXPECT_EQ(last_request, X_MapWindow);

    // An error of another request that arrives during a guarded read is
    // passed on and is not taken for a refusal.
    forwarded = 0;
    XMapWindow(d, bogus);
    XImage *image = guarded_get_image(d, viewable, 0, 0, 10, 10);
    EXPECT_NE(image, nullptr);
    if (image)
        XDestroyImage(image);
    EXPECT_EQ(forwarded, 1);
    EXPECT_EQ(last_request, X_MapWindow);

    // An image read outside a guard is not the trap's business.
    forwarded = 0;
    EXPECT_EQ(XGetImage(d, unmapped, 0, 0, 10, 10, AllPlanes, ZPixmap), nullptr);
    EXPECT_EQ(forwarded, 1);
    EXPECT_EQ(last_request, X_GetImage);

    // The begin/end pair reports the refusal of any read it brackets.
    begin_guarded_read();
    XGetImage(d, unmapped, 0, 0, 10, 10, AllPlanes, ZPixmap);
    EXPECT_TRUE(end_guarded_read(d));
    begin_guarded_read();
    XImage *ok = XGetImage(d, viewable, 0, 0, 10, 10, AllPlanes, ZPixmap);
    EXPECT_FALSE(end_guarded_read(d));
    if (ok)
        XDestroyImage(ok);
    XDestroyWindow(d, viewable);
    XDestroyWindow(d, unmapped);
    XSync(d, False);
}

// The drawing thread and the capture thread read images on one connection
// at the same time; each sees only its own refusals.
TEST(XErrorTrap, TwoThreadsEachSeeOnlyTheirOwnRefusals)
{
    Display *d = trapped_display();
    Window viewable = make_window(d, 64, 64, 0x00FF00);
    Window unmapped = make_window(d, 64, 64, 0x00FF00, 200, 0, false);
    forwarded = 0;
    const int rounds = 300;
    std::atomic<int> refused_reads{0}, good_reads{0};
    auto reader = [&](Window w, std::atomic<int> &count, bool expect_image) {
        for (int i = 0; i < rounds; ++i) {
            XImage *image = guarded_get_image(d, w, 0, 0, 64, 64);
            if ((image != nullptr) == expect_image)
                count++;
            if (image)
                XDestroyImage(image);
        }
    };
    std::thread refusing(reader, unmapped, std::ref(refused_reads), false);
    std::thread reading(reader, viewable, std::ref(good_reads), true);
    refusing.join();
    reading.join();
    EXPECT_EQ(refused_reads, rounds);
    EXPECT_EQ(good_reads, rounds);
    EXPECT_EQ(forwarded, 0);
    XDestroyWindow(d, viewable);
    XDestroyWindow(d, unmapped);
    XSync(d, False);
}
