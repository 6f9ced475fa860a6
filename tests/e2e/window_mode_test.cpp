// How the real binary enters and leaves window mode on a bare Xvfb: which
// DISPLAY opens the window, where the window goes, and that a reader closing
// standard output early does not end it.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/x11/xvfb.h"

namespace {

// Runs the killrank program as a child process and judges it from outside, by its exit code, its
// captured output and the window that a separate X connection finds by title. The first test only
// waits for the program to exit under a given DISPLAY. The fixture's tests share one connection
// and one child: they spawn it, find its window, check it, then ask it to close and expect exit
// code 0.
const char title[] = "killrank - util_quadra";

TEST(WindowMode, DisplayDecidesBetweenWindowAndConsole)
{
    struct Case {
        const char *what;
        EnvChange display;
        int rc;
        bool console_table; // else "cannot open display"
    };
    // The first row's true sets a missing DISPLAY apart from an empty one. Only the missing one
    // gives the table and exit code 0; a DISPLAY that cannot be opened is an error, with no
    // fallback to the console.
    const Case cases[] = {
        {"no DISPLAY: the console table", {"DISPLAY", "", true}, 0, true},
        {"empty DISPLAY", {"DISPLAY", ""}, 1, false},
        {"no server there", {"DISPLAY", ":1999"}, 1, false},
        {"malformed", {"DISPLAY", "nonsense"}, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Child app;
        ASSERT_TRUE(spawn_killrank(app, {}, {c.display}));
        EXPECT_EQ(wait_exit(app, 10000), c.rc);
        if (c.console_table) {
            // Searching backwards from position 0 can match only at the start, so this pins the
            // header and leaves the rows free.
            EXPECT_EQ(app.out.rfind("PID    COMMAND", 0), 0u) << app.out;
            EXPECT_EQ(app.err, "");
        } else {
            EXPECT_EQ(app.out, "");
            EXPECT_EQ(app.err, "killrank: cannot open display\n");
        }
    }
}

class BareWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        display = XOpenDisplay(nullptr);
        ASSERT_TRUE(display);
        dir = make_temp_dir();
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test before close_window(), so the program may still be running
        // here.
        kill_child(app);
        XCloseDisplay(display);
        remove_tree(dir);
    }
    // Sends the message a window manager would, so the program ends itself and its exit code can
    // be checked. `window` must already have been found.
    void close_window()
    {
        send_protocol_message(display, window, XInternAtom(display, "WM_DELETE_WINDOW", False));
    }
    Display *display = nullptr;
    std::string dir;
    Child app;
    Window window = 0;
};

TEST_F(BareWindowTest, GeometryAndFullScreenPlaceTheWindow)
{
    struct Case {
        std::vector<std::string> args;
        int x, y, width, height;
    };
    const int sw = DisplayWidth(display, DefaultScreen(display));
    const int sh = DisplayHeight(display, DefaultScreen(display));
    // Full screen leaves room for a 1-pixel border on each side: on a 1280-pixel screen, 1278 + 2.
    // It overrides --geometry when both are given.
    const Case cases[] = {
        {{}, 20, 20, 760, 560},
        {{"--geometry", "300x200"}, 20, 20, 300, 200},
        {{"--geometry=640x480", "--theme", "nord"}, 20, 20, 640, 480},
        {{"--fullscreen"}, 0, 0, sw - 2, sh - 2},
        {{"--geometry", "300x200", "--fullscreen"}, 0, 0, sw - 2, sh - 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ASSERT_TRUE(spawn_killrank(app, c.args));
        window = find_window(display, title, 10000);
        ASSERT_TRUE(window) << app.err;
        int x, y, w, h;
        ASSERT_TRUE(window_frame(display, window, x, y, w, h));
        // The frame origin is inside the 1-pixel border.
        EXPECT_EQ(x - 1, c.x);
        EXPECT_EQ(y - 1, c.y);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        XClassHint hint{};
        ASSERT_TRUE(XGetClassHint(display, window, &hint));
        EXPECT_STREQ(hint.res_name, "killrank");
        EXPECT_STREQ(hint.res_class, "Killrank");
        XFree(hint.res_name);
        XFree(hint.res_class);
        close_window();
        // The next case looks for the same title, so this window's program has to be gone first.
        EXPECT_EQ(wait_exit(app, 5000), 0) << app.err;
    }
}

TEST_F(BareWindowTest, AReaderThatStopsEarlyDoesNotEndTheWindow)
{
    // As in `killrank --logging m.csv | head -3`.
    std::string log = dir + "/m.csv";
    ASSERT_TRUE(spawn_killrank(app, {"--logging", log}));
    ASSERT_TRUE(wait_until(app, [&] { return count_lines(app.out) >= 3; }, 10000));
    close_stdout(app);
    window = find_window(display, title, 10000);
    ASSERT_TRUE(window);
    // Clicks the example button repeatedly after the reader has gone, pausing so that the program
    // can act on each click before alive() is asked.
    for (int i = 0; i < 3; i++) {
        click(display, window, example_button_x, button_row_y);
        pump(app, 150);
    }
    EXPECT_TRUE(alive(app));
    close_window();
    EXPECT_EQ(wait_exit(app, 5000), 0);
    EXPECT_EQ(app.err, "");
    EXPECT_EQ(metrics_log_problem(log), "");
}

} // namespace
