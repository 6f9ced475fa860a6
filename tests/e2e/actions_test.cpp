// The real binary in its window on a bare Xvfb, driven like a user: clicks
// and typing through XTest, output read from its terminal, the window's
// pixels compared with the text each action must show.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"

namespace {

const char title[] = "killrank - util_quadra";
const char bad_top[] = "killrank: GUI top must be between 0 and 100 (empty = 10)";

class ActionsTest : public testing::Test {
protected:
    void SetUp() override
    {
        display = XOpenDisplay(nullptr);
        ASSERT_TRUE(display);
        font = load_text_font(display);
        ASSERT_TRUE(font.font);
    }
    void TearDown() override
    {
        kill_child(app);
        free_text_font(display, font);
        XCloseDisplay(display);
    }

    void launch(const std::vector<std::string> &args = {})
    {
        ASSERT_TRUE(spawn_window(app, args, {{"PANELKIT_THEME", "", true}}));
        window = find_window(display, title, 10000);
        ASSERT_TRUE(window) << app.err;
    }

    // Polls the window until it shows `want` (a redraw follows each action).
    bool window_shows(const FormText &want)
    {
        return wait_until(app, [&] {
            Picture p;
            return grab_window(display, window, p) && flat_form_shows(display, font, p, want);
        }, 10000);
    }

    // Waits for the next `lines` lines on stdout after `mark`; returns them.
    std::string next_output(size_t mark, int lines)
    {
        wait_until(app, [&] { return count_lines(app.out.substr(mark)) >= lines; }, 10000);
        return app.out.substr(mark);
    }

    // The window after a run whose report went to stdout: the report's lines
    // (at most 15) in the view, `status`, and the report's last line.
    // A scan's status begins with "Scanned " and goes on with its figures.
    void expect_report_shown(const std::string &report, const std::string &status)
    {
        const bool prefix = status == "Scanned ";
        std::vector<std::string> lines = split_lines(report);
        if (lines.size() > 15)
            lines.resize(15);
        std::string last = split_lines(report).empty() ? "" : split_lines(report).back();
        EXPECT_TRUE(window_shows({lines, status, last, prefix})) << report;
    }

    void type_and_return(const std::string &text, int backspaces)
    {
        std::vector<KeySym> keys(static_cast<size_t>(backspaces), XK_BackSpace);
        for (KeySym k : keys_for(text))
            keys.push_back(k);
        keys.push_back(XK_Return);
        press_keys(display, keys);
    }

    Display *display = nullptr;
    TextFont font;
    Child app;
    Window window = 0;
};

TEST_F(ActionsTest, LaunchShowsTheExampleOnceAndClosesCleanly)
{
    launch();
    const std::string example = example_report;
    expect_report_shown(example, "mock data (launch)");
    EXPECT_EQ(app.out, example);
    EXPECT_EQ(app.err, "");

    // A client message that is not the close request changes nothing.
    send_protocol_message(display, window, XInternAtom(display, "WM_TAKE_FOCUS", False));
    pump(app, 300);
    EXPECT_TRUE(alive(app));

    send_protocol_message(display, window, XInternAtom(display, "WM_DELETE_WINDOW", False));
    EXPECT_EQ(wait_exit(app, 5000), 0);
    EXPECT_EQ(app.out, example);
    EXPECT_EQ(app.err, "");
}

TEST_F(ActionsTest, EveryActionEchoesItsRunAndShowsIt)
{
    launch();
    expect_report_shown(example_report, "mock data (launch)");

    struct Step {
        const char *what;
        std::function<void()> act;
        int stdout_lines;    // -1: the console tool must not run
        std::string status;
    };
    auto button = [&](int x) { return [=] { click(display, window, x, button_row_y); }; };
    auto entry = [&](const std::string &text, int backspaces) {
        return [=] { type_and_return(text, backspaces); };
    };
    const Step steps[] = {
        {"scan, empty entry", button(scan_button_x), 11, "Scanned "},
        {"focus the entry, 3 and Return",
         [&] {
             click(display, window, entry_x, entry_y);
             type_and_return("3", 0);
         },
         4, "Scanned "},
        {"101", entry("101", 1), -1, "scan: bad top"},
        {"blanks around 7", entry(" 7 ", 3), 8, "Scanned "},
        {"4294967301", entry("4294967301", 3), -1, "scan: bad top"},
        {"abc", entry("abc", 10), 1, "Scanned "},
        {"scan button with abc still entered", button(scan_button_x), 1, "Scanned "},
        {"selftest", button(selftest_button_x), 5, "selftest: rc 0"},
        {"example", button(example_button_x), 6, "mock data"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        size_t out_mark = app.out.size(), err_mark = app.err.size();
        s.act();
        if (s.stdout_lines < 0) {
            EXPECT_TRUE(window_shows({{bad_top}, s.status, bad_top}));
            // The message is written before the redraw, but the pipe may be
            // drained only after the pixels were seen.
            const std::string want_err = std::string(bad_top) + "\n";
            wait_until(app, [&] { return app.err.size() >= err_mark + want_err.size(); }, 10000);
            EXPECT_EQ(app.err.substr(err_mark), want_err);
            EXPECT_EQ(app.out.size(), out_mark);
            continue;
        }
        std::string report = next_output(out_mark, s.stdout_lines);
        EXPECT_EQ(count_lines(report), s.stdout_lines) << report;
        EXPECT_EQ(report.rfind("PID    COMMAND", 0), 0u) << report;
        expect_report_shown(report, s.status);
        EXPECT_EQ(app.err.substr(err_mark), "");
    }
    EXPECT_NE(app.out.find("selftest: ok ("), std::string::npos);
    EXPECT_EQ(app.out.substr(app.out.size() - strlen(example_report)), example_report);
}

// A window of the test's own, black, over part of killrank's window.
struct Cover {
    Display *display;
    Window window;
    Cover(Display *d, Window target, int x, int y, int w, int h) : display(d)
    {
        int tx, ty, tw, th;
        window_frame(d, target, tx, ty, tw, th);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = BlackPixel(d, DefaultScreen(d));
        window = XCreateWindow(d, DefaultRootWindow(d), tx + x, ty + y, w, h, 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(d, window);
        XSync(d, False);
    }
    void remove()
    {
        XDestroyWindow(display, window);
        XSync(display, False);
    }
};

TEST_F(ActionsTest, UncoveredWindowShowsItsContentInEveryRenderMode)
{
    for (const char *mode : {"immediate", "dirty", "retained"}) {
        SCOPED_TRACE(mode);
        launch({"--render-mode", mode});
        expect_report_shown(example_report, "mock data (launch)");
        Cover cover(display, window, 0, 120, 500, 130);
        pump(app, 100);
        cover.remove();
        expect_report_shown(example_report, "mock data (launch)");

        // A redraw while partly covered: the frame kept for later repairs
        // misses the covered part, so uncovering must not use it.
        Cover over_status(display, window, 0, 120, 500, 130);
        size_t mark = app.out.size();
        click(display, window, example_button_x, button_row_y);
        next_output(mark, 6);
        pump(app, 200);
        over_status.remove();
        expect_report_shown(example_report, "mock data");

        send_protocol_message(display, window, XInternAtom(display, "WM_DELETE_WINDOW", False));
        EXPECT_EQ(wait_exit(app, 5000), 0);
    }
}

} // namespace
