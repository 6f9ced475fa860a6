// The window in-process on the test's Xvfb: the real set-up, the four
// actions against a made-up /proc, and the event loop's dispatch order.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cstdio>
#include <fstream>
#include <regex>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "gui/layout.h"
#include "app/killrank_app.h"
#include "gui/main_window.h"
#include "report/console.h"
#include "report/example.h"
#include "render/color.h"
#include "render/contrast.h"
#include "render/panels.h"
#include "render/render_mode.h"
#include "render/rounded_style.h"
#include "render/themes.h"
#include "tests/x11/xvfb.h"

namespace {

const char bad_top[] = "killrank: GUI top must be between 0 and 100 (empty = 10)";

// The window opened once for the binary, with what the launch printed.
struct TestWindow {
    MainWindow win;
    std::string launch_stdout;
    std::string launch_status, launch_last_line, launch_view;
};

TestWindow &test_window()
{
    static TestWindow tw;
    static bool opened = false;
    if (!opened) {
        opened = true;
        testing::internal::CaptureStdout();
        // On the example: the tests below choose what /proc the scans read.
        WindowStart start;
        start.example = true;
        bool ok = open_main_window(tw.win, CommonOptions(), killrank_declaration(), start);
        tw.launch_stdout = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok);
        if (ok) {
            tw.launch_status = widgets().status_label->w.text;
            tw.launch_last_line = widgets().last_line_label->w.text;
            tw.launch_view = widgets().result_view->w.text;
            XSync(tw.win.display, False);
        }
    }
    return tw;
}

// A /proc with `count` processes 1..count, scores 10, 20, ...; names given
// for the first few, "proc<i>" for the rest.
std::string make_fake_proc(const std::string &dir, int count,
                           const std::vector<std::string> &names = {})
{
    std::string root = dir + "/proc";
    mkdir(root.c_str(), 0755);
    write_file(root + "/meminfo", "MemTotal: 4096000 kB\nSwapTotal: 0 kB\n");
    for (int i = 1; i <= count; i++) {
        std::string p = root + "/" + std::to_string(i);
        mkdir(p.c_str(), 0755);
        size_t k = static_cast<size_t>(i - 1);
        write_file(p + "/comm", (k < names.size() ? names[k] : "proc" + std::to_string(i)) + "\n");
        write_file(p + "/oom_score", std::to_string(i * 10) + "\n");
        write_file(p + "/oom_score_adj", "0\n");
        write_file(p + "/status", "Name:\tx\nVmRSS:\t  " + std::to_string(100 * i) + " kB\n");
    }
    return root;
}

int table_rows(const std::string &report)
{
    int lines = 0;
    for (char c : report)
        lines += c == '\n';
    return report.rfind("PID ", 0) == 0 ? lines - 1 : -1;
}

// The status a scan of `processes` leaves on the classic scale.
testing::AssertionResult scanned(const std::string &status, int processes)
{
    std::regex want("Scanned " + std::to_string(processes) +
                    " processes at [0-9][0-9]:[0-9][0-9]:[0-9][0-9] in "
                    "[0-9]+\\.[0-9][0-9] s; 0 unreadable; scores 0-1000");
    if (std::regex_match(status, want))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "status '" << status << "'";
}

struct Shown {
    std::string out, err, view, status, last;
};

// The job an action gave the scan thread, shown as the loop shows it; none
// when the action started none (or it is already shown).
void finish_scan()
{
    ScanResult result;
    if (wait_scan_result(live_scan(), scan_busy(live_scan()) ? 20 : 0, result))
        show_scan_result(result);
}

template <typename F> Shown run_shown(F action)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    action();
    finish_scan();
    Shown s;
    s.out = testing::internal::GetCapturedStdout();
    s.err = testing::internal::GetCapturedStderr();
    s.view = widgets().result_view->w.text;
    s.status = widgets().status_label->w.text;
    s.last = widgets().last_line_label->w.text;
    return s;
}

class WindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test_window().win.display);
        dir = make_temp_dir();
        ASSERT_FALSE(dir.empty());
        set_kernel_scale_override(0);
    }
    void TearDown() override
    {
        set_console_proc_root("/proc");
        set_kernel_scale_override(-1);
        remove_tree(dir);
    }
    std::string dir;
};

std::string text_property(Display *d, Window w, Atom property)
{
    XTextProperty p{};
    if (!XGetTextProperty(d, w, &p, property) || !p.value)
        return std::string();
    std::string s(reinterpret_cast<char *>(p.value), p.nitems);
    XFree(p.value);
    return s;
}

TEST_F(WindowTest, OpensNamedAtItsPlaceOnTheExample)
{
    const TestWindow &tw = test_window();
    Display *d = tw.win.display;
    EXPECT_EQ(text_property(d, tw.win.window, XA_WM_NAME), "killrank - util_quadra");

    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(d, tw.win.window, &hint));
    EXPECT_STREQ(hint.res_name, "killrank");
    EXPECT_STREQ(hint.res_class, "Killrank");
    XFree(hint.res_name);
    XFree(hint.res_class);

    Atom *protocols = nullptr;
    int count = 0;
    ASSERT_TRUE(XGetWMProtocols(d, tw.win.window, &protocols, &count));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(protocols[0], XInternAtom(d, "WM_DELETE_WINDOW", False));
    XFree(protocols);

    Window root;
    int x, y;
    unsigned w, h, border, depth;
    ASSERT_TRUE(XGetGeometry(d, tw.win.window, &root, &x, &y, &w, &h, &border, &depth));
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(w, 760u);
    EXPECT_EQ(h, 560u);
    EXPECT_EQ(border, 1u);

    XWindowAttributes wa;
    ASSERT_TRUE(XGetWindowAttributes(d, tw.win.window, &wa));
    // The form's events, and the keyboard focus coming and going.
    EXPECT_EQ(wa.your_event_mask, 0x2804D | FocusChangeMask);

    const std::string example = example_ranking().out;
    EXPECT_EQ(tw.launch_stdout, example);
    EXPECT_EQ(tw.launch_view, example);
    EXPECT_EQ(tw.launch_status, "mock data (launch)");
    EXPECT_EQ(tw.launch_last_line, "example OOM ranking, postgres first to die");
}

TEST_F(WindowTest, FormHasTheNineWidgetsAtTheirPlaces)
{
    test_window();
    const Widgets &w = widgets();
    struct Place {
        const Widget *widget;
        int x1, y1, x2, y2;
        const char *text;
    };
    const Place places[] = {
        {&w.top_label->w, 20, 17, 135, 39, "Top N:"},
        {&w.title_label->w, 20, 55, 740, 77,
         "Who the kernel would kill first, by OOM score (0-1000)."},
        {&w.top_entry->w, 145, 12, 740, 44, nullptr},
        {&w.scan_button->w, 20, 82, 180, 116, "Scan processes"},
        {&w.selftest_button->w, 190, 82, 330, 116, "Run selftest"},
        {&w.example_button->w, 340, 82, 530, 116, "Show example data"},
        {&w.status_label->w, 20, 124, 740, 146, nullptr},
        {&w.result_view->w, 20, 152, 740, 512, nullptr},
        {&w.last_line_label->w, 20, 520, 740, 542, nullptr},
    };
    // The form's one table holds them in this order: the order they are
    // drawn in; those that take events are the Tab order.
    ASSERT_EQ(w.form.size(), std::size(places));
    std::vector<const Widget *> takers;
    for (size_t i = 0; i < w.form.size(); i++) {
        EXPECT_EQ(&w.form[i].record(), places[i].widget) << i;
        if (w.form[i].takes_events())
            takers.push_back(&w.form[i].record());
    }
    EXPECT_EQ(takers, (std::vector<const Widget *>{&w.top_entry->w, &w.scan_button->w,
                                                    &w.selftest_button->w, &w.example_button->w,
                                                    &w.result_view->w}));
    EXPECT_EQ(std::vector<const Widget *>(w.focus.members.begin(), w.focus.members.end()),
              takers);
    for (const Place &p : places) {
        SCOPED_TRACE(p.widget->role + " " + p.widget->text);
        EXPECT_EQ(p.widget->x1, p.x1);
        EXPECT_EQ(p.widget->y1, p.y1);
        EXPECT_EQ(p.widget->x2, p.x2);
        EXPECT_EQ(p.widget->y2, p.y2);
        if (p.text) {
            EXPECT_EQ(p.widget->text, p.text);
        }
    }
    EXPECT_EQ(w.top_entry->placeholder, "processes to show, 0 to 100 (empty = 10)");
    EXPECT_FALSE(w.result_view->editable);
    EXPECT_FALSE(w.result_view->wrap) << "rows never wrap";
    EXPECT_FALSE(w.top_entry->on_change);
    EXPECT_FALSE(w.result_view->on_change);
}

TEST_F(WindowTest, ScanRunsTheConsoleToolForTheEnteredCount)
{
    set_console_proc_root(make_fake_proc(dir, 12));
    struct Case {
        std::string entry;
        int rows; // -1: rejected, the console tool does not run
    };
    const Case cases[] = {
        {"", 10},           {"  \t\r\n ", 10}, {"\t5\n", 5},         {"0", 0},
        {"100", 12},        {"3", 3},          {" 7 ", 7},           {"abc", 0},
        {"12abc", 12},      {"+2", 2},         {"101", -1},          {"-1", -1},
        {"4294967301", -1}, {"-4294967295", -1}, {"99999999999999999999", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("entry '" + c.entry + "'");
        widgets().top_entry->set_text(c.entry);
        Shown s = run_shown(scan_action);
        if (c.rows < 0) {
            EXPECT_EQ(s.out, "");
            EXPECT_EQ(s.err, std::string(bad_top) + "\n");
            EXPECT_EQ(s.view, std::string(bad_top) + "\n");
            EXPECT_EQ(s.status, "scan: bad top");
            EXPECT_EQ(s.last, bad_top);
            continue;
        }
        EXPECT_EQ(table_rows(s.out), c.rows);
        EXPECT_EQ(s.err, "");
        EXPECT_EQ(s.view, s.out);
        EXPECT_EQ(s.last, last_line(s.out));
        EXPECT_TRUE(scanned(s.status, 12));
    }
    widgets().top_entry->set_text("");
}

// The title names the scale the scanned kernel's scores are on.
TEST_F(WindowTest, TheTitleStatesTheScaleOfThisKernel)
{
    set_console_proc_root(make_fake_proc(dir, 2));
    Widgets &w = widgets();
    w.top_entry->set_text("");
    const struct {
        int doubled;
        const char *title;
    } cases[] = {
        {1, "Who the kernel would kill first, by OOM score (0-2000)."},
        {0, "Who the kernel would kill first, by OOM score (0-1000)."},
    };
    for (const auto &c : cases) {
        set_kernel_scale_override(c.doubled);
        Shown s = run_shown(scan_action);
        EXPECT_EQ(w.title_label->w.text, c.title);
        EXPECT_NE(s.status.find(c.doubled ? "scores 0-2000" : "scores 0-1000"), std::string::npos)
            << s.status;
    }
}

TEST_F(WindowTest, ButtonsAndReturnRunTheirActions)
{
    set_console_proc_root(make_fake_proc(dir, 4));
    Widgets &w = widgets();

    Shown s = run_shown(w.selftest_button->on_click);
    EXPECT_EQ(table_rows(s.out), 4); // three rows and the verdict line
    EXPECT_NE(s.out.find("selftest: ok (4 processes, top score 40)\n"), std::string::npos);
    EXPECT_EQ(s.view, s.out);
    EXPECT_EQ(s.status, "selftest: rc 0");
    EXPECT_EQ(s.last, "selftest: ok (4 processes, top score 40)");

    s = run_shown(w.example_button->on_click);
    EXPECT_EQ(s.out, example_ranking().out);
    EXPECT_EQ(s.view, example_ranking().out);
    EXPECT_EQ(s.status, "mock data");
    EXPECT_EQ(s.last, "example OOM ranking, postgres first to die");

    w.top_entry->set_text("2");
    s = run_shown(w.top_entry->on_activate);
    EXPECT_EQ(table_rows(s.out), 2);
    EXPECT_TRUE(scanned(s.status, 4));

    w.top_entry->set_text("");
    s = run_shown(w.scan_button->on_click);
    EXPECT_EQ(table_rows(s.out), 4);
    EXPECT_TRUE(scanned(s.status, 4));
}

TEST_F(WindowTest, FailingRunsShowTheirErrorLines)
{
    std::string empty = dir + "/empty";
    mkdir(empty.c_str(), 0755);
    set_console_proc_root(empty);
    Shown s = run_shown(widgets().selftest_button->on_click);
    EXPECT_EQ(s.err, "selftest: no processes\n");
    EXPECT_EQ(s.view, s.out + "selftest: no processes\n");
    EXPECT_EQ(s.status, "selftest: rc 1");
    EXPECT_EQ(s.last, "selftest: no processes");

    set_console_proc_root(dir + "/missing");
    widgets().top_entry->set_text("");
    s = run_shown(scan_action);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.view, "killrank: /proc: No such file or directory\n");
    EXPECT_EQ(s.status, "scan: rc 1");
    EXPECT_EQ(s.last, "killrank: /proc: No such file or directory");
}

TEST_F(WindowTest, ReportsAreFilteredForTheWindowButEchoedRaw)
{
    // A process name with a colour sequence, a carriage return and UTF-8:
    // neither the terminal nor the window gets a control byte.
    set_console_proc_root(make_fake_proc(dir, 1, {"\x1b[1;31mhot\r\xc3\xa9"}));
    widgets().top_entry->set_text("");
    Shown s = run_shown(scan_action);
    EXPECT_EQ(table_rows(s.out), 1);
    EXPECT_EQ(s.view, sanitize_text(s.out));
    for (const std::string *text : {&s.out, &s.view, &s.last})
        EXPECT_EQ(text->find_first_of("\x1b\r\xc3\xa9"), std::string::npos) << *text;
    EXPECT_NE(s.view.find("hot"), std::string::npos);

    ConsoleRun run;
    run.out = "row\r\n" + std::string(130, 'r') + "\n";
    const std::string long_err = "e\x1b[0m" + std::string(200, 'E');
    run.err = {"first \xc3\xa9", long_err};
    run.exit_code = 2;
    s = run_shown([&] { show_result(run, "st\x1b[1mat\tus\r"); });
    EXPECT_EQ(s.out, run.out);
    EXPECT_EQ(s.err, "first \xc3\xa9\n" + long_err + "\n");
    EXPECT_EQ(s.view, "row?\n" + std::string(130, 'r') + "\nfirst ??\ne" + std::string(200, 'E') +
                          "\n");
    EXPECT_EQ(s.status, "stat\tus?");
    EXPECT_EQ(s.last, "e" + std::string(200, 'E')); // an error line is shown whole

    run.err.clear();
    s = run_shown([&] { show_result(run, "ok"); });
    EXPECT_EQ(s.last, std::string(110, 'r'));
}

XEvent key_event(Display *d, Window w, KeySym keysym, unsigned state = 0)
{
    XEvent e{};
    e.xkey.type = KeyPress;
    e.xkey.display = d;
    e.xkey.window = w;
    e.xkey.state = state;
    e.xkey.keycode = XKeysymToKeycode(d, keysym);
    e.xkey.same_screen = True;
    return e;
}

XEvent button_event(int type, int x, int y, unsigned button)
{
    XEvent e{};
    e.xbutton.type = type;
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.button = button;
    return e;
}

XEvent motion_event(int x, int y)
{
    XEvent e{};
    e.xmotion.type = MotionNotify;
    e.xmotion.x = x;
    e.xmotion.y = y;
    return e;
}

XEvent client_message(Atom first_word)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(first_word);
    return e;
}

// One sequence walks the dispatch order with the focus where each step
// leaves it: the entry (as the window opens), the scan button, the entry,
// the text view, then around the chain with Tab and Shift+Tab.
TEST_F(WindowTest, EventsAreOfferedInTheWindowsOrder)
{
    set_console_proc_root(make_fake_proc(dir, 12));
    const MainWindow &win = test_window().win;
    Widgets &w = widgets();
    auto dispatch = [&](XEvent e) { return dispatch_event(e, win.window, win.wm_delete); };
    auto keys = [&](KeySym k, unsigned state = 0) {
        return dispatch(key_event(win.display, win.window, k, state));
    };
    ASSERT_EQ(focused_member(w.focus), &w.top_entry->w) << "run this binary without shuffling";
    w.top_entry->set_text("");

    EXPECT_EQ(keys(XK_F1), EventOutcome::none);
    EXPECT_EQ(dispatch(motion_event(300, 28)), EventOutcome::none);
    EXPECT_EQ(dispatch(client_message(XInternAtom(win.display, "WM_TAKE_FOCUS", False))),
              EventOutcome::none);
    EXPECT_EQ(dispatch(client_message(win.wm_delete)), EventOutcome::close);
    EXPECT_EQ(dispatch(button_event(ButtonPress, 100, 99, 3)), EventOutcome::none);
    EXPECT_EQ(dispatch(button_event(ButtonRelease, 100, 99, 1)), EventOutcome::none);
    // A click on a label (the title) is nobody's: the focus stays.
    EXPECT_EQ(dispatch(button_event(ButtonPress, 300, 66, 1)), EventOutcome::none);
    EXPECT_EQ(focused_member(w.focus), &w.top_entry->w);

    // Scan button: press and release inside click it; then it takes space,
    // and the entry it took the focus from no longer takes text.
    EXPECT_EQ(dispatch(button_event(ButtonPress, 100, 99, 1)), EventOutcome::redraw);
    Shown s = run_shown([&] {
        EXPECT_EQ(dispatch(button_event(ButtonRelease, 100, 99, 1)), EventOutcome::redraw);
    });
    EXPECT_EQ(table_rows(s.out), 10);
    s = run_shown([&] { EXPECT_EQ(keys(XK_space), EventOutcome::redraw); });
    EXPECT_EQ(table_rows(s.out), 10);
    EXPECT_EQ(keys(XK_3), EventOutcome::none);
    EXPECT_EQ(keys(XK_Page_Down), EventOutcome::none); // the view is not focused
    EXPECT_EQ(focused_member(w.focus), &w.scan_button->w);

    // The entry: a press starts a drag that motion follows until the release.
    EXPECT_EQ(dispatch(button_event(ButtonPress, 400, 28, 1)), EventOutcome::redraw);
    EXPECT_TRUE(w.top_entry->dragging);
    EXPECT_EQ(dispatch(motion_event(420, 100)), EventOutcome::redraw);
    EXPECT_EQ(dispatch(button_event(ButtonRelease, 420, 28, 1)), EventOutcome::redraw);
    EXPECT_FALSE(w.top_entry->dragging);
    EXPECT_EQ(dispatch(button_event(ButtonRelease, 420, 28, 1)), EventOutcome::none);
    EXPECT_EQ(dispatch(motion_event(430, 28)), EventOutcome::none);
    EXPECT_FALSE(w.scan_button->w.focused);

    // Keys now reach the entry first: space is text, Return is its activation.
    EXPECT_EQ(keys(XK_3), EventOutcome::redraw);
    EXPECT_EQ(keys(XK_space), EventOutcome::redraw);
    EXPECT_EQ(w.top_entry->w.text, "3 ");
    s = run_shown([&] { EXPECT_EQ(keys(XK_Return), EventOutcome::redraw); });
    EXPECT_EQ(table_rows(s.out), 3);
    EXPECT_TRUE(scanned(s.status, 12));

    // Paging keys pass the entry and the buttons and reach the clicked view.
    EXPECT_EQ(dispatch(button_event(ButtonPress, 380, 300, 1)), EventOutcome::redraw);
    EXPECT_EQ(focused_member(w.focus), &w.result_view->w);
    EXPECT_EQ(keys(XK_Page_Down), EventOutcome::redraw);
    EXPECT_EQ(keys(XK_4), EventOutcome::none);
    EXPECT_EQ(keys(XK_F1), EventOutcome::none);

    // Tab from the view wraps to the entry; Shift+Tab goes back through the
    // view to the example button, which Return then activates.
    EXPECT_EQ(keys(XK_Tab), EventOutcome::redraw);
    EXPECT_EQ(focused_member(w.focus), &w.top_entry->w);
    EXPECT_EQ(keys(XK_Tab, ShiftMask), EventOutcome::redraw);
    EXPECT_EQ(focused_member(w.focus), &w.result_view->w);
    EXPECT_EQ(keys(XK_Tab, ShiftMask), EventOutcome::redraw);
    EXPECT_EQ(focused_member(w.focus), &w.example_button->w);
    s = run_shown([&] { EXPECT_EQ(keys(XK_Return), EventOutcome::redraw); });
    EXPECT_EQ(s.status, "mock data");
    EXPECT_EQ(keys(XK_Tab), EventOutcome::redraw);
    EXPECT_EQ(focused_member(w.focus), &w.result_view->w);

    focus_widget(w.focus, &w.top_entry->w);
    w.top_entry->set_text("");
}

// The event that runs an action is answered with one full redraw: the
// action changes the widgets, the loop draws them.
TEST_F(WindowTest, AClickOrReturnThatRunsAnActionDrawsOneFrame)
{
    set_console_proc_root(make_fake_proc(dir, 3));
    MainWindow &win = test_window().win;
    Widgets &w = widgets();
    w.top_entry->set_text("");
    const Widget &scan = w.scan_button->w;
    const int x = (scan.x1 + scan.x2) / 2, y = (scan.y1 + scan.y2) / 2;
    auto frames_for = [&](XEvent e) {
        unsigned long before = main_frame().frames;
        run_shown([&] { EXPECT_TRUE(serve_event(e, win)); });
        return main_frame().frames - before;
    };
    EXPECT_EQ(frames_for(button_event(ButtonPress, x, y, 1)), 1u);
    EXPECT_EQ(frames_for(button_event(ButtonRelease, x, y, 1)), 1u) << "the click";
    focus_widget(w.focus, &w.top_entry->w);
    EXPECT_EQ(frames_for(key_event(win.display, win.window, XK_Return)), 1u) << "Return";
    EXPECT_EQ(frames_for(key_event(win.display, win.window, XK_F1)), 0u) << "nobody's key";
}

// The loop's wait: a finished scan is shown, and once the interval has
// passed a refresh starts by itself. A refresh keeps the report's scroll
// place and is not echoed; F5 scans at once (echoed), the pause holds the
// refresh, and the status says both.
TEST_F(WindowTest, TheRefreshShowsWhatChangedWithoutAKey)
{
    const std::string root = make_fake_proc(dir, 40);
    set_console_proc_root(root);
    MainWindow &win = test_window().win;
    Widgets &w = widgets();
    LiveView &live = live_view();
    w.top_entry->set_text("40");
    Shown s = run_shown(scan_action);
    ASSERT_EQ(table_rows(s.out), 40);
    EXPECT_TRUE(scanned(s.status, 40));
    TextView &view = *w.result_view;
    view.scroll_lines(5);
    const int top = view.top_line;
    ASSERT_GT(top, 0);

    // A newcomer with the highest score, and the interval over.
    std::string p = root + "/41";
    mkdir(p.c_str(), 0755);
    write_file(p + "/comm", "newcomer\n");
    write_file(p + "/oom_score", "999\n");
    write_file(p + "/oom_score_adj", "0\n");
    write_file(p + "/status", "Name:\tx\nVmRSS:\t  1 kB\n");
    live.next_refresh = 0;
    testing::internal::CaptureStdout();
    // The first wait starts the refresh (at once: it is due), the next one
    // shows its result (the scan of 41 may be over before the status says it
    // runs, so only the result is checked).
    ASSERT_TRUE(wait_for_input(win)) << "the refresh started";
    bool shown = false;
    for (int i = 0; i < 50 && !shown; i++) {
        XEvent ignored; // the server's own events would wake the wait first
        while (XPending(win.display) > 0)
            XNextEvent(win.display, &ignored);
        // The gauge's samples wake the wait too: shown once nothing is in flight.
        shown = wait_for_input(win) && !scan_busy(live_scan()) &&
                !scan_result_waiting(live_scan());
    }
    ASSERT_TRUE(shown) << "the refresh came back";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a refresh is not echoed";
    EXPECT_EQ(view.w.text.find("41     newcomer"), view.w.text.find('\n') + 1) << view.w.text;
    EXPECT_EQ(view.top_line, top) << "the refresh kept the place";
    EXPECT_TRUE(scanned(w.status_label->w.text, 41));

    // F5: a scan at once, echoed and scrolled to the top.
    s = run_shown([&] {
        XEvent f5 = key_event(win.display, win.window, XK_F5);
        EXPECT_EQ(dispatch_window_event(f5, win), EventOutcome::redraw);
    });
    EXPECT_EQ(table_rows(s.out), 40);
    EXPECT_EQ(view.top_line, 0);

    // The pause: said in the status; Ctrl+P again lets the refresh go.
    XEvent pause = key_event(win.display, win.window, XK_p, ControlMask);
    EXPECT_EQ(dispatch_window_event(pause, win), EventOutcome::redraw);
    EXPECT_TRUE(live.paused);
    const std::string paused = w.status_label->w.text;
    ASSERT_GT(paused.size(), 8u);
    EXPECT_EQ(paused.substr(paused.size() - 8), "; paused");
    EXPECT_EQ(dispatch_window_event(pause, win), EventOutcome::redraw);
    EXPECT_FALSE(live.paused);
    EXPECT_TRUE(scanned(w.status_label->w.text, 41));
    w.top_entry->set_text("");
}

TEST_F(WindowTest, ExposeIsServedFromTheFrameAndAResizeRemakesIt)
{
    const MainWindow &win = test_window().win;
    if (render_mode() == RenderMode::immediate)
        GTEST_SKIP() << "PANELKIT_RENDER_MODE=immediate";
    auto expose = [&](int count) {
        XEvent e{};
        e.xexpose.type = Expose;
        e.xexpose.display = win.display;
        e.xexpose.window = win.window;
        e.xexpose.width = 760;
        e.xexpose.height = 560;
        e.xexpose.count = count;
        return dispatch_event(e, win.window, win.wm_delete);
    };
    // The launch drew the first frame: even the first Expose is shown from it.
    EXPECT_EQ(expose(0), EventOutcome::none);
    EXPECT_EQ(expose(3), EventOutcome::none);
    XEvent n{};
    n.xnoexpose.type = NoExpose;
    EXPECT_EQ(dispatch_event(n, win.window, win.wm_delete), EventOutcome::none);

    // A resize, told by the server's ConfigureNotify: no redraw for it, but
    // the next Expose redraws, and that redraw makes a frame of the new size.
    auto resize = [&](int width, int height) {
        XResizeWindow(win.display, win.window, width, height);
        XSync(win.display, False);
        XEvent c;
        bool seen = false;
        while (XCheckTypedWindowEvent(win.display, win.window, ConfigureNotify, &c)) {
            seen = true;
            EXPECT_EQ(dispatch_event(c, win.window, win.wm_delete), EventOutcome::none);
        }
        EXPECT_TRUE(seen);
    };
    Pixmap before = main_frame().pixmap;
    resize(800, 600);
    EXPECT_EQ(expose(0), EventOutcome::redraw);
    redraw_all();
    EXPECT_NE(main_frame().pixmap, before);
    EXPECT_EQ(main_frame().shared.width, 800);
    EXPECT_EQ(main_frame().shared.height, 600);
    EXPECT_EQ(expose(0), EventOutcome::none);
    resize(760, 560);
    redraw_all();
    EXPECT_EQ(main_frame().shared.width, 760);
    EXPECT_EQ(expose(0), EventOutcome::none);
    // Another window's ConfigureNotify is not the main window's size.
    XEvent other{};
    other.xconfigure.type = ConfigureNotify;
    other.xconfigure.window = win.window + 1;
    other.xconfigure.width = 300;
    other.xconfigure.height = 200;
    EXPECT_EQ(dispatch_event(other, win.window, win.wm_delete), EventOutcome::none);
    EXPECT_EQ(expose(0), EventOutcome::none);
}

// The pixels of a drawable, 24-bit values in rows.
std::vector<unsigned long> drawable_pixels(Display *d, Drawable drawable, int width, int height)
{
    std::vector<unsigned long> out;
    XImage *image = XGetImage(d, drawable, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image)
        return out;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            out.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return out;
}

TEST_F(WindowTest, RedrawWhileCoveredDrawsTheFrameDrawnInTheOpen)
{
    const MainWindow &win = test_window().win;
    Display *d = win.display;
    redraw_all();
    XSync(d, False);
    std::vector<unsigned long> open = drawable_pixels(d, win.window, 760, 560);
    ASSERT_EQ(open.size(), 760u * 560u);
    EXPECT_TRUE(drawable_pixels(d, main_frame().pixmap, 760, 560) == open);

    // Another client's window over most of the form while every widget
    // draws: all of it goes into the frame, none onto what is on the screen.
    XSetWindowAttributes attrs;
    attrs.background_pixel = 0xFF00FF;
    attrs.override_redirect = True;
    Window cover = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 700, 500, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect,
                                 &attrs);
    XMapRaised(d, cover);
    XSync(d, False);
    redraw_all();
    XSync(d, False);
    EXPECT_TRUE(drawable_pixels(d, main_frame().pixmap, 760, 560) == open);
    XDestroyWindow(d, cover);
    XSync(d, False);
    if (render_mode() != RenderMode::immediate) {
        EXPECT_TRUE(present_expose(main_frame(), 0, 0, 760, 560));
        XSync(d, False);
        EXPECT_TRUE(drawable_pixels(d, win.window, 760, 560) == open);
    }
}

// A drag in the report view through the window's own dispatch: queued
// motion is skipped to the latest before the release, the release offers
// the selection as PRIMARY, Ctrl+C as CLIPBOARD, and losing PRIMARY to
// another client drops the highlight.
TEST_F(WindowTest, DragInTheReportOffersItsSelection)
{
    MainWindow &win = test_window().win;
    TextView &view = *widgets().result_view;
    const std::string saved = view.w.text;
    view.set_text("4211   postgres\n4212   redis-server\n");
    const int pad = view.effective_padding(), lh = view.line_height();
    auto at = [&](int row) { return view.w.y1 + pad + row * lh + lh / 2; };
    const int x0 = view.w.x1 + pad;
    auto motion = [&](int x, int y) {
        XEvent e = motion_event(x, y);
        e.xmotion.window = win.window;
        return e;
    };
    XEvent press = button_event(ButtonPress, x0, at(0), 1);
    press.xbutton.window = win.window;
    EXPECT_EQ(dispatch_window_event(press, win), EventOutcome::redraw);
    ASSERT_TRUE(view.dragging);

    // Queued: two motions, the release, one motion after it.
    XEvent release = button_event(ButtonRelease, x0 + 300, at(1), 1);
    release.xbutton.window = win.window;
    release.xbutton.time = CurrentTime;
    const XEvent queued[] = {motion(x0 + 5, at(0)), motion(x0 + 60, at(1)), release,
                             motion(x0 + 300, at(1))};
    for (int i = 3; i >= 0; i--) {
        XEvent e = queued[i];
        XPutBackEvent(win.display, &e);
    }
    XEvent first = motion(x0 + 1, at(0));
    EXPECT_EQ(dispatch_window_event(first, win), EventOutcome::redraw);
    EXPECT_EQ(view.caret, view.index_at(x0 + 60, at(1))) << "the last motion before the release";
    XEvent next;
    XNextEvent(win.display, &next);
    ASSERT_EQ(next.type, ButtonRelease) << "the release stays queued, in its place";
    EXPECT_EQ(dispatch_window_event(next, win), EventOutcome::redraw);
    EXPECT_FALSE(view.dragging);
    XNextEvent(win.display, &next);
    EXPECT_EQ(next.type, MotionNotify);
    EXPECT_EQ(dispatch_window_event(next, win), EventOutcome::none) << "after the release";

    const std::string selected = view.selected_text();
    EXPECT_EQ(selected.compare(0, 16, "4211   postgres\n"), 0) << selected;
    EXPECT_TRUE(win.offer.owns_primary);
    EXPECT_EQ(win.offer.primary, selected);
    EXPECT_EQ(XGetSelectionOwner(win.display, XA_PRIMARY), win.window);

    XEvent copy = key_event(win.display, win.window, XK_c, ControlMask);
    EXPECT_EQ(dispatch_window_event(copy, win), EventOutcome::none);
    EXPECT_TRUE(win.offer.owns_clipboard);
    EXPECT_EQ(win.offer.clipboard, selected);

    // Another client takes PRIMARY (here a second window of this display).
    Window other = XCreateSimpleWindow(win.display, DefaultRootWindow(win.display), 0, 0, 10,
                                       10, 0, 0, 0);
    XSetSelectionOwner(win.display, XA_PRIMARY, other, CurrentTime);
    XEvent clear{};
    clear.xselectionclear.type = SelectionClear;
    clear.xselectionclear.window = win.window;
    clear.xselectionclear.selection = XA_PRIMARY;
    EXPECT_EQ(dispatch_window_event(clear, win), EventOutcome::redraw);
    EXPECT_FALSE(win.offer.owns_primary);
    EXPECT_FALSE(view.has_selection());
    EXPECT_TRUE(win.offer.owns_clipboard) << "the clipboard is not PRIMARY";
    XDestroyWindow(win.display, other);
    view.set_text(saved);
}

// At the narrowest width the form allows, a report row longer than the
// view stays one line, cut at the view's edge: nothing is drawn in the margin
// beyond it.
TEST_F(WindowTest, RowsNeverWrapAndStopAtTheViewsEdge)
{
    const MainWindow &win = test_window().win;
    Display *d = win.display;
    TextView &view = *widgets().result_view;
    const std::string saved = view.w.text;
    const FormSize least = form_min_size();
    place_widgets(least.width, 560);
    std::string row(400, 'M');
    view.set_text(row + "\n" + row + "\n");
    EXPECT_EQ(view.layout().size(), 3u); // the two rows and the empty line after the last
    redraw_all();
    XSync(d, False);
    std::vector<unsigned long> pixels = drawable_pixels(d, main_frame().pixmap, main_frame().width,
                                                        main_frame().height);
    ASSERT_FALSE(pixels.empty());
    const int width = main_frame().width;
    const unsigned long background = pixels[static_cast<size_t>(view.w.y1 + 10) * width + width - 3];
    int drawn_beyond = 0;
    for (int y = view.w.y1 + 2; y < view.w.y1 + 2 + 2 * view.line_height(); y++)
        for (int x = view.w.x2 + 2; x < width; x++)
            drawn_beyond += pixels[static_cast<size_t>(y) * width + x] != background;
    EXPECT_EQ(drawn_beyond, 0);
    view.set_text(saved);
    place_widgets(760, 560);
    redraw_all();
}

// Every risk colour, in every theme and without one, reads at 4.5:1 on the
// report view's fill and on both ends of the gradient the rounded style
// paints from it; the palette's own colour is kept where it already does.
TEST(ReportRiskColor, ReadableOnTheReportInEveryTheme)
{
    const Theme *saved = active_theme();
    std::vector<const Theme *> themes = {nullptr};
    for (const Theme &t : theme_catalogue())
        themes.push_back(&t);
    for (const Theme *theme : themes) {
        SCOPED_TRACE(theme ? theme->id : "no theme");
        set_active_theme(theme);
        const Rgb fill = theme_color_or(PaletteSlot::surface, Rgb{255, 255, 255});
        Rgb top, bottom;
        panel_gradient(fill, top, bottom);
        auto reads = [&](Rgb c) {
            return contrast_ratio(c, fill) >= 4.5 && contrast_ratio(c, top) >= 4.5 &&
                   contrast_ratio(c, bottom) >= 4.5;
        };
        for (const char *label : {"FIRST TO DIE", "high", "medium", "unknown", "low"}) {
            Rgb c = report_risk_color(label, fill);
            EXPECT_TRUE(reads(c)) << label << ": " << contrast_ratio(c, top) << " at the top, "
                                  << contrast_ratio(c, bottom) << " at the bottom";
        }
        const Rgb text = theme_color_or(PaletteSlot::foreground, Rgb{20, 20, 20});
        EXPECT_TRUE(reads(report_text_color(text, fill))) << "the text colour";
        if (theme) {
            const uint8_t *red = theme_slot(*theme, PaletteSlot::red);
            const Rgb palette_red{red[0], red[1], red[2]};
            if (reads(palette_red)) {
                EXPECT_EQ(report_risk_color("FIRST TO DIE", fill), palette_red);
            }
        }
    }
    set_active_theme(saved);
}

// The example's rows in their risk colours, read back from the frame: the
// victim's row red with its mark in the padding, a "low" row in the text
// colour; a report that is no table is not coloured.
TEST_F(WindowTest, TheVictimIsMarkedAndRowsShowTheirRisk)
{
    const MainWindow &win = test_window().win;
    Display *d = win.display;
    Widgets &w = widgets();
    run_shown([] { show_example("mock data"); });
    TextView &view = *w.result_view;
    view.scroll_lines(-1000);
    ASSERT_EQ(view.marked_line, 1);
    const Rgb red = report_risk_color("FIRST TO DIE", view.fill_color);
    ASSERT_GE(view.line_colors.size(), 3u);
    EXPECT_EQ(view.line_colors[1], red);
    redraw_all();
    XSync(d, False);
    const int width = main_frame().width;
    std::vector<unsigned long> pixels = drawable_pixels(d, main_frame().pixmap, width,
                                                        main_frame().height);
    ASSERT_FALSE(pixels.empty());
    const unsigned long red_pixel = (static_cast<unsigned long>(red.r) << 16) |
                                    (static_cast<unsigned long>(red.g) << 8) |
                                    static_cast<unsigned long>(red.b);
    auto count_in_line = [&](int line, int x1, int x2, unsigned long pixel) {
        int n = 0;
        int top = view.w.y1 + view.effective_padding() + line * view.line_height();
        for (int y = top; y < top + view.line_height(); y++)
            for (int x = x1; x < x2; x++)
                n += pixels[static_cast<size_t>(y) * width + x] == pixel;
        return n;
    };
    const int text_x = view.w.x1 + view.effective_padding();
    EXPECT_GT(count_in_line(1, text_x, view.w.x2 - 2, red_pixel), 50) << "the victim's row";
    EXPECT_GT(count_in_line(1, view.w.x1 + 2, text_x, red_pixel), 0) << "its mark";
    EXPECT_EQ(count_in_line(0, text_x, view.w.x2 - 2, red_pixel), 0) << "the header";
    EXPECT_EQ(count_in_line(2, view.w.x1 + 2, text_x, red_pixel), 0) << "one mark only";

    ConsoleRun failed;
    failed.err = {"killrank: /proc: No such file or directory"};
    failed.exit_code = 1;
    run_shown([&] { show_result(failed, "scan: rc 1"); });
    EXPECT_EQ(view.marked_line, -1);
    EXPECT_TRUE(view.line_colors.empty());
}

// A report longer than the view has a scroll bar whose thumb follows the
// view and is as long as the share of the lines in view; a report that fits
// has none.
TEST_F(WindowTest, TheScrollBarShowsWhereTheViewIsAndHowMuchThereIs)
{
    const MainWindow &win = test_window().win;
    Display *d = win.display;
    TextView &view = *widgets().result_view;
    const std::string saved = view.w.text;
    std::string text;
    for (int i = 0; i < 100; i++)
        text += "row " + std::to_string(i) + "\n";
    view.set_text(text);
    const int shown = view.visible_line_count();
    ASSERT_LT(shown, 101);
    auto thumb_pixels = [&](int y1, int y2) {
        redraw_all();
        XSync(d, False);
        const int width = main_frame().width;
        std::vector<unsigned long> pixels = drawable_pixels(d, main_frame().pixmap, width,
                                                            main_frame().height);
        const Rgb c = view.disabled_text_color;
        const unsigned long want = (static_cast<unsigned long>(c.r) << 16) |
                                   (static_cast<unsigned long>(c.g) << 8) |
                                   static_cast<unsigned long>(c.b);
        int n = 0;
        for (int y = y1; y < y2; y++)
            n += pixels[static_cast<size_t>(y) * width + view.w.x2 - 4] == want;
        return n;
    };
    const int mid = (view.w.y1 + view.w.y2) / 2;
    int top = 0, height = 0;
    ASSERT_TRUE(view.scroll_thumb(top, height));
    EXPECT_EQ(top, view.w.y1 + 2);
    EXPECT_NEAR(height, (view.w.height() - 4) * shown / 101, 1);
    EXPECT_EQ(thumb_pixels(view.w.y1, mid), height);
    EXPECT_EQ(thumb_pixels(mid, view.w.y2), 0);
    view.scroll_lines(1000);
    ASSERT_TRUE(view.scroll_thumb(top, height));
    EXPECT_EQ(top + height, view.w.y2 - 2) << "at the end of the track";
    EXPECT_EQ(thumb_pixels(view.w.y1, mid), 0);
    EXPECT_EQ(thumb_pixels(mid, view.w.y2), height);
    view.set_text("PID\n");
    EXPECT_FALSE(view.scroll_thumb(top, height)) << "all of it fits";
    view.set_text(saved);
    redraw_all();
}

// The nine widgets' rectangles, for comparing layouts.
std::vector<std::vector<int>> form_places()
{
    const Widgets &w = widgets();
    std::vector<std::vector<int>> places;
    for (const Widget *x : {&w.top_label->w, &w.title_label->w, &w.top_entry->w,
                            &w.scan_button->w, &w.selftest_button->w, &w.example_button->w,
                            &w.status_label->w, &w.result_view->w, &w.last_line_label->w})
        places.push_back({x->x1, x->y1, x->x2, x->y2});
    return places;
}

// Flat, and with the rounded style's wider caption margins and view padding.
TEST_F(WindowTest, FormFitsEveryWindowSizeAndComesBackToItsPlaces)
{
    test_window();
    const std::vector<std::vector<int>> original = form_places();
    const RoundedStyle saved_style = rounded_style();
    Widgets &w = widgets();
    FormSize flat_least;
    for (bool rounded : {false, true}) {
        SCOPED_TRACE(rounded ? "rounded" : "flat");
        rounded_style() = RoundedStyle();
        if (rounded)
            init_rounded_style(find_theme("github-light"));
        const FormSize least = form_min_size();
        EXPECT_GT(least.width, 200);
        EXPECT_LT(least.width, 760);
        EXPECT_GT(least.height, 150);
        EXPECT_LT(least.height, 560);
        if (rounded) {
            EXPECT_GT(least.width, flat_least.width);
            EXPECT_GT(least.height, flat_least.height);
        }
        flat_least = least;
        const struct {
            int width, height;
        } sizes[] = {{1278, 1022}, {least.width, least.height}, {least.width + 40, 400},
                     {600, 300}, {200, 150}, {760, 560}};
        for (const auto &size : sizes) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
            place_widgets(size.width, size.height);
            // Below the minimum the form keeps the minimum's layout.
            int width = std::max(size.width, least.width);
            int height = std::max(size.height, least.height);
            for (const Widget *x : {&w.title_label->w, &w.top_entry->w, &w.status_label->w,
                                    &w.result_view->w, &w.last_line_label->w})
                EXPECT_EQ(x->x2, width - 20) << x->role << " reaches 20 from the right edge";
            EXPECT_EQ(w.result_view->w.y2, height - 48);
            EXPECT_EQ(w.last_line_label->w.y1, height - 40);
            EXPECT_EQ(w.last_line_label->w.y2, height - 18);
            EXPECT_GE(w.result_view->visible_line_count(), 3);
            // The title whole inside its label.
            WidgetStyle title = w.title_label->w.style();
            EXPECT_LE(caption_margin(title) + text_width(title.font, w.title_label->w.text),
                      w.title_label->w.width());
            // The buttons in one row, apart, each wide enough for its caption.
            int left = 20;
            for (const Button *b : {w.scan_button, w.selftest_button, w.example_button}) {
                EXPECT_GE(b->w.x1, left) << b->w.text;
                WidgetStyle style = b->w.style();
                EXPECT_GE(b->w.width(),
                          text_width(style.font, b->w.text) + 2 * caption_margin(style))
                    << b->w.text;
                left = b->w.x2 + 1;
            }
            EXPECT_LE(left - 1, width - 20);
        }
        EXPECT_EQ(form_places(), original);
    }
    rounded_style() = saved_style;
}

TEST_F(WindowTest, ConfigureNotifyOfANewSizePlacesTheFormAndRedraws)
{
    MainWindow &win = test_window().win;
    auto configure = [&](Window window, int width, int height) {
        XEvent e{};
        e.xconfigure.type = ConfigureNotify;
        e.xconfigure.window = window;
        e.xconfigure.width = width;
        e.xconfigure.height = height;
        return dispatch_window_event(e, win);
    };
    EXPECT_EQ(configure(win.window, 760, 560), EventOutcome::none) << "a move keeps the size";
    EXPECT_EQ(configure(win.window, 1000, 700), EventOutcome::redraw);
    EXPECT_EQ(widgets().result_view->w.x2, 980);
    EXPECT_EQ(widgets().result_view->w.y2, 652);
    EXPECT_EQ(configure(win.window + 1, 500, 300), EventOutcome::none) << "another window";
    EXPECT_EQ(widgets().result_view->w.x2, 980);
    EXPECT_EQ(configure(win.window, 760, 560), EventOutcome::redraw);
    EXPECT_EQ(widgets().result_view->w.x2, 740);
    EXPECT_EQ(widgets().result_view->w.y2, 512);
}

// Another client's request for a selection, answered by the window; the
// reply read back on the requestor's own connection.
struct SelectionReply {
    bool notified = false;
    Atom property = None, type = None;
    std::string bytes;
    std::vector<Atom> atoms;
};

SelectionReply request_selection(Display *client, Window requestor, const MainWindow &win,
                                 Atom selection, Atom target, Atom property)
{
    XSelectionRequestEvent r{};
    r.type = SelectionRequest;
    r.display = win.display;
    r.owner = win.window;
    r.requestor = requestor;
    r.selection = selection;
    r.target = target;
    r.property = property;
    r.time = CurrentTime;
    answer_selection_request(r, win.offer, win.atoms);
    SelectionReply reply;
    XEvent e;
    for (int i = 0; i < 200 && !reply.notified; i++) {
        XSync(client, False);
        if (XCheckTypedWindowEvent(client, requestor, SelectionNotify, &e)) {
            reply.notified = true;
            reply.property = e.xselection.property;
        } else {
            usleep(5000);
        }
    }
    if (reply.property == None)
        return reply;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(client, requestor, reply.property, 0, 1 << 20, True, AnyPropertyType,
                           &reply.type, &format, &count, &left, &data) == Success && data) {
        if (format == 8)
            reply.bytes.assign(reinterpret_cast<char *>(data), count);
        else if (format == 32)
            reply.atoms.assign(reinterpret_cast<Atom *>(data),
                               reinterpret_cast<Atom *>(data) + count);
        XFree(data);
    }
    return reply;
}

TEST_F(WindowTest, SelectionRequestsAreServedOrRefused)
{
    MainWindow &win = test_window().win;
    Display *client = XOpenDisplay(nullptr);
    ASSERT_TRUE(client);
    Window requestor = XCreateSimpleWindow(client, DefaultRootWindow(client), 0, 0, 10, 10, 0, 0, 0);
    XSync(client, False);
    const SelectionOffer saved = win.offer;
    win.offer.primary = "4211";
    win.offer.owns_primary = true;
    win.offer.clipboard = "PID\tCOMMAND\n";
    win.offer.owns_clipboard = true;
    Atom into = XInternAtom(client, "KILLRANK_TEST", False);
    Atom png = XInternAtom(client, "image/png", False);
    const SelectionAtoms &a = win.atoms;
    const struct {
        const char *what;
        Atom selection, target, property;
        Atom want_property; // None: refused
        std::string bytes;
    } cases[] = {
        {"PRIMARY as UTF-8", XA_PRIMARY, a.utf8_string, into, into, "4211"},
        {"PRIMARY as STRING", XA_PRIMARY, XA_STRING, into, into, "4211"},
        {"CLIPBOARD as UTF-8", a.clipboard, a.utf8_string, into, into, "PID\tCOMMAND\n"},
        {"a client naming no property gets the target's", XA_PRIMARY, XA_STRING, None,
         XA_STRING, "4211"},
        {"a target not offered", XA_PRIMARY, png, into, None, ""},
        {"a selection not offered", XA_SECONDARY, XA_STRING, into, None, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SelectionReply reply = request_selection(client, requestor, win, c.selection, c.target,
                                                 c.property);
        EXPECT_TRUE(reply.notified);
        EXPECT_EQ(reply.property, c.want_property);
        EXPECT_EQ(reply.bytes, c.bytes);
        if (c.want_property != None) {
            EXPECT_EQ(reply.type, c.target);
        }
    }
    SelectionReply targets = request_selection(client, requestor, win, XA_PRIMARY, a.targets, into);
    EXPECT_EQ(targets.type, XA_ATOM);
    EXPECT_EQ(targets.atoms, (std::vector<Atom>{a.targets, a.utf8_string, XA_STRING}));

    win.offer.owns_primary = false; // lost to another client
    EXPECT_EQ(request_selection(client, requestor, win, XA_PRIMARY, XA_STRING, into).property,
              None);

    // A requestor gone before the answer: the window carries on.
    win.offer.owns_primary = true;
    XDestroyWindow(client, requestor);
    XSync(client, False);
    XSelectionRequestEvent gone{};
    gone.type = SelectionRequest;
    gone.display = win.display;
    gone.requestor = requestor;
    gone.selection = XA_PRIMARY;
    gone.target = a.utf8_string;
    gone.property = into;
    answer_selection_request(gone, win.offer, win.atoms); // BadWindow, trapped
    Window next = XCreateSimpleWindow(client, DefaultRootWindow(client), 0, 0, 10, 10, 0, 0, 0);
    XSync(client, False);
    EXPECT_EQ(request_selection(client, next, win, XA_PRIMARY, XA_STRING, into).bytes, "4211");
    win.offer = saved;
    XCloseDisplay(client);
}

TEST(WindowGeometry, FullScreenOrTheRequestedOrDefaultSize)
{
    struct Case {
        bool fullscreen;
        int width, height;
        WindowGeometry want;
    };
    const Case cases[] = {
        {false, 0, 0, {20, 20, 760, 560}},
        {false, 300, 200, {20, 20, 300, 200}},
        {false, 0, 400, {20, 20, 760, 400}},
        {true, 300, 200, {0, 0, 1278, 1022}},
    };
    for (const Case &c : cases) {
        CommonOptions opts;
        opts.fullscreen = c.fullscreen;
        opts.width = c.width;
        opts.height = c.height;
        WindowGeometry g = window_geometry(opts, 1280, 1024);
        EXPECT_EQ(g.x, c.want.x);
        EXPECT_EQ(g.y, c.want.y);
        EXPECT_EQ(g.width, c.want.width);
        EXPECT_EQ(g.height, c.want.height);
    }
}

// --geometry WxH+X+Y through the parser to the window's place: "-" offsets
// count to the window's outer edge (its 1-pixel border included) from the
// screen's right or bottom; full screen ignores them.
TEST(WindowGeometry, PositionFromTheGeometryOption)
{
    const struct {
        std::vector<const char *> args;
        WindowGeometry want;
    } cases[] = {
        {{"--geometry", "300x200+10+40"}, {10, 40, 300, 200}},
        {{"--geometry", "300x200-0-0"}, {978, 822, 300, 200}},
        {{"--geometry", "300x200-10+-5"}, {968, -5, 300, 200}},
        {{"--geometry", "300x200+10+40", "--fullscreen"}, {0, 0, 1278, 1022}},
    };
    for (const auto &c : cases) {
        std::vector<const char *> argv = {"killrank"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        CommonOptions opts;
        AppDeclaration app{"killrank", "1", "", {}, {}};
        ASSERT_EQ(parse_common_options(static_cast<int>(argv.size()), argv.data(), app, opts), 0)
            << c.args[1];
        WindowGeometry g = window_geometry(opts, 1280, 1024);
        EXPECT_EQ(g.x, c.want.x);
        EXPECT_EQ(g.y, c.want.y);
        EXPECT_EQ(g.width, c.want.width);
        EXPECT_EQ(g.height, c.want.height);
    }
}

TEST(WindowBackground, ThemeBackgroundOrWhite)
{
    Display *d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    int s = DefaultScreen(d);
    EXPECT_EQ(window_background(d, s, nullptr), WhitePixel(d, s));
    EXPECT_EQ(window_background(d, s, find_theme("github-dark")), 0x0d1117u);
    EXPECT_EQ(window_background(d, s, find_theme("github-light")), 0xffffffu);
    XCloseDisplay(d);
}

} // namespace
