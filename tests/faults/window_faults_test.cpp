// Faults around the window, with the real killrank binary on real X servers:
// log and screenshot places that cannot be written, the X server going away
// while the window is open, a window manager that maps the window late (or
// never), and the window dragged partly off the screen before the
// screenshot, and a metrics log on a file system that fills up. Each run must
// end with its message and status, without a crash or a hang, with a whole
// screenshot, and with a metrics log made of whole rows.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <thread>

#include "tests/e2e/e2e_util.h"
#include "tests/faults/fault_util.h"
#include "tests/x11/xvfb.h"

namespace {

struct TempDir {
    std::string path = make_temp_dir();
    ~TempDir() { remove_tree(path); }
};

const char example_last_line[] = "example OOM ranking, postgres first to die";

bool shows_window(Child &c)
{
    return c.out.find(example_last_line) != std::string::npos;
}

void expect_whole_log(const std::string &path, int min_samples)
{
    MetricsLogShape shape;
    std::string why;
    ASSERT_TRUE(parse_metrics_log(read_file(path), shape, why)) << why << "\n" << read_file(path);
    EXPECT_GE(shape.samples, min_samples);
    EXPECT_TRUE(shape.ends_with_shutdown);
}

// A window manager that holds every map request for `delay_ms` (forever
// when negative) before it maps the window, on its own connection.
struct LateWindowManager {
    Display *display = nullptr;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<int> maps{0};

    bool start(const std::string &name, int delay_ms)
    {
        display = XOpenDisplay(name.c_str());
        if (!display)
            return false;
        XSelectInput(display, DefaultRootWindow(display),
                     SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(display, False);
        thread = std::thread([this, delay_ms] { run(delay_ms); });
        return true;
    }

    void run(int delay_ms)
    {
        using Clock = std::chrono::steady_clock;
        std::vector<std::pair<Window, Clock::time_point>> held;
        while (!stop) {
            while (XPending(display)) {
                XEvent e;
                XNextEvent(display, &e);
                if (e.type == MapRequest)
                    held.push_back({e.xmaprequest.window, Clock::now()});
                if (e.type == ConfigureRequest) {
                    XWindowChanges ch{};
                    ch.x = e.xconfigurerequest.x;
                    ch.y = e.xconfigurerequest.y;
                    ch.width = e.xconfigurerequest.width;
                    ch.height = e.xconfigurerequest.height;
                    XConfigureWindow(display, e.xconfigurerequest.window,
                                     e.xconfigurerequest.value_mask & 0xf, &ch);
                }
            }
            for (auto it = held.begin(); delay_ms >= 0 && it != held.end();) {
                if (Clock::now() - it->second >= std::chrono::milliseconds(delay_ms)) {
                    XMapWindow(display, it->first);
                    XFlush(display);
                    maps++;
                    it = held.erase(it);
                } else {
                    ++it;
                }
            }
            pollfd p = {ConnectionNumber(display), POLLIN, 0};
            poll(&p, 1, 10);
        }
    }

    ~LateWindowManager()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (display)
            XCloseDisplay(display);
    }
};

} // namespace

// Places the window mode cannot write: the metrics log is refused before the
// window is mapped (status 2), the screenshot fails after its delay (status 1).
TEST(WindowFaults, UnwritableLogAndScreenshotPlaces)
{
    TempDir dir;
    std::string under = path_under_regular_file(dir.path, "m.csv");
    std::string subdir = dir.path + "/a-directory";
    mkdir(subdir.c_str(), 0755);
    std::string shot_under = dir.path + "/plain/sub/shot.png";
    std::string log = dir.path + "/m.csv";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
        bool log_written;
    } cases[] = {
        {{"--logging", under}, 2,
         "error: cannot open logging file " + under + ": " + strerror(ENOTDIR) + "\n", false},
        {{"--logging", subdir}, 2,
         "error: cannot open logging file " + subdir + ": " + strerror(EISDIR) + "\n", false},
        {{"--logging", "/dev/full"}, 2,
         std::string("error: cannot write logging file /dev/full: ") + strerror(ENOSPC) + "\n",
         false},
        {{"--screenshot", shot_under}, 1, "error: cannot write screenshot " + shot_under + "\n",
         false},
        {{"--screenshot", "/dev/full", "--logging", log, "--interval", "0.5"}, 1,
         "error: cannot write screenshot /dev/full\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1]);
        remove(log.c_str());
        Child child;
        ASSERT_TRUE(spawn_window(child, c.args));
        EXPECT_EQ(wait_exit(child, 15000), c.status);
        EXPECT_EQ(child.err, c.message);
        // A refused log ends the run before the window shows its first report.
        EXPECT_EQ(shows_window(child), c.status == 1);
        if (c.log_written)
            expect_whole_log(log, 3);
    }
    EXPECT_FALSE(file_exists(shot_under));
    EXPECT_EQ(read_file(dir.path + "/plain"), "not a directory\n");
}

// The X server dies under an open window: the program ends with Xlib's
// fatal-IO status 1 and its message, promptly, and the log keeps its rows and
// gets its shutdown row from the normal exit path.
TEST(WindowFaults, ServerGoingAwayEndsTheRun)
{
    TempDir dir;
    for (bool logging : {false, true}) {
        SCOPED_TRACE(logging ? "with a metrics log" : "without a log");
        XvfbServer server;
        std::string error;
        ASSERT_TRUE(start_xvfb(server, error)) << error;
        std::string log = dir.path + "/gone.csv";
        std::vector<std::string> args;
        if (logging)
            args = {"--logging", log, "--interval", "0.05"};
        Child child;
        ASSERT_TRUE(spawn_window(child, args, {{"DISPLAY", server.display}}));
        ASSERT_TRUE(wait_until(child, [&] { return shows_window(child); }, 10000)) << child.err;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop_xvfb(server);
        EXPECT_EQ(wait_exit(child, 10000), 1);
        EXPECT_NE(child.err.find("X connection to " + server.display + " broken"),
                  std::string::npos)
            << child.err;
        if (logging)
            expect_whole_log(log, 2);
    }
}

// The first frames are drawn while the window is not viewable: the
// program carries on, and the screenshot is the whole window whether the
// window manager maps it late or never, the same picture both times.
TEST(WindowFaults, WindowManagerMappingLate)
{
    TempDir dir;
    const int delays_ms[] = {900, -1};
    std::vector<Picture> pictures;
    for (int delay_ms : delays_ms) {
        SCOPED_TRACE(delay_ms);
        XvfbServer server;
        std::string error;
        ASSERT_TRUE(start_xvfb(server, error)) << error;
        {
            LateWindowManager wm;
            ASSERT_TRUE(wm.start(server.display, delay_ms));
            std::string shot = dir.path + "/late" + std::to_string(delay_ms) + ".png";
            Child child;
            ASSERT_TRUE(spawn_window(child, {"--theme", "nord", "--screenshot", shot},
                                       {{"DISPLAY", server.display}}));
            EXPECT_EQ(wait_exit(child, 15000), 0) << child.err;
            EXPECT_EQ(child.err, "screenshot written to " + shot + "\n");
            Picture picture;
            ASSERT_TRUE(read_png(shot, picture));
            EXPECT_EQ(picture.width, 760);
            EXPECT_EQ(picture.height, 560);
            EXPECT_EQ(wm.maps, delay_ms < 0 ? 0 : 1);
            pictures.push_back(picture);
        }
        stop_xvfb(server);
    }
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_TRUE(pictures[0].rgb == pictures[1].rgb);
}

// Dragged partly off the screen before the capture, with a redraw of the
// rounded panels while it is there: the screenshot is whole, pixel for pixel
// the one of a run that does the same in the open, and the log still ends
// with its shutdown row.
TEST(WindowFaults, WindowPartlyOffScreenDuringScreenshot)
{
    TempDir dir;
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    std::vector<Picture> pictures;
    for (int x : {-300, 20}) {
        SCOPED_TRACE(x);
        std::string shot = dir.path + "/off" + std::to_string(x) + ".png";
        std::string log = dir.path + "/off" + std::to_string(x) + ".csv";
        Child child;
        ASSERT_TRUE(spawn_window(child, {"--theme", "dracula", "--screenshot", shot,
                                           "--logging", log, "--interval", "0.1"}));
        Window w = find_window(display, "killrank - util_quadra", 10000);
        ASSERT_NE(w, 0u);
        XMoveWindow(display, w, x, 40);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        click(display, w, example_button_x, button_row_y); // on screen: 21 - 300 + 435
        EXPECT_EQ(wait_exit(child, 15000), 0) << child.err;
        EXPECT_EQ(child.err, "screenshot written to " + shot + "\n");
        EXPECT_EQ(count_lines(child.out), 12) << child.out; // the launch and the clicked example
        Picture picture;
        ASSERT_TRUE(read_png(shot, picture));
        EXPECT_EQ(picture.width, 760);
        EXPECT_EQ(picture.height, 560);
        pictures.push_back(picture);
        expect_whole_log(log, 5);
    }
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_TRUE(pictures[0].rgb == pictures[1].rgb);
    XCloseDisplay(display);
}

// The metrics log's file system is full from the first sample on: the
// window says so once and goes on; at its end, by a close request, a stop
// signal or the screenshot, it says so again and fails with status 2. No
// fragment of a row is left in the file.
TEST(WindowFaults, FullFileSystemUnderAnOpenLogFailsTheEnd)
{
    TempDir shots;
    const std::string shot = shots.path + "/shot.png";
    const char *const ends[] = {"close request", "SIGTERM", "SIGINT", "screenshot"};
    for (const std::string end : ends) {
        SCOPED_TRACE(end);
        SmallFs fs;
        if (!fs.mounted)
            GTEST_SKIP() << fs.error;
        const std::string log = fs.dir + "/m.csv";
        ASSERT_TRUE(fill_up_leaving(log, "timestamp,app,event,mem_available_kb,mem_free_kb,"
                                         "swap_free_kb", 0));
        const std::string before = read_file(log);
        const std::string told = "error: cannot write logging file " + log + ": " +
                                 strerror(ENOSPC) + "\n";
        std::vector<std::string> args = {"--logging", log, "--interval", "0.02"};
        if (end == "screenshot")
            args.insert(args.end(), {"--screenshot", shot});
        Child child;
        ChildGuard guard{child};
        ASSERT_TRUE(spawn_window(child, args));
        ASSERT_TRUE(wait_until(child, [&] { return shows_window(child) && !child.err.empty(); },
                               10000));
        pump(child, 300); // some fifteen more failing samples: not told again
        EXPECT_EQ(child.err, told);
        if (end == "close request") {
            Display *display = XOpenDisplay(nullptr);
            ASSERT_NE(display, nullptr);
            Window w = find_window(display, "killrank - util_quadra", 10000);
            ASSERT_NE(w, 0u);
            send_protocol_message(display, w, XInternAtom(display, "WM_DELETE_WINDOW", False));
            XCloseDisplay(display);
        } else if (end != "screenshot") {
            kill(child.pid, end == "SIGTERM" ? SIGTERM : SIGINT);
        }
        EXPECT_EQ(wait_exit(child, 10000), 2);
        EXPECT_EQ(child.err, end == "screenshot"
                                 ? told + "screenshot written to " + shot + "\n" + told
                                 : told + told);
        EXPECT_EQ(read_file(log), before);
    }
    EXPECT_TRUE(file_exists(shot));
}
