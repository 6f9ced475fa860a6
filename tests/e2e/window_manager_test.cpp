// The real binary under a real window manager (openbox on the test's Xvfb):
// the manager frames the window, input still reaches the widgets, and the
// program ends with status 0 and a complete metrics log both on the
// manager's close request and on SIGTERM.
#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <X11/Xutil.h>
#include <csignal>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/x11/xvfb.h"

namespace {

const char title[] = "killrank - util_quadra";

class WindowManagerTest : public testing::Test {
protected:
    static void SetUpTestSuite() { wm_started = start_window_manager(test_xvfb().display, wm); }
    static void TearDownTestSuite() { stop_window_manager(wm); }

    void SetUp() override
    {
        ASSERT_TRUE(wm_started) << "openbox did not start";
        display = XOpenDisplay(nullptr);
        ASSERT_TRUE(display);
        dir = make_temp_dir();
        log = dir + "/logs/m.csv"; // the log's directory is made for it
    }
    void TearDown() override
    {
        kill_child(app);
        XCloseDisplay(display);
        remove_tree(dir);
    }

    void launch(const std::vector<std::string> &args)
    {
        ASSERT_TRUE(spawn_window(app, args));
        window = find_window(display, title, 10000);
        ASSERT_TRUE(window) << app.err;
        // Managed: reparented into the manager's frame.
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        for (int i = 0; i < 250; i++) {
            ASSERT_TRUE(XQueryTree(display, window, &root, &parent, &children, &count));
            if (children)
                XFree(children);
            if (parent != root)
                break;
            pump(app, 20);
        }
        EXPECT_NE(parent, root);
        ASSERT_TRUE(wait_until(app, [&] { return app.out == example_report; }, 5000));
    }

    // The window manager's close button, as pagers and task bars ask for it.
    void ask_manager_to_close()
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        e.xclient.data.l[1] = 2; // from a pager
        XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(display, False);
    }

    static pid_t wm;
    static bool wm_started;
    Display *display = nullptr;
    std::string dir, log;
    Child app;
    Window window = 0;
};

pid_t WindowManagerTest::wm = -1;
bool WindowManagerTest::wm_started = false;

TEST_F(WindowManagerTest, CloseRequestEndsWithStatusZeroAndTheShutdownRow)
{
    // Above the form's minimum size, so the manager keeps the size asked for.
    launch({"--logging", log, "--geometry", "660x320"});
    int x, y, w, h;
    ASSERT_TRUE(window_frame(display, window, x, y, w, h));
    EXPECT_EQ(w, 660);
    EXPECT_EQ(h, 320);

    size_t mark = app.out.size();
    click(display, window, scan_button_x, button_row_y);
    EXPECT_TRUE(wait_until(app, [&] { return count_lines(app.out.substr(mark)) >= 11; }, 5000));
    EXPECT_EQ(app.out.compare(mark, 14, "PID    COMMAND"), 0) << app.out;

    ask_manager_to_close();
    EXPECT_EQ(wait_exit(app, 5000), 0) << app.err;
    EXPECT_EQ(app.err, "");
    EXPECT_EQ(metrics_log_problem(log), "");
}

// Ctrl+Q and Ctrl+W close the window as its close button does.
TEST_F(WindowManagerTest, ControlQAndControlWCloseLikeTheCloseButton)
{
    for (KeySym key : {XK_q, XK_w}) {
        SCOPED_TRACE(XKeysymToString(key));
        app = Child();
        launch({"--logging", log});
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        KeyCode control = XKeysymToKeycode(display, XK_Control_L);
        XTestFakeKeyEvent(display, control, True, 0);
        press_keys(display, {key});
        XTestFakeKeyEvent(display, control, False, 0);
        XSync(display, False);
        EXPECT_EQ(wait_exit(app, 5000), 0) << app.err;
        EXPECT_EQ(app.err, "");
        EXPECT_EQ(metrics_log_problem(log), "");
        remove(log.c_str());
    }
}

// Kilobytes of a process's resident memory (VmRSS), -1 when unreadable.
long resident_kb(pid_t pid)
{
    for (const std::string &l : file_lines("/proc/" + std::to_string(pid) + "/status"))
        if (l.compare(0, 6, "VmRSS:") == 0)
            return std::stol(l.substr(6));
    return -1;
}

// Clock ticks of CPU a process has used, -1 when unreadable.
long cpu_ticks(pid_t pid)
{
    std::vector<std::string> lines = file_lines("/proc/" + std::to_string(pid) + "/stat");
    if (lines.empty())
        return -1;
    const std::string &stat = lines[0];
    size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::vector<std::string> fields;
    size_t at = end + 2;
    while (at < stat.size()) {
        size_t space = stat.find(' ', at);
        fields.push_back(stat.substr(at, space - at));
        if (space == std::string::npos)
            break;
        at = space + 1;
    }
    return fields.size() > 12 ? std::stol(fields[11]) + std::stol(fields[12]) : -1;
}

// Waits until the child has used no CPU for a while: it has drawn all it
// was asked to.
void wait_idle(Child &child)
{
    long last = -2;
    for (int i = 0; i < 100; i++) {
        long now = cpu_ticks(child.pid);
        if (now == last)
            return;
        last = now;
        pump(child, 300);
    }
}

// A themed window resized 300 times (its rounded panels cached per size)
// keeps no more memory than twice what a window freshly opened at the final
// size holds.
TEST_F(WindowManagerTest, ResizingManyTimesKeepsMemoryNearAFreshWindows)
{
#if defined(__SANITIZE_ADDRESS__)
    // The binary under test is built the same way: AddressSanitizer's
    // allocator holds freed memory in its quarantine, whatever the program
    // gives back.
    GTEST_SKIP() << "resident memory is measured with the system allocator, not ASan's";
#endif
    const int final_w = 900, final_h = 650;
    launch({"--theme", "github-dark"});
    for (int i = 0; i < 300; i++) {
        XResizeWindow(display, window, 500 + (i * 37) % 420, 360 + (i * 53) % 300);
        XSync(display, False);
        pump(app, 4);
    }
    XResizeWindow(display, window, final_w, final_h);
    XSync(display, False);
    int x, y, w = 0, h = 0;
    ASSERT_TRUE(wait_until(app, [&] {
        return window_frame(display, window, x, y, w, h) && w == final_w && h == final_h;
    }, 10000)) << w << "x" << h;
    wait_idle(app);
    long resized = resident_kb(app.pid);

    Child fresh;
    ChildGuard guard{fresh};
    ASSERT_TRUE(spawn_window(fresh, {"--theme", "github-dark", "--geometry",
                                       std::to_string(final_w) + "x" + std::to_string(final_h)}));
    ASSERT_TRUE(wait_until(fresh, [&] { return fresh.out == example_report; }, 5000));
    pump(fresh, 500);
    wait_idle(fresh);
    long fresh_kb = resident_kb(fresh.pid);
    ASSERT_GT(fresh_kb, 0);
    ASSERT_GT(resized, 0);
    EXPECT_LE(resized, 2 * fresh_kb) << "resized " << resized << " kB, fresh " << fresh_kb
                                     << " kB";
}

TEST_F(WindowManagerTest, SigtermEndsWithStatusZeroAndTheShutdownRow)
{
    launch({"--logging", log, "--theme", "github-dark"});
    ASSERT_TRUE(app.pid > 0);
    kill(app.pid, SIGTERM);
    EXPECT_EQ(wait_exit(app, 3000), 0) << app.err;
    EXPECT_EQ(app.err, ""); // no X error while the manager maps the themed window
    EXPECT_EQ(metrics_log_problem(log), "");
}

} // namespace
