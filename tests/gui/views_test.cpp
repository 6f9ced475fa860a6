// The window's views in-process on the test's Xvfb, against a fake machine
// (a /proc look-alike with a v2 memory cgroup hierarchy): the tabs and
// Alt+1 .. Alt+5 show what the console prints for the same words, a row of
// the cgroups view opens that cgroup's ranking and Escape leads back.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <regex>
#include <string>
#include <vector>

#include "app/killrank_app.h"
#include "gui/layout.h"
#include "gui/main_window.h"
#include "gui/memory_gauge.h"
#include "gui/save_prompt.h"
#include "gui/views.h"
#include "report/console.h"
#include "tests/ranking/fake_machine.h"
#include "tests/x11/xvfb.h"

namespace {

MainWindow &test_window()
{
    static MainWindow win;
    static bool opened = false;
    if (!opened) {
        opened = true;
        testing::internal::CaptureStdout();
        WindowStart start;
        start.example = true; // the tests choose what /proc the scans read
        EXPECT_TRUE(open_main_window(win, CommonOptions(), killrank_declaration(), start));
        testing::internal::GetCapturedStdout();
    }
    return win;
}

XEvent key_event(KeySym keysym, unsigned state = 0)
{
    MainWindow &win = test_window();
    XEvent e{};
    e.xkey.type = KeyPress;
    e.xkey.display = win.display;
    e.xkey.window = win.window;
    e.xkey.state = state;
    e.xkey.keycode = XKeysymToKeycode(win.display, keysym);
    e.xkey.same_screen = True;
    return e;
}

XEvent button_event(int type, int x, int y, Time time = CurrentTime)
{
    XEvent e{};
    e.xbutton.type = type;
    e.xbutton.window = test_window().window;
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.button = Button1;
    e.xbutton.time = time;
    return e;
}

// Every job the event started, shown as the loop shows them; the status of
// each shown while it ran.
std::vector<std::string> settle(XEvent event)
{
    std::vector<std::string> statuses;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    dispatch_window_event(event, test_window());
    ScanResult result;
    while (scan_busy(live_scan()) || scan_result_waiting(live_scan())) {
        statuses.push_back(widgets().status_label->w.text);
        if (wait_scan_result(live_scan(), 20, result))
            show_scan_result(result);
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return statuses;
}

// What the console prints for `words`, as the window filters it.
std::string console_text(const std::vector<std::string> &words)
{
    ConsoleRun run = run_console(words);
    std::string text = sanitize_text(run.out);
    for (const std::string &line : run.err)
        text += sanitize_text(line) + "\n";
    return text;
}

// A pixel of the window's last frame, 0xRRGGBB.
unsigned long frame_pixel(int x, int y)
{
    XImage *image = XGetImage(test_window().display, main_frame().pixmap, x, y, 1, 1, AllPlanes,
                              ZPixmap);
    if (!image)
        return ~0ul;
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

// The default style's button faces without a theme (flat).
const unsigned long face = 0xE1E1E1, pressed_face = 0x787878;

const std::string long_cgroup =
    "/machine.slice/a-container-with-a-name-far-longer-than-the-column.scope";

class ViewsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test_window().display);
        set_kernel_scale_override(0);
        fm.cgroup("/", -1);
        fm.cgroup("/web", 512LL << 20, 100LL << 20);
        fm.cgroup("/batch job;rm -rf x", 256LL << 20, 200LL << 20);
        fm.cgroup("/machine.slice", -1);
        fm.cgroup(long_cgroup, 1LL << 30, 10LL << 20);
        fm.process(10, "nginx", 300, 0, 90000, "/web");
        fm.process(11, "worker", 500, 100, 150000, "/batch job;rm -rf x");
        fm.process(12, "guest", 200, 0, 8000, long_cgroup);
        fm.process(13, "sshd", 5, -1000, 4000, "/");
        set_console_proc_root(fm.proc.root);
        widgets().top_entry->set_text("");
        focus_widget(widgets().focus, &widgets().top_entry->w);
        choose_view(ReportView::ranking);
        settle(XEvent{});
    }
    void TearDown() override
    {
        set_console_proc_root("/proc");
        set_kernel_scale_override(-1);
        live_view().cgroup.clear();
        live_view().view = ReportView::ranking;
    }
    FakeMachine fm{CgroupVersion::v2};
};

// Each view's key and tab: the console's report for the same words, the
// tab of the view latched and no other, the refresh asking for the same.
TEST_F(ViewsTest, EachViewShowsWhatTheConsolePrintsForItsWords)
{
    Widgets &w = widgets();
    const struct {
        ReportView view;
        std::vector<std::string> words; // with the entry's "3"
        const char *header;             // the report's first bytes
    } cases[] = {
        {ReportView::why, {"--why", "-n", "3"}, "PID "},
        {ReportView::cgroups, {"--cgroups", "-n", "3"}, "MEMCG "},
        {ReportView::headroom, {"--headroom", "-n", "3"}, "ACTOR "},
        {ReportView::history, {"--history", "-n", "3"}, ""},
        {ReportView::ranking, {"-n", "3"}, "PID "},
    };
    w.top_entry->set_text("3");
    for (bool by_key : {true, false}) {
        for (const auto &c : cases) {
            int i = static_cast<int>(c.view);
            SCOPED_TRACE(std::string(view_table[i].caption) + (by_key ? " by key" : " by click"));
            if (by_key) {
                settle(key_event(XK_1 + i, Mod1Mask));
            } else {
                const Widget &tab = w.view_tabs[i]->w;
                int x = (tab.x1 + tab.x2) / 2, y = (tab.y1 + tab.y2) / 2;
                settle(button_event(ButtonPress, x, y));
                settle(button_event(ButtonRelease, x, y));
                EXPECT_FALSE(tab.focused) << "a tab takes no focus";
                EXPECT_TRUE(w.top_entry->w.focused);
            }
            EXPECT_EQ(live_view().words, c.words);
            EXPECT_EQ(w.result_view->w.text.rfind(c.header, 0), 0u) << w.result_view->w.text;
            // The kernel log may gain a kill between the two reads.
            std::string want = console_text(c.words);
            if (c.view == ReportView::history && w.result_view->w.text != want)
                want = console_text(c.words);
            EXPECT_EQ(w.result_view->w.text, want);
            // The tab in use drawn pressed (the style's pressed fill), the others not.
            redraw_all();
            XSync(test_window().display, False);
            for (int t = 0; t < view_count; t++) {
                EXPECT_EQ(w.view_tabs[t]->latched, t == i) << view_table[t].caption;
                const Widget &tab = w.view_tabs[t]->w;
                EXPECT_EQ(frame_pixel(tab.x1 + 2, (tab.y1 + tab.y2) / 2),
                          t == i ? pressed_face : face)
                    << view_table[t].caption;
            }
            // Views without a walk of /proc (the history) leave the scale alone.
            EXPECT_EQ(w.title_label->w.text,
                      "Who the kernel would kill first, by OOM score (0-1000).");
        }
    }
    // The refresh scans the view shown.
    settle(key_event(XK_2, Mod1Mask));
    fm.process(14, "newcomer", 900, 0, 1000, "/web");
    testing::internal::CaptureStdout();
    refresh_scan();
    testing::internal::GetCapturedStdout();
    settle(XEvent{});
    EXPECT_EQ(w.result_view->w.text, console_text({"--why", "-n", "3"}));
    EXPECT_NE(w.result_view->w.text.find("newcomer"), std::string::npos) << w.result_view->w.text;
    // Alt with another key, and a digit without Alt, choose no view.
    settle(key_event(XK_2, Mod1Mask));
    EXPECT_EQ(settle(key_event(XK_6, Mod1Mask)).size(), 0u);
    EXPECT_EQ(settle(key_event(XK_3, ControlMask | Mod1Mask)).size(), 0u);
    EXPECT_EQ(live_view().view, ReportView::why);
    w.top_entry->set_text("");
}

// A switch while a scan runs: the report of the view left is never shown,
// and the status says a scan runs until the new view's report is in.
TEST_F(ViewsTest, ASwitchWhileAScanRunsShowsOnlyTheNewView)
{
    Widgets &w = widgets();
    settle(key_event(XK_2, Mod1Mask));
    const std::string before = w.result_view->w.text;
    ASSERT_EQ(before, console_text({"--why"}));
    MainWindow &win = test_window();
    testing::internal::CaptureStdout();
    XEvent alt1 = key_event(XK_1, Mod1Mask), alt3 = key_event(XK_3, Mod1Mask);
    dispatch_window_event(alt1, win); // the ranking, taken by the loop only after the switch
    ScanResult left;
    ASSERT_TRUE(wait_scan_result(live_scan(), 20, left));
    dispatch_window_event(alt3, win);
    show_scan_result(left);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(w.result_view->w.text, before) << "the ranking shown after the switch to cgroups";
    EXPECT_NE(w.status_label->w.text.find("; scanning..."), std::string::npos)
        << w.status_label->w.text;
    for (const std::string &s : settle(XEvent{}))
        EXPECT_NE(s.find("; scanning..."), std::string::npos) << s;
    EXPECT_EQ(w.result_view->w.text, console_text({"--cgroups"}));
    EXPECT_EQ(w.status_label->w.text.find("; scanning..."), std::string::npos);
    EXPECT_EQ(w.status_label->w.text.rfind("Scanned 5 processes at ", 0), 0u)
        << w.status_label->w.text;
}

// Return on a row, or a double click on it, shows that cgroup's ranking:
// the whole path however the table cut it, and whatever bytes it holds, as
// one word; Escape (or the tab) leads back to the list.
TEST_F(ViewsTest, ARowOfTheCgroupsViewOpensThatCgroupsRanking)
{
    Widgets &w = widgets();
    TextView &view = *w.result_view;
    settle(key_event(XK_3, Mod1Mask));
    ASSERT_EQ(view.w.text, console_text({"--cgroups"}));
    ASSERT_EQ(live_view().cgroup_paths.size(), 3u) << view.w.text;
    const int line_height = view.line_height();
    for (size_t row = 0; row < live_view().cgroup_paths.size(); row++) {
        const std::string path = live_view().cgroup_paths[row];
        SCOPED_TRACE(path);
        for (bool by_return : {true, false}) {
            if (by_return) {
                // The caret on the row, the report focused.
                size_t at = 0;
                for (size_t i = 0; i <= row; i++)
                    at = view.w.text.find('\n', at) + 1;
                view.caret = view.anchor = static_cast<int>(at + 3);
                focus_widget(w.focus, &view.w);
                settle(key_event(XK_Return));
            } else {
                int x = view.w.x1 + 60;
                int y = view.w.y1 + view.effective_padding() +
                        static_cast<int>(row + 1) * line_height + line_height / 2;
                settle(button_event(ButtonPress, x, y, 1000));
                settle(button_event(ButtonRelease, x, y, 1050));
                settle(button_event(ButtonPress, x, y, 1100));
                settle(button_event(ButtonRelease, x, y, 1150));
            }
            EXPECT_EQ(live_view().words, (std::vector<std::string>{"--cgroup=" + path}));
            EXPECT_EQ(view.w.text, console_text({"--cgroup", path}));
            EXPECT_EQ(view.w.text.rfind("PID ", 0), 0u) << view.w.text;
            EXPECT_TRUE(w.view_tabs[static_cast<int>(ReportView::cgroups)]->latched);
            const std::string shown_path =
                path.size() <= 40 ? path : path.substr(0, 18) + "..." + path.substr(path.size() - 19);
            EXPECT_NE(w.status_label->w.text.find("; cgroup " + shown_path + " (Escape: back)"),
                      std::string::npos)
                << w.status_label->w.text;
            if (by_return) {
                settle(key_event(XK_Escape));
            } else {
                const Widget &tab = w.view_tabs[static_cast<int>(ReportView::cgroups)]->w;
                int x = (tab.x1 + tab.x2) / 2, y = (tab.y1 + tab.y2) / 2;
                settle(button_event(ButtonPress, x, y));
                settle(button_event(ButtonRelease, x, y));
            }
            EXPECT_EQ(live_view().words, (std::vector<std::string>{"--cgroups"}));
            EXPECT_EQ(view.w.text, console_text({"--cgroups"}));
            EXPECT_EQ(w.status_label->w.text.find("; cgroup "), std::string::npos);
        }
    }
    // Sorted by a click on a heading (largest limit first: another order
    // than the console's), each row still opens the cgroup it names.
    ASSERT_EQ(view.header_lines, 1) << "the cgroups table's header is pinned";
    const size_t use = view.w.text.find("LIMIT kB");
    ASSERT_NE(use, std::string::npos);
    const int header_y = view.w.y1 + view.effective_padding() + line_height / 2;
    const int use_x = view.w.x1 + view.effective_padding() +
                      text_width(view.w.style().font, view.w.text.substr(0, use)) + 2 -
                      view.scroll_x;
    const std::string console_order = view.w.text;
    settle(button_event(ButtonPress, use_x, header_y, 5000));
    settle(button_event(ButtonRelease, use_x, header_y, 5050));
    ASSERT_NE(view.w.text, console_order) << "the click sorted the rows";
    for (int line = 1; line <= 3; line++) {
        SCOPED_TRACE(line);
        size_t at = 0;
        for (int i = 0; i < line; i++)
            at = view.w.text.find('\n', at) + 1;
        const std::string row = view.w.text.substr(at, view.w.text.find('\n', at) - at);
        ASSERT_TRUE(open_cgroup_row(line));
        settle(XEvent{});
        ASSERT_EQ(live_view().words.size(), 1u);
        const std::string path = live_view().words[0].substr(std::string("--cgroup=").size());
        const std::string column =
            path.size() <= 40 ? path : path.substr(0, 18) + "..." + path.substr(path.size() - 19);
        EXPECT_EQ(row.rfind(column + " ", 0), 0u) << row << " opened " << path;
        settle(key_event(XK_Escape));
        // Back in the list: the sort is the window's, kept or not; take it again.
        if (view.w.text == console_order) {
            settle(button_event(ButtonPress, use_x, header_y, 6000 + 1000 * line));
            settle(button_event(ButtonRelease, use_x, header_y, 6050 + 1000 * line));
        }
    }
    // The header, and a line past the rows, name no cgroup.
    EXPECT_FALSE(open_cgroup_row(0));
    EXPECT_FALSE(open_cgroup_row(4));
    // Return on a row elsewhere (the ranking's) opens nothing.
    settle(key_event(XK_1, Mod1Mask));
    EXPECT_FALSE(open_cgroup_row(1));
    EXPECT_FALSE(leave_cgroup());
}

// Figures that move between two runs of the same words: how long the scan
// took, and what the machine's kernel log says (other programs' OOM kills
// come and go in it).
std::string without_moving_figures(const std::string &text)
{
    static const std::regex json("\"scan_seconds\":[0-9.e+-]+");
    static const std::regex prom("\n(killrank_scan_duration_seconds|killrank_oom_kills_total|"
                                 "killrank_last_oom_kill_timestamp_seconds)[ {][^\n]*");
    return std::regex_replace(std::regex_replace(text, json, ""), prom, "");
}

// Ctrl+S, a path and Return (or Ctrl+S again): the view shown, written as
// the console writes it for the same words; a save that cannot be made is
// said in the status and leaves no file; Escape closes the prompt unsaved.
TEST_F(ViewsTest, CtrlSSavesTheViewShownAsTheConsoleWritesIt)
{
    Widgets &w = widgets();
    SavePrompt &p = save_prompt();
    const std::string dir = make_temp_dir();
    const struct {
        ReportView view;
        SaveFormat format;
        std::vector<std::string> console; // the console's words for the same file
        bool second_ctrl_s;               // saved with Ctrl+S rather than Return
    } cases[] = {
        {ReportView::ranking, SaveFormat::json, {"--json"}, false},
        {ReportView::cgroups, SaveFormat::json, {"--cgroups", "--json"}, true},
        {ReportView::why, SaveFormat::prometheus, {"--why", "--prometheus"}, false},
        {ReportView::cgroups, SaveFormat::prometheus, {"--cgroups", "--prometheus"}, true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(n);
        settle(key_event(XK_1 + static_cast<int>(c.view), Mod1Mask));
        settle(key_event(XK_s, ControlMask));
        ASSERT_TRUE(p.open);
        EXPECT_TRUE(p.path->w.focused);
        EXPECT_FALSE(w.last_line_label->w.visible) << "the row takes the last line's place";
        const std::string path = dir + "/view " + std::to_string(n++) + (c.format == SaveFormat::json ? ".json" : ".prom");
        p.path->set_text(path);
        Button *format = c.format == SaveFormat::json ? p.json : p.prometheus;
        int x = (format->w.x1 + format->w.x2) / 2, y = (format->w.y1 + format->w.y2) / 2;
        settle(button_event(ButtonPress, x, y));
        settle(button_event(ButtonRelease, x, y));
        EXPECT_TRUE(format->latched);
        EXPECT_NE(p.json->latched, p.prometheus->latched);
        focus_widget(w.focus, &p.path->w);
        settle(c.second_ctrl_s ? key_event(XK_s, ControlMask) : key_event(XK_Return));
        EXPECT_FALSE(p.open);
        EXPECT_TRUE(w.last_line_label->w.visible);
        const std::string status = w.status_label->w.text;
        EXPECT_NE(status.find("; saved as " + std::string(c.format == SaveFormat::json
                                                              ? "JSON"
                                                              : "Prometheus text") +
                              " to " + path),
                  std::string::npos)
            << status;
        std::vector<std::string> words = c.console;
        std::string want;
        if (c.format == SaveFormat::json) {
            want = run_console(words).out;
        } else {
            words.push_back(dir + "/console.prom");
            ASSERT_EQ(run_console(words).exit_code, 0);
            want = read_file(dir + "/console.prom");
        }
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(without_moving_figures(read_file(path)), without_moving_figures(want));
    }

    // Refused: no file, a folder that is not there, a view the format does
    // not serve. Nothing is written and the status says why.
    const struct {
        ReportView view;
        SaveFormat format;
        std::string path, said;
    } refused[] = {
        {ReportView::ranking, SaveFormat::json, "", "not saved: no file given"},
        {ReportView::ranking, SaveFormat::json, dir + "/none/x.json",
         "not saved: " + dir + "/none/x.json: No such file or directory"},
        {ReportView::history, SaveFormat::prometheus, dir + "/h.prom",
         "not saved: killrank: error: --history cannot be combined with --prometheus"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.said);
        settle(key_event(XK_1 + static_cast<int>(r.view), Mod1Mask));
        settle(key_event(XK_s, ControlMask));
        p.path->set_text(r.path);
        (r.format == SaveFormat::json ? p.json : p.prometheus)->activate();
        focus_widget(w.focus, &p.path->w);
        settle(key_event(XK_Return));
        const std::string status = w.status_label->w.text;
        EXPECT_NE(status.find("; " + r.said), std::string::npos) << status;
        EXPECT_EQ(status.find("saved as"), std::string::npos) << status;
        EXPECT_FALSE(file_exists(r.path));
        if (p.open)
            settle(key_event(XK_Escape));
    }

    // Escape: closed, nothing written, the focus back where it was.
    focus_widget(w.focus, &w.result_view->w);
    settle(key_event(XK_s, ControlMask));
    p.path->set_text(dir + "/escaped.json");
    settle(key_event(XK_Escape));
    EXPECT_FALSE(p.open);
    EXPECT_TRUE(w.result_view->w.focused);
    EXPECT_FALSE(file_exists(dir + "/escaped.json"));
    EXPECT_EQ(w.focus.members.size(), 5u) << "the row left the focus chain";
    remove_tree(dir);
}

// The gauge draws the sample the worker published: each bar's strip filled
// to its share, in the accent colour; and the worker does publish this
// machine's figures (its MemTotal, which cannot move) without a metrics log.
TEST_F(ViewsTest, TheGaugeDrawsTheWorkersSampleAsBars)
{
    MainWindow &win = test_window();
    MemoryGauge &gauge = memory_gauge();
    MeminfoFigures machine;
    std::string error;
    ASSERT_TRUE(read_meminfo("/proc/meminfo", machine, error)) << error;
    bool from_worker = false;
    for (int i = 0; i < 200 && !from_worker; i++) {
        XEvent ignored;
        while (XPending(win.display) > 0)
            XNextEvent(win.display, &ignored);
        live_view().paused = true; // no refresh meanwhile: only the gauge wakes the wait
        wait_for_input(win);
        from_worker = gauge.has_sample && gauge.sample.meminfo.mem_total_kb == machine.mem_total_kb;
    }
    live_view().paused = false;
    EXPECT_TRUE(from_worker) << "no sample of this machine from the worker";

    MemorySample sample;
    sample.meminfo.mem_total_kb = 4096000;
    sample.meminfo.mem_available_kb = 1024000;
    sample.meminfo.swap_total_kb = 2097152;
    sample.meminfo.swap_free_kb = 1572864;
    sample.pressure_read = true;
    sample.pressure.some.present = true;
    sample.pressure.some.avg10 = 12.5;
    publish_sample(window_samples(), sample);
    wait_for_input(win);
    ASSERT_EQ(gauge.sample.meminfo.mem_available_kb, 1024000);
    redraw_all();
    XSync(win.display, False);
    const int width = main_frame().width;
    XImage *image = XGetImage(win.display, main_frame().pixmap, 0, 0, width, main_frame().height,
                              AllPlanes, ZPixmap);
    ASSERT_TRUE(image);
    const unsigned long accent = (60ul << 16) | (120ul << 8) | 200ul;
    // The strip's row: 3 pixels thick, ending 3 above the gauge's bottom.
    const int strip_y = gauge.w.y2 - 4;
    const double shares[gauge_bars] = {0.25, 0.75, 0.125};
    const int bar = (gauge.w.width() - 2 * 4) / gauge_bars;
    for (int i = 0; i < gauge_bars; i++) {
        SCOPED_TRACE(i);
        int x1 = gauge.w.x1 + i * (bar + 4), x2 = i == gauge_bars - 1 ? gauge.w.x2 : x1 + bar;
        int filled = 0;
        for (int x = x1; x <= x2; x++)
            filled += (XGetPixel(image, x, strip_y) & 0xFFFFFF) == accent;
        int inner = x2 - x1 - 8;
        EXPECT_NEAR(filled, inner * shares[i], 1.0);
    }
    XDestroyImage(image);
}

TEST(GaugeReadings, FiguresAndSharesOfASample)
{
    const struct {
        long long total, available, swap_total, swap_free;
        bool psi;
        double avg10;
        const char *figures[gauge_bars];
        double shares[gauge_bars];
    } cases[] = {
        {4096000, 1024000, 2097152, 1048576, true, 0.5, {"1000 MiB", "1.0 GiB", "0.50%"}, {0.25, 0.5, 0.005}},
        {16777216, 16777216, 0, 0, true, 100, {"16.0 GiB", "no swap", "100.00%"}, {1, 0, 1}},
        // Unreadable meminfo, a kernel without PSI.
        {-1, -1, -1, -1, false, 0, {"-", "-", "-"}, {0, 0, 0}},
        // MemAvailable above MemTotal (read across a hot-plug): full, not more.
        {1000, 2000, 4, 8, true, 0, {"2 MiB", "0 MiB", "0.00%"}, {1, 1, 0}},
    };
    for (const auto &c : cases) {
        MemorySample s;
        s.meminfo.mem_total_kb = c.total;
        s.meminfo.mem_available_kb = c.available;
        s.meminfo.swap_total_kb = c.swap_total;
        s.meminfo.swap_free_kb = c.swap_free;
        s.pressure_read = c.psi;
        s.pressure.some.present = c.psi;
        s.pressure.some.avg10 = c.avg10;
        GaugeReading r[gauge_bars];
        gauge_readings(s, r);
        for (int i = 0; i < gauge_bars; i++) {
            EXPECT_EQ(r[i].figure, c.figures[i]) << c.total << " bar " << i;
            EXPECT_DOUBLE_EQ(r[i].fraction, c.shares[i]) << c.total << " bar " << i;
        }
    }
    const struct {
        long long kb;
        const char *shown;
    } sizes[] = {{0, "0 MiB"},           {1047552, "1023 MiB"}, {1048576, "1.0 GiB"},
                 {104805171, "99.9 GiB"}, {104857600, "100 GiB"}, {10484711424LL, "9999 GiB"}};
    for (const auto &z : sizes)
        EXPECT_EQ(gauge_size(z.kb), z.shown) << z.kb;
}

TEST(ViewWords, TheViewsWordThenTheCount)
{
    const struct {
        ReportView view;
        std::string cgroup;
        std::vector<std::string> count, want;
    } cases[] = {
        {ReportView::ranking, "", {}, {}},
        {ReportView::ranking, "", {"-n", "5"}, {"-n", "5"}},
        {ReportView::why, "", {"-n", "0"}, {"--why", "-n", "0"}},
        {ReportView::cgroups, "", {}, {"--cgroups"}},
        {ReportView::headroom, "", {}, {"--headroom"}},
        {ReportView::history, "", {"-n", "2"}, {"--history", "-n", "2"}},
        // A cgroup's ranking, whatever its path holds, as one word.
        {ReportView::cgroups, "/a b", {"-n", "3"}, {"--cgroup=/a b", "-n", "3"}},
        {ReportView::cgroups, "/--json", {}, {"--cgroup=/--json"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(view_words(c.view, c.cgroup, c.count), c.want);
}

TEST(CgroupOfRow, TheRowsPathByItsCutColumn)
{
    const std::string a = "/a", longer = "/" + std::string(60, 'x') + "/leaf";
    auto row = [](const std::string &column) {
        char line[128];
        snprintf(line, sizeof line, "%-40s %12s\n", column.c_str(), "12");
        return std::string(line);
    };
    const std::string header = "MEMCG                                        USAGE kB\n";
    const std::string cut = longer.substr(0, 18) + "..." + longer.substr(longer.size() - 19);
    const std::string report = header + row(a) + row(cut);
    const std::vector<std::string> paths = {a, longer};
    EXPECT_EQ(cgroup_of_row(report, 1, paths), a);
    EXPECT_EQ(cgroup_of_row(report, 2, paths), longer);
    // Rows in another order than the paths: found by the column.
    EXPECT_EQ(cgroup_of_row(header + row(cut) + row(a), 1, paths), longer);
    EXPECT_EQ(cgroup_of_row(report, 0, paths), "");
    EXPECT_EQ(cgroup_of_row(report, 3, paths), "");
    EXPECT_EQ(cgroup_of_row("PID  COMMAND\n" + row(a), 1, paths), "") << "not the cgroups view";
    // A row whose column matches no path, or two paths cut alike.
    EXPECT_EQ(cgroup_of_row(header + row("/b"), 1, paths), "");
    const std::string twin = longer.substr(0, 30) + "y" + longer.substr(31);
    EXPECT_EQ(cgroup_of_row(header + row(cut), 1, {"/b", twin, longer}), "");
}

} // namespace
