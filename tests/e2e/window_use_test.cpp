// The window as a person uses it, under openbox with XTest input: the wheel
// scrolls the report, a drag selects report text that other clients read as
// PRIMARY (and as CLIPBOARD after Ctrl+C) with xclip, the form fills windows
// of any size, and the manager reads the window's size hints, EWMH name and
// pid (xprop). Everything is drawn without a theme, so the flat form's text
// can be compared with text the test draws in the same font.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/x11/xvfb.h"

namespace {

const char title[] = "killrank - util_quadra";
const Rgb8 white = {255, 255, 255};
const Rgb8 field_border = {60, 60, 60}; // the default style's border, flat
const Rgb8 highlight = {180, 205, 245}; // the report view's selection, no theme

// The flat report view: text starts 6 pixels inside its box, 7-pixel glyphs,
// lines of ascent + descent + 4.
const int view_text_x = 26;
const int glyph_width = 7;

class WindowUseTest : public testing::Test {
protected:
    static void SetUpTestSuite() { wm_started = start_window_manager(test_xvfb().display, wm); }
    static void TearDownTestSuite() { stop_window_manager(wm); }

    void SetUp() override
    {
        ASSERT_TRUE(wm_started) << "openbox did not start";
        ASSERT_TRUE(open_test_screen(display, font, line)) << "no display or font for the test";
        report = split_lines(example_report);
    }
    void TearDown() override
    {
        kill_child(app);
        close_test_screen(display, font);
    }

    // Starts killrank and waits until the manager has framed it at its
    // final size and the launch frame is drawn (with the report's first lines
    // unless `report_wraps`: in a narrow window they wrap).
    void launch(const std::vector<std::string> &args, bool report_wraps = false)
    {
        kill_child(app);
        app = Child();
        ASSERT_TRUE(spawn_window(app, args));
        window = find_window(display, title, 10000);
        ASSERT_TRUE(window) << app.err;
        ASSERT_TRUE(wait_until(app, [&] { return app.out == example_report; }, 5000));
        ASSERT_TRUE(wait_until(app, [&] {
            int x, y;
            return window_frame(display, window, x, y, width, height) && grab() &&
                   shows_form(0, report_wraps ? 0 : 3);
        }, 5000)) << "the launch frame at " << width << "x" << height;
    }

    bool grab() { return grab_window(display, window, picture); }

    // The form as launched, the report view showing `count` lines from its
    // line `first` on top.
    bool shows_form(int first, int count = 3)
    {
        FormText want;
        want.view_lines.assign(report.begin() + first,
                               report.begin() + std::min<size_t>(report.size(), first + count));
        return shows_form_lines(want);
    }

    // The form as launched with the report's header in place and its rows
    // scrolled by `top`: the view's next `rows` rows show lines top + 1 on.
    bool shows_form_scrolled(int top, int rows = 2)
    {
        FormText want;
        want.view_lines.push_back(report[0]);
        for (int i = 1; i <= rows && top + i < static_cast<int>(report.size()); i++)
            want.view_lines.push_back(report[top + i]);
        return shows_form_lines(want);
    }

    bool shows_form_lines(FormText &want)
    {
        want.status = "mock data (launch)";
        want.last_line = "example OOM ranking, postgres first to die";
        return flat_form_shows(display, font, picture, want, height);
    }

    // Polls the window's pixels until `done` holds (the program redraws on
    // its own time).
    bool wait_for_pixels(const std::function<bool()> &done)
    {
        return wait_until(app, [&] { return grab() && done(); }, 5000);
    }

    // Window point of byte `column` on report line `row` (at the view's top).
    int column_x(int column) const { return view_text_x + column * glyph_width; }
    int row_y(int row) const { return 152 + 6 + row * line + line / 2; }

    // What another client reads from a selection, with xclip.
    std::string read_selection(const std::string &selection, const std::string &target,
                               int *status = nullptr)
    {
        Child xclip;
        if (!spawn(xclip, "xclip", {"-o", "-selection", selection, "-t", target}))
            return "(xclip did not start)";
        int rc = wait_exit(xclip, 5000);
        if (status)
            *status = rc;
        return xclip.out;
    }

    // Whether the report view's visible row `row` shows `text` (the rows
    // without the caret: it is drawn over its line's glyphs).
    bool view_row_shows(int row, const std::string &text, Rgb8 background = white)
    {
        int baseline = 152 + 6 + row * line + font.ascent;
        return shows_text(display, font, picture, view_text_x, baseline, text, {20, 20, 20},
                          background, 0, true);
    }

    // A key pressed with `modifier` held (XTest).
    void key_with(KeySym modifier, KeySym key)
    {
        KeyCode m = XKeysymToKeycode(display, modifier);
        XTestFakeKeyEvent(display, m, True, 0);
        press_keys(display, {key});
        XTestFakeKeyEvent(display, m, False, 0);
        XSync(display, False);
    }

    std::string xprop(const std::vector<std::string> &properties)
    {
        Child p;
        std::vector<std::string> args = {"-id", std::to_string(window)};
        args.insert(args.end(), properties.begin(), properties.end());
        if (!spawn(p, "xprop", args))
            return std::string();
        wait_exit(p, 5000);
        return p.out;
    }

    static pid_t wm;
    static bool wm_started;
    Display *display = nullptr;
    TextFont font;
    int line = 0;
    std::vector<std::string> report;
    Child app;
    Window window = 0;
    int width = 0, height = 0;
    Picture picture;
};

pid_t WindowUseTest::wm = -1;
bool WindowUseTest::wm_started = false;

TEST_F(WindowUseTest, WheelScrollsTheReportByThreeLinesWithinItsLength)
{
    // 263 high: the report view shows three of the example's six lines, the
    // header on top and two rows under it.
    launch({"--geometry", "760x263"});
    ASSERT_EQ(height, 263);
    const int x = 300, y = row_y(1);
    const struct {
        unsigned button;
        int notches, top; // rows scrolled past under the header afterwards
    } steps[] = {
        {5, 1, 3}, // down three lines
        {5, 2, 4}, // no further than the last page (five rows and the empty last line)
        {4, 1, 1}, // up three
        {4, 3, 0}, // no further than the top
    };
    for (const auto &s : steps) {
        turn_wheel(display, window, x, y, s.button, s.notches);
        EXPECT_TRUE(wait_for_pixels([&] { return shows_form_scrolled(s.top); }))
            << "button " << s.button << " x" << s.notches << ": line " << s.top + 1
            << " under the header";
    }
}

TEST_F(WindowUseTest, DragSelectsReportTextForOtherClients)
{
    launch({});
    const struct {
        int row1, col1, row2, col2;
        std::string text;
    } drags[] = {
        {1, 0, 1, 4, "4211"},                                   // a PID
        {2, 8, 1, 7, "postgres               640     +0    1843200  FIRST TO DIE\n4212   r"},
        {0, 0, 0, 3, "PID"},
    };
    for (const auto &d : drags) {
        SCOPED_TRACE(d.text);
        drag(display, window, column_x(d.col1), row_y(d.row1), column_x(d.col2), row_y(d.row2));
        EXPECT_TRUE(wait_until(app, [&] { return read_selection("primary", "UTF8_STRING") == d.text; },
                               5000))
            << read_selection("primary", "UTF8_STRING");
        EXPECT_EQ(read_selection("primary", "STRING"), d.text);
    }

    // The last drag's bytes are drawn on the highlight, the rest of the line not.
    int top = 152 + 6; // first line's top
    EXPECT_TRUE(wait_for_pixels([&] { return picture.at(column_x(1), top) == highlight; }));
    EXPECT_EQ(picture.at(column_x(5), top), white);

    int rc = 0;
    std::string targets = read_selection("primary", "TARGETS", &rc);
    EXPECT_EQ(rc, 0);
    for (const char *t : {"TARGETS", "UTF8_STRING", "STRING"})
        EXPECT_NE(targets.find(t), std::string::npos) << targets;
    read_selection("primary", "image/png", &rc);
    EXPECT_NE(rc, 0) << "a target the window does not offer is refused";

    // Ctrl+C puts the same text on the clipboard. The keys go to the window
    // with the focus, which the manager may not have given it yet.
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    KeyCode control = XKeysymToKeycode(display, XK_Control_L), c = XKeysymToKeycode(display, XK_c);
    XTestFakeKeyEvent(display, control, True, 0);
    XTestFakeKeyEvent(display, c, True, 0);
    XTestFakeKeyEvent(display, c, False, 0);
    XTestFakeKeyEvent(display, control, False, 0);
    XSync(display, False);
    EXPECT_TRUE(wait_until(app, [&] { return read_selection("clipboard", "UTF8_STRING") == "PID"; },
                           5000))
        << read_selection("clipboard", "UTF8_STRING");

    // A new report (the example again) takes the highlight away, and with it
    // the window's PRIMARY; the CLIPBOARD copy stays.
    click(display, window, example_button_x, button_row_y);
    EXPECT_TRUE(wait_for_pixels([&] { return picture.at(column_x(1), top) == white; }));
    EXPECT_TRUE(wait_until(app, [&] { return XGetSelectionOwner(display, XA_PRIMARY) != window; },
                           5000));
    EXPECT_EQ(read_selection("primary", "UTF8_STRING"), "");
    EXPECT_EQ(read_selection("clipboard", "UTF8_STRING"), "PID");

    // Another client taking PRIMARY ends the window's offer and its highlight.
    drag(display, window, column_x(0), row_y(0), column_x(3), row_y(0));
    ASSERT_TRUE(wait_until(app, [&] { return read_selection("primary", "UTF8_STRING") == "PID"; },
                           5000));
    Child owner;
    ASSERT_TRUE(spawn(owner, "xclip", {"-i", "-selection", "primary", "-l", "1", "/dev/null"}));
    EXPECT_TRUE(wait_for_pixels([&] { return picture.at(column_x(1), top) == white; }));
    EXPECT_EQ(read_selection("clipboard", "UTF8_STRING"), "PID");
    kill_child(owner);
    EXPECT_TRUE(alive(app));
}

// The report from the keyboard, in a window three report lines high (the
// header and two rows under it): the page keys take the caret along by the
// two rows (the next arrow goes on from there), Ctrl+Home and Ctrl+End go
// to the ends, Ctrl+A and Shift with the arrows select (other clients read
// it as PRIMARY), and a double click takes a word.
TEST_F(WindowUseTest, ReportKeysPageSelectAndDoubleClickAWord)
{
    launch({"--geometry", "760x263"});
    // Keys sent at once could overtake the click, which openbox holds until
    // it has focused the window: a moment for the click to arrive first.
    // (On line 1: a click on the header would sort by its column; at column
    // 2: the click on line 1 below must not make a double click with it.)
    click(display, window, column_x(2), row_y(1));
    pump(app, 300);
    // Page_Down: rows from line 3, the caret on it; Down: the caret to line
    // 4 on the last row (drawn over its glyphs), the view stays.
    press_keys(display, {XK_Page_Down, XK_Down});
    EXPECT_TRUE(wait_for_pixels([&] { return view_row_shows(0, report[0]) &&
                                             view_row_shows(1, report[3]); }))
        << "the view went back up";
    key_with(XK_Control_L, XK_End); // the empty last line at the bottom
    EXPECT_TRUE(wait_for_pixels([&] { return view_row_shows(0, report[0]) &&
                                             view_row_shows(1, report[5]); }));
    key_with(XK_Control_L, XK_Home);
    EXPECT_TRUE(wait_for_pixels([&] { return view_row_shows(1, report[1]) &&
                                             view_row_shows(2, report[2]); }));

    key_with(XK_Control_L, XK_a);
    EXPECT_TRUE(wait_until(app, [&] {
        return read_selection("primary", "UTF8_STRING") == example_report;
    }, 5000)) << read_selection("primary", "UTF8_STRING");
    // From the start of line 1, Shift+Down twice: lines 1 and 2.
    click(display, window, column_x(0), row_y(1));
    pump(app, 300);
    key_with(XK_Shift_L, XK_Down);
    key_with(XK_Shift_L, XK_Down);
    EXPECT_TRUE(wait_until(app, [&] {
        return read_selection("primary", "UTF8_STRING") == report[1] + "\n" + report[2] + "\n";
    }, 5000)) << read_selection("primary", "UTF8_STRING");

    // A double click on "redis-server" (line 2, columns 7 to 18), under the
    // header now: the view followed the caret down to line 3.
    click(display, window, column_x(10), row_y(1));
    click(display, window, column_x(10), row_y(1));
    EXPECT_TRUE(wait_until(app, [&] {
        return read_selection("primary", "UTF8_STRING") == "redis-server";
    }, 5000)) << read_selection("primary", "UTF8_STRING");
}

// A drag that rests below the report keeps it scrolling: after a second
// and a half without motion the view has reached the report's end.
TEST_F(WindowUseTest, DragRestingBelowTheReportKeepsScrolling)
{
    launch({"--geometry", "760x263"});
    size_t mark = app.out.size();
    click(display, window, scan_button_x, button_row_y);
    ASSERT_TRUE(wait_until(app, [&] { return count_lines(app.out.substr(mark)) == 11; }, 10000))
        << app.out.substr(mark);
    std::vector<std::string> scan = split_lines(app.out.substr(mark));
    ASSERT_TRUE(wait_for_pixels([&] { return view_row_shows(0, scan[0]); }));
    int x, y, w, h;
    ASSERT_TRUE(window_frame(display, window, x, y, w, h));
    XTestFakeMotionEvent(display, -1, x + column_x(2), y + row_y(0), 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeMotionEvent(display, -1, x + column_x(2), y + h - 30, 0); // below the view
    XSync(display, False);
    pump(app, 1500);
    // Eleven lines and the empty one after the last newline: the last page
    // shows line 10, selected, above the empty one, under the header, which
    // is selected from its third byte on.
    EXPECT_TRUE(wait_for_pixels([&] {
        return view_row_shows(1, scan[10], highlight) &&
               shows_text(display, font, picture, column_x(2), 152 + 6 + font.ascent,
                          scan[0].substr(2), {20, 20, 20}, highlight, 0, true);
    }));
    XTestFakeButtonEvent(display, 1, False, 0);
    XSync(display, False);
    std::string rest = app.out.substr(mark + 2); // from the third byte of the header on
    EXPECT_TRUE(wait_until(app, [&] { return read_selection("primary", "UTF8_STRING") == rest; },
                           5000)) << read_selection("primary", "UTF8_STRING");
}

// The Top N entry takes a paste as it takes typing: Ctrl+V and Shift+Insert
// from the CLIPBOARD, a middle click from PRIMARY (another client, xclip,
// owns each), over the text Ctrl+A selected; Return then scans for that
// count.
TEST_F(WindowUseTest, EntryTakesPastesFromTheClipboardAndPrimary)
{
    launch({});
    struct TempDir {
        std::string path = make_temp_dir();
        ~TempDir() { remove_tree(path); }
    } temp;
    KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    const struct {
        const char *how;
        const char *selection;
        const char *text;
        int rows;        // the report's rows after Return
        bool select_all; // Ctrl+A first (the paste replaces "4"), else emptied
    } pastes[] = {
        {"ctrl+v", "clipboard", "4", 4, false},
        {"shift+insert", "clipboard", "\n2\n", 2, true},
        {"middle click", "primary", "3", 3, false},
    };
    for (const auto &p : pastes) {
        SCOPED_TRACE(p.how);
        std::string file = temp.path + "/paste";
        FILE *f = fopen(file.c_str(), "w");
        ASSERT_TRUE(f);
        fputs(p.text, f);
        fclose(f);
        Child owner;
        ASSERT_TRUE(spawn(owner, "xclip", {"-quiet", "-i", "-selection", p.selection, file}));
        ChildGuard guard{owner};
        ASSERT_TRUE(wait_until(owner, [&] {
            return read_selection(p.selection, "UTF8_STRING") == p.text;
        }, 5000));
        click(display, window, entry_x, entry_y);
        pump(app, 300); // the click first, then the keys
        if (p.select_all)
            key_with(XK_Control_L, XK_a);
        else
            press_keys(display, {XK_End, XK_BackSpace, XK_BackSpace});
        std::string how = p.how;
        if (how == "ctrl+v") {
            XTestFakeKeyEvent(display, control, True, 0);
            press_keys(display, {XK_v});
            XTestFakeKeyEvent(display, control, False, 0);
        } else if (how == "shift+insert") {
            XTestFakeKeyEvent(display, shift, True, 0);
            press_keys(display, {XK_Insert});
            XTestFakeKeyEvent(display, shift, False, 0);
        } else {
            XTestFakeMotionEvent(display, -1, 0, 0, 0); // away, then the click on the entry
            int x, y, w, h;
            ASSERT_TRUE(window_frame(display, window, x, y, w, h));
            XTestFakeMotionEvent(display, -1, x + entry_x, y + entry_y, 0);
            XTestFakeButtonEvent(display, 2, True, 0);
            XTestFakeButtonEvent(display, 2, False, 0);
        }
        XSync(display, False);
        pump(app, 300);
        size_t mark = app.out.size();
        press_keys(display, {XK_Return});
        EXPECT_TRUE(wait_until(app, [&] { return count_lines(app.out.substr(mark)) == p.rows + 1; },
                               10000))
            << app.out.substr(mark);
    }
}

// The form fills the window: the entry and report view reach 20 pixels from
// its right edge, the report view 48 from its bottom, with the last-line
// label below it; nothing lies outside.
TEST_F(WindowUseTest, FormFillsSmallAndFullScreenWindows)
{
    const std::vector<std::string> sizes[] = {
        {"--geometry", "400x300"},
        {"--fullscreen"},
        {"--geometry", "200x150"}, // the manager enlarges it to the minimum
    };
    for (const auto &args : sizes) {
        SCOPED_TRACE(args.back());
        launch(args, args.back() != "--fullscreen");
        if (HasFatalFailure())
            return;
        int right = width - 20;
        EXPECT_FALSE(picture.at(right, 28) == white) << "entry's right edge";
        EXPECT_EQ(picture.at(right, 152 + 20), field_border) << "view's right edge";
        EXPECT_EQ(picture.at(200, height - 48), field_border) << "view's bottom edge";
        EXPECT_EQ(picture.at(right + 1, 28), white);
        EXPECT_EQ(picture.at(200, height - 47), white);
        // The widest fixed text, whole on its line.
        EXPECT_TRUE(shows_text(display, font, picture, 22, 55 + 3 + font.ascent,
                               "Who the kernel would kill first, by OOM score (0-1000).",
                               {20, 20, 20}, white, 0));
    }
}

// What a task bar and the manager read: the program's icon in three sizes,
// and full screen asked for as EWMH says, which openbox then gives (the
// whole screen, no frame).
TEST_F(WindowUseTest, ManagerReadsTheIconAndTheFullScreenState)
{
    launch({"--fullscreen"}, true);
    std::string props = xprop({"_NET_WM_ICON", "_NET_WM_STATE"});
    for (const char *icon : {"Icon (16 x 16)", "Icon (32 x 32)", "Icon (48 x 48)"})
        EXPECT_NE(props.find(icon), std::string::npos) << props.substr(0, 300);
    EXPECT_NE(props.find("_NET_WM_STATE_FULLSCREEN"), std::string::npos)
        << props.substr(props.find("_NET_WM_STATE("));
    int x = 0, y = 0;
    EXPECT_TRUE(wait_until(app, [&] {
        return window_frame(display, window, x, y, width, height) &&
               width == DisplayWidth(display, DefaultScreen(display)) &&
               height == DisplayHeight(display, DefaultScreen(display));
    }, 5000)) << width << "x" << height;
}

// --geometry WxH+X+Y: the manager keeps the position given (its frame's
// corner there), from the left and top or, with "-", the right and bottom.
TEST_F(WindowUseTest, GeometryPlacesTheWindowWhereAsked)
{
    int sw = DisplayWidth(display, DefaultScreen(display));
    int sh = DisplayHeight(display, DefaultScreen(display));
    launch({"--geometry", "660x320+150+90"}, true);
    int x = 0, y = 0;
    ASSERT_TRUE(window_frame(display, window, x, y, width, height));
    EXPECT_EQ(width, 660);
    EXPECT_GE(x, 150);
    EXPECT_LE(x, 160);
    EXPECT_GE(y, 90);
    EXPECT_LE(y, 130);
    launch({"--geometry", "660x320-0-0"}, true);
    ASSERT_TRUE(window_frame(display, window, x, y, width, height));
    EXPECT_LE(x + width, sw);
    EXPECT_GE(x + width, sw - 10);
    EXPECT_LE(y + height, sh);
    EXPECT_GE(y + height, sh - 10);
}

TEST_F(WindowUseTest, ManagerReadsTheMinimumSizeNameAndPid)
{
    launch({"--geometry", "200x150"}, true);
    std::string props = xprop({"WM_NORMAL_HINTS", "_NET_WM_NAME", "_NET_WM_PID", "WM_CLASS"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(props, m, std::regex(R"(minimum size: (\d+) by (\d+))")))
        << props;
    int min_width = std::stoi(m[1]), min_height = std::stoi(m[2]);
    // The asked-for 200x150 is too small for the form: the manager enlarged
    // the window to the minimum, where the whole form showed (launch()).
    EXPECT_EQ(width, min_width);
    EXPECT_EQ(height, min_height);
    EXPECT_GT(min_width, 200);
    EXPECT_LE(min_width, 760);
    EXPECT_LE(min_height, 560);
    EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = \"killrank - util_quadra\""),
              std::string::npos)
        << props;
    EXPECT_NE(props.find("_NET_WM_PID(CARDINAL) = " + std::to_string(app.pid)), std::string::npos)
        << props;
    EXPECT_NE(props.find("WM_CLASS(STRING) = \"killrank\", \"Killrank\""), std::string::npos)
        << props;
}

} // namespace

// Started without --example, the window's first report is this machine's
// ranking (a sleeper raised to adj 999 before the start is among its rows),
// and a process started after the window opened shows up by the refresh
// alone: the report read back through CLIPBOARD (Ctrl+A, Ctrl+C, xclip).
class LiveWindowTest : public WindowUseTest {
protected:
    // 999: above every ordinary process, below the one at 1000 a test beside
    // this one may mean to rank first.
    bool start_sleeper(Child &child)
    {
        return spawn(child, "sh", {"-c", "echo 999 > /proc/self/oom_score_adj && exec sleep 600"});
    }

    // The report view's text as another client reads it after Ctrl+A, Ctrl+C.
    std::string copied_report()
    {
        key_with(XK_Control_L, XK_a);
        key_with(XK_Control_L, XK_c);
        return read_selection("clipboard", "UTF8_STRING");
    }
};

TEST_F(LiveWindowTest, OpensOnThisMachinesRankingAndRefreshesWithoutAKey)
{
    Child first, later;
    ChildGuard first_guard{first}, later_guard{later}; // also after a failed assertion
    ASSERT_TRUE(start_sleeper(first));
    ASSERT_TRUE(wait_until(first, [&] {
        return read_file("/proc/" + std::to_string(first.pid) + "/oom_score_adj") == "999\n";
    }, 5000)) << "the sleeper's adj";
    ASSERT_TRUE(spawn_killrank(app, {"--interval", "0.5"}));
    window = find_window(display, title, 10000);
    ASSERT_TRUE(window) << app.err;
    // The launch's report on standard output: this machine's, the sleeper first.
    ASSERT_TRUE(wait_until(app, [&] { return count_lines(app.out) >= 2; }, 10000)) << app.err;
    // (Other sleepers of this machine may tie with it: it need not be first.)
    EXPECT_EQ(app.out.rfind("PID    COMMAND", 0), 0u) << app.out;
    EXPECT_NE(app.out.find("\n" + std::to_string(first.pid) + " "), std::string::npos) << app.out;
    EXPECT_EQ(app.out.find("postgres"), std::string::npos) << "not the example";

    // A hundred rows from now on, so that ties elsewhere cannot hide the next one.
    size_t mark = app.out.size();
    press_keys(display, {XK_1, XK_0, XK_0, XK_Return});
    ASSERT_TRUE(wait_until(app, [&] { return count_lines(app.out.substr(mark)) >= 11; }, 10000));
    ASSERT_TRUE(start_sleeper(later));
    const std::string later_row = std::to_string(later.pid) + " ";
    click(display, window, 300, 300); // the report view takes the focus
    std::string report;
    // Two intervals are a second; the rest is room for a loaded machine.
    EXPECT_TRUE(wait_until(app, [&] {
        report = copied_report();
        return report.find("\n" + later_row) != std::string::npos;
    }, 8000)) << report;
    EXPECT_EQ(report.rfind("PID    COMMAND", 0), 0u) << report;
}
