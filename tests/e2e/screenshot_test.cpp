// Launches with --screenshot, each on its own Xvfb and all at once (every
// run waits two seconds for its capture): the PNG the program writes of its
// own window shows the theme's background, the example ranking, and under a
// theme the anti-aliased, shadowed rounded panels. Then runs on one server
// whose windows overlap, or are covered by another: each picture is the one
// taken alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/x11/xvfb.h"

namespace {

struct ShotCase {
    const char *name;
    std::vector<std::string> args; // before --screenshot
    int width, height;             // of the PNG
    bool quiet;
};

struct ShotRun {
    ShotCase c;
    std::string path, out, err, error;
    int rc = -1;
    Picture picture;
    bool decoded = false;
};

void run_shot(ShotRun &run, const std::string &dir)
{
    XvfbServer server;
    if (!start_xvfb(server, run.error))
        return;
    run.path = dir + "/" + run.c.name + ".png";
    std::vector<std::string> args = run.c.args;
    args.push_back("--screenshot");
    args.push_back(run.path);
    Child app;
    if (spawn_window(app, args, {{"DISPLAY", server.display}, {"PANELKIT_THEME", "", true},
                                   {"PANELKIT_ROUNDED", "", true}})) {
        run.rc = wait_exit(app, 15000);
        run.out = app.out;
        run.err = app.err;
        run.decoded = read_png(run.path, run.picture);
    } else {
        run.error = "cannot start killrank";
    }
    stop_xvfb(server);
}

int luminance(Rgb8 c) { return (c.r * 299 + c.g * 587 + c.b * 114) / 1000; }
int channel_sum(Rgb8 c) { return c.r + c.g + c.b; }

std::string show(Rgb8 c)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

// Places that show only the window's background.
void expect_background(const Picture &p, Rgb8 bg)
{
    const int points[][2] = {{5, 5}, {p.width - 10, 300}, {5, 550}, {600, 130}};
    for (const auto &pt : points)
        EXPECT_EQ(show(p.at(pt[0], pt[1])), show(bg)) << pt[0] << "," << pt[1];
}

// The result view's panel, 20,152 to 740,512, drawn by the rasteriser: an
// outline along its straight edges, a rounded anti-aliased corner, a soft
// shadow below it.
void expect_rounded_panel(const Picture &p, Rgb8 bg, Rgb8 outline)
{
    Rgb8 edge = p.at(380, 152); // the outline, blended half a pixel either side
    EXPECT_LT(std::abs(luminance(edge) - luminance(outline)),
              std::abs(luminance(bg) - luminance(outline)) - 40)
        << show(edge);
    Rgb8 corner = p.at(20, 152);
    EXPECT_LT(std::abs(luminance(corner) - luminance(bg)), 12) << show(corner);
    int lo = std::min(luminance(bg), luminance(outline)) + 12;
    int hi = std::max(luminance(bg), luminance(outline)) - 12;
    bool blended = false;
    for (int y = 152; y < 166 && !blended; y++)
        for (int x = 20; x < 34 && !blended; x++)
            blended = luminance(p.at(x, y)) > lo && luminance(p.at(x, y)) < hi;
    EXPECT_TRUE(blended) << "no anti-aliased pixel on the corner";
    Rgb8 shadow = p.at(380, 515);
    EXPECT_LT(channel_sum(shadow), channel_sum(bg)) << show(shadow);
    EXPECT_EQ(show(p.at(380, 548)), show(bg)) << "shadow beyond the last-line strip";
}

TEST(Screenshot, LaunchCapturesTheThemedWindow)
{
    std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    const ShotCase cases[] = {
        {"plain", {}, 760, 560, false},
        {"dark", {"--theme", "github-dark"}, 760, 560, false},
        {"light", {"--theme=github-light", "--quiet"}, 760, 560, true},
        {"geometry", {"--geometry", "300x200"}, 300, 200, false},
        {"fullscreen", {"--geometry", "300x200", "--fullscreen"}, 1278, 1022, false},
    };
    std::vector<ShotRun> runs;
    for (const ShotCase &c : cases)
        runs.push_back(ShotRun{c, "", "", "", "", -1, Picture(), false});
    std::vector<std::thread> threads;
    for (ShotRun &r : runs)
        threads.emplace_back(run_shot, std::ref(r), dir);
    for (std::thread &t : threads)
        t.join();

    for (const ShotRun &r : runs) {
        SCOPED_TRACE(r.c.name);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(r.out, example_report);
        EXPECT_EQ(r.err, r.c.quiet ? "" : "screenshot written to " + r.path + "\n");
        ASSERT_TRUE(r.decoded);
        EXPECT_EQ(r.picture.width, r.c.width);
        EXPECT_EQ(r.picture.height, r.c.height);
    }

    const Picture &plain = runs[0].picture;
    expect_background(plain, hex_rgb(0xffffff));
    EXPECT_EQ(show(plain.at(380, 515)), "ffffff") << "no shadow without a theme";
    Display *display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    TextFont font = load_text_font(display);
    EXPECT_TRUE(flat_form_shows(display, font, plain,
                                {split_lines(example_report), "mock data (launch)",
                                 "example OOM ranking, postgres first to die"}));
    free_text_font(display, font);
    XCloseDisplay(display);

    expect_background(runs[1].picture, hex_rgb(0x0d1117));
    expect_rounded_panel(runs[1].picture, hex_rgb(0x0d1117), hex_rgb(0xe6edf3));
    expect_background(runs[2].picture, hex_rgb(0xffffff));
    expect_rounded_panel(runs[2].picture, hex_rgb(0xffffff), hex_rgb(0x1f2328));
    EXPECT_EQ(show(runs[4].picture.at(1270, 1010)), "ffffff");
    remove_tree(dir);
}

// Pixels that differ between two pictures of the same size.
int differing_pixels(const Picture &a, const Picture &b)
{
    if (a.width != b.width || a.height != b.height)
        return -1;
    int n = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3)
        n += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
    return n;
}

struct Shot {
    Child app;
    std::string path;
};

bool launch_shot(Shot &shot, const std::string &display, const std::string &path)
{
    shot.path = path;
    return spawn_window(shot.app, {"--theme", "github-light", "--screenshot", path, "--quiet"},
                          {{"DISPLAY", display}, {"PANELKIT_THEME", "", true},
                           {"PANELKIT_ROUNDED", "", true}});
}

// The picture of a finished run; empty when it failed.
Picture finished_picture(Shot &shot)
{
    Picture picture;
    int rc = wait_exit(shot.app, 15000);
    EXPECT_EQ(rc, 0) << shot.app.err;
    EXPECT_EQ(shot.app.err, "");
    EXPECT_TRUE(read_png(shot.path, picture)) << shot.path;
    return picture;
}

// A press and release of pointer button 1 at window coordinates, sent to the
// window itself, so that it arrives whatever covers the window.
void send_click(Display *display, Window window, int x, int y)
{
    for (int type : {ButtonPress, ButtonRelease}) {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.display = display;
        e.xbutton.window = window;
        e.xbutton.root = DefaultRootWindow(display);
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.button = Button1;
        e.xbutton.same_screen = True;
        XSendEvent(display, window, False, NoEventMask, &e);
    }
    XSync(display, False);
}

TEST(Screenshot, OverlappingAndCoveredWindowsEachMatchOneTakenAlone)
{
    std::string dir = make_temp_dir();
    XvfbServer server;
    std::string error;
    ASSERT_TRUE(start_xvfb(server, error)) << error;
    Display *display = XOpenDisplay(server.display.c_str());
    ASSERT_TRUE(display);

    Shot alone;
    ASSERT_TRUE(launch_shot(alone, server.display, dir + "/alone.png"));
    Picture want = finished_picture(alone);
    ASSERT_EQ(want.width, 760);

    // Four at once, their windows all at 20,20: each covers the others in turn.
    std::vector<Shot> shots(4);
    for (size_t i = 0; i < shots.size(); i++)
        ASSERT_TRUE(launch_shot(shots[i], server.display, dir + "/" + std::to_string(i) + ".png"));
    for (Shot &shot : shots) {
        SCOPED_TRACE(shot.path);
        EXPECT_EQ(differing_pixels(finished_picture(shot), want), 0);
    }

    // A click on "Show example data" while a window of another client
    // covers most of the form: the press and the action redraw every panel
    // under the cover. The picture is the one of the same click in the open
    // (on a server of its own, at the same time).
    XvfbServer open_server;
    ASSERT_TRUE(start_xvfb(open_server, error)) << error;
    Display *open_display = XOpenDisplay(open_server.display.c_str());
    ASSERT_TRUE(open_display);
    Shot in_open, covered;
    ASSERT_TRUE(launch_shot(in_open, open_server.display, dir + "/open.png"));
    ASSERT_TRUE(launch_shot(covered, server.display, dir + "/covered.png"));
    Window open_window = find_window(open_display, "killrank - util_quadra", 10000);
    Window covered_window = find_window(display, "killrank - util_quadra", 10000);
    ASSERT_NE(open_window, 0u);
    ASSERT_NE(covered_window, 0u);
    XSetWindowAttributes attrs;
    attrs.background_pixel = 0xFF00FF;
    attrs.override_redirect = True;
    Window cover = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 700, 500, 0,
                                 CopyFromParent, InputOutput, CopyFromParent,
                                 CWBackPixel | CWOverrideRedirect, &attrs);
    XMapRaised(display, cover);
    XSync(display, False);
    send_click(open_display, open_window, example_button_x, button_row_y);
    send_click(display, covered_window, example_button_x, button_row_y);
    Picture clicked = finished_picture(in_open);
    EXPECT_EQ(differing_pixels(finished_picture(covered), clicked), 0);
    EXPECT_EQ(count_lines(covered.app.out), 12); // the launch and the clicked example
    EXPECT_GT(differing_pixels(clicked, want), 0); // the status line changed

    XDestroyWindow(display, cover);
    XCloseDisplay(open_display);
    stop_xvfb(open_server);
    XCloseDisplay(display);
    stop_xvfb(server);
    remove_tree(dir);
}

} // namespace
