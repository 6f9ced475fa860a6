// A refused capture while the main thread waits in XNextEvent, as in window
// mode: the worker thread reads the window under XLockDisplay while it is
// off the screen or not mapped. The refusal must come back as the capture's
// "XGetImage failed", never as the fatal IO error Xlib raises when the
// error for the read reaches the other thread instead. The race is a matter
// of chance, so each case runs a dozen times, each in a child process (a
// fatal IO error ends the process).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "capture/capture.h"
#include "tests/x11/xvfb.h"

namespace {

enum ChildResult { captured = 10, refused = 11, other_error = 12, fatal_io = 13 };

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
    XSync(d, False);
    std::thread worker([d, w, &path] {
        usleep(100000); // the main thread is inside XNextEvent by now
        std::string error;
        XLockDisplay(d);
        bool ok = capture_window(d, w, 0, 0, path, error);
        XUnlockDisplay(d);
        _exit(ok ? captured : error == "XGetImage failed" ? refused : other_error);
    });
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
    }
}

} // namespace

TEST(CaptureRace, RefusalWhileTheEventLoopWaitsIsAnError)
{
    std::string dir = make_temp_dir();
    for (bool off_screen : {true, false}) {
        SCOPED_TRACE(off_screen ? "partly off the screen" : "never mapped");
        for (int i = 0; i < 12; i++) {
            pid_t pid = fork();
            if (pid == 0)
                capture_in_child(off_screen, dir + "/x.png");
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_EQ(WEXITSTATUS(status), refused) << "run " << i << " (13: fatal IO error)";
        }
    }
    remove_tree(dir);
}
