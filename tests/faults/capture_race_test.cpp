// The capture while the main thread waits in XNextEvent, as in window mode:
// the worker thread reads the frame under XLockDisplay while the window is
// off the screen or not mapped. Reading a window there would be refused,
// and on a shared connection the refusal could reach the other thread as a
// fatal IO error; the frame's pixmap is read whole every time. Timing
// decides what a shared connection does, so each case runs a dozen times,
// each in a child process (a fatal IO error ends the process).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "capture/capture.h"
#include "render/frame.h"
#include "tests/capture/png_decode.h"
#include "tests/x11/xvfb.h"

namespace {

enum ChildResult { captured = 10, failed = 11, other_error = 12, fatal_io = 13 };

constexpr unsigned long frame_colour = 0x4488CC;

int fatal_io_handler(Display *) { _exit(fatal_io); }

[[noreturn]] void capture_in_child(bool off_screen, const std::string &path)
{
    XInitThreads();
    XSetIOErrorHandler(fatal_io_handler);
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        _exit(other_error);
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 20, 20, 400, 300, 1, 0, 0xffffff);
    XSelectInput(d, w, ExposureMask | StructureNotifyMask | PointerMotionMask);
    if (off_screen) {
        XMapWindow(d, w);
        XMoveWindow(d, w, -150, 40);
    }
    static Frame frame;
    init_frame(frame, d, w, 400, 300, DefaultDepth(d, DefaultScreen(d)), frame_colour);
    begin_frame(frame);
    end_frame(frame);
    XSync(d, False);
    std::thread worker([d, &path] {
        usleep(100000); // the main thread is inside XNextEvent by now
        std::string error;
        XLockDisplay(d);
        FrameShare shown = frame.shared;
        bool ok = capture_drawable(d, shown.pixmap, shown.width, shown.height, path, error);
        XUnlockDisplay(d);
        _exit(ok ? captured : failed);
    });
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
    }
}

} // namespace

TEST(CaptureRace, FrameIsReadWholeWhileTheEventLoopWaits)
{
    std::string dir = make_temp_dir();
    for (bool off_screen : {true, false}) {
        SCOPED_TRACE(off_screen ? "partly off the screen" : "never mapped");
        for (int i = 0; i < 12; i++) {
            std::string path = dir + "/x" + std::to_string(i) + ".png";
            pid_t pid = fork();
            if (pid == 0)
                capture_in_child(off_screen, path);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_EQ(WEXITSTATUS(status), captured) << "run " << i << " (13: fatal IO error)";
            DecodedPng image;
            std::string error;
            ASSERT_TRUE(decode_png(path, image, error)) << error;
            ASSERT_EQ(image.width, 400u);
            ASSERT_EQ(image.height, 300u);
            int wrong = 0;
            for (size_t p = 0; p < image.rgb.size(); p += 3)
                wrong += (image.rgb[p] << 16 | image.rgb[p + 1] << 8 | image.rgb[p + 2]) !=
                         frame_colour;
            ASSERT_EQ(wrong, 0) << "run " << i;
        }
    }
    remove_tree(dir);
}
