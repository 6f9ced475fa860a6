// The window as a live monitor, under openbox with XTest input: the real
// binary started without --example, read back through its pixels and
// through CLIPBOARD (Ctrl+A, Ctrl+C, xclip), and compared with /proc and
// with the console tool's own text. Start with the fixture's launch_live and
// copied_report; read_view_ink finds the rows, their colours and the
// victim's mark in the report view without knowing the theme.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/x11/xvfb.h"

namespace {

const char title[] = "killrank - util_quadra";
const Rgb8 white = {255, 255, 255};
const Rgb8 flat_text = {20, 20, 20}; // labels and report text without a theme

// The flat form's report view: its box's top at 152, text 6 pixels inside.
const int view_top = 152;
const int view_text_x = 26;
// The status label's top; its text starts at x 22.
const int status_top = 124;

// One table row of the console tool, split into its columns.
struct Row {
    pid_t pid = 0;
    std::string command; // the 20-byte column, trailing blanks dropped
    int adj = 0;
};

// "PID COMMAND SCORE ADJ RSS kB RISK" rows; false for any other line.
bool parse_row(const std::string &line, Row &row)
{
    static const std::regex shape(R"(^(\d+) +(.{20}) +\d+\S* +([+-]?\d+) +\d+  \S.*$)");
    std::smatch m;
    if (!std::regex_match(line, m, shape))
        return false;
    row.pid = static_cast<pid_t>(std::stol(m[1]));
    row.command = m[2];
    row.command.erase(row.command.find_last_not_of(' ') + 1);
    row.adj = std::stoi(m[3]);
    return true;
}

// When `pid` started, in clock ticks since boot (field 22 of its stat
// file); -1 when it is gone.
long long start_ticks(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    // The fields after the name, from the state (field 3) on.
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < stat.size()) {
        size_t space = stat.find(' ', at);
        if (space == std::string::npos)
            space = stat.size();
        fields.push_back(stat.substr(at, space - at));
        at = space + 1;
    }
    return fields.size() > 19 ? std::atoll(fields[19].c_str()) : -1;
}

// Clock ticks since boot now, as start_ticks counts them.
long long ticks_now()
{
    return static_cast<long long>(std::atof(read_file("/proc/uptime").c_str()) *
                                  static_cast<double>(sysconf(_SC_CLK_TCK)));
}

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// A sleeper of the test's own whose adjustment is 999: it ranks above every
// ordinary process, and just below the one at 1000 that a test running
// beside this one may mean to rank first.
bool start_sleeper(Child &child)
{
    if (!spawn(child, "sh", {"-c", "echo 999 > /proc/self/oom_score_adj && exec sleep 600"}))
        return false;
    return wait_until(child, [&] {
        return read_file("/proc/" + std::to_string(child.pid) + "/oom_score_adj") == "999\n" &&
               trimmed(read_file("/proc/" + std::to_string(child.pid) + "/comm")) == "sleep";
    }, 5000);
}

// Idle children that make /proc long enough for a scan to take a while.
// They rank low (adj -900, where the machine lets root lower it): copies of
// the test, they would otherwise tie with the window and its peers and,
// newest, fill the tail of every ranking run beside this test, whose rows
// then went missing when the crowd ended.
struct Crowd {
    std::vector<pid_t> pids;
    ~Crowd()
    {
        for (pid_t p : pids)
            kill(p, SIGKILL);
        for (pid_t p : pids)
            while (waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
};

bool grow_crowd(Crowd &crowd, int count)
{
    const pid_t self = getpid();
    for (int i = 0; i < count; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != self)
                _exit(0);
            int fd = open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
            if (fd >= 0) {
                (void)!write(fd, "-900\n", 5);
                close(fd);
            }
            for (;;)
                pause();
        }
        if (pid < 0)
            return false;
        crowd.pids.push_back(pid);
    }
    return true;
}


int packed(Rgb8 c) { return (c.r << 16) | (c.g << 8) | c.b; }

std::string rgb_text(Rgb8 c)
{
    char text[16];
    snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

// `text` drawn in `fg` on `bg` by the test, in the window's font.
Picture drawn_text(Display *display, const TextFont &font, const std::string &text, Rgb8 fg,
                   Rgb8 bg)
{
    Picture out;
    const int w = XTextWidth(font.font, text.c_str(), static_cast<int>(text.size()));
    const int h = font.ascent + font.descent;
    Pixmap pm = XCreatePixmap(display, DefaultRootWindow(display), static_cast<unsigned>(w),
                              static_cast<unsigned>(h),
                              static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display))));
    GC gc = XCreateGC(display, pm, 0, nullptr);
    XSetForeground(display, gc, static_cast<unsigned long>(packed(bg)));
    XFillRectangle(display, pm, gc, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSetForeground(display, gc, static_cast<unsigned long>(packed(fg)));
    XSetFont(display, gc, font.font->fid);
    XDrawString(display, pm, gc, 0, font.ascent, text.c_str(), static_cast<int>(text.size()));
    XImage *image = XGetImage(display, pm, 0, 0, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    XFreeGC(display, gc);
    XFreePixmap(display, pm);
    if (!image)
        return out;
    out.width = w;
    out.height = h;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned long px = XGetPixel(image, x, y);
            out.rgb.push_back(static_cast<uint8_t>(px >> 16));
            out.rgb.push_back(static_cast<uint8_t>(px >> 8));
            out.rgb.push_back(static_cast<uint8_t>(px));
        }
    XDestroyImage(image);
    return out;
}

// The x where `want` shows in `picture` with its top at `top`, on a glyph
// boundary from `x0` on; -1 when it shows nowhere.
int text_at(const Picture &picture, const Picture &want, int x0, int advance, int top)
{
    for (int x = x0; advance > 0 && x + want.width <= picture.width; x += advance) {
        bool same = true;
        for (int y = 0; same && y < want.height; y++)
            for (int xx = 0; same && xx < want.width; xx++)
                same = picture.at(x + xx, top + y) == want.at(xx, y);
        if (same)
            return x;
    }
    return -1;
}

// What the report view of a window shows, found from its pixels alone: the
// view's fill (themes shade it from top to bottom, so each row has its
// own), the bands of rows that hold ink, and each band's ink colour.
struct ViewInk {
    std::vector<Rgb8> fill_by_row; // indexed from `top`
    int left = 0, top = 0, right = 0, bottom = 0; // the fill's inner box, found by walking
    int text_left = 0;                            // leftmost ink of the first band
    struct Band {
        int y1 = 0, y2 = 0;               // rows y1..y2-1
        Rgb8 fill;                        // the view's fill at the band's middle row
        std::map<int, int> ink_by_colour; // 0xRRGGBB -> pixels, right of text_left
        double least_contrast = 21;       // of any of those pixels on its row's fill
        Rgb8 colour() const
        {
            int best = -1, most = 0;
            for (const auto &[c, n] : ink_by_colour)
                if (n > most) {
                    best = c;
                    most = n;
                }
            return best < 0 ? Rgb8{-1, -1, -1} : hex_rgb(static_cast<uint32_t>(best));
        }
    };
    std::vector<Band> bands;
    std::vector<std::pair<int, Rgb8>> left_ink; // (y, colour) of ink left of text_left
    Rgb8 fill(int y) const { return fill_by_row[static_cast<size_t>(y - top)]; }
};

bool near(Rgb8 a, Rgb8 b, int most)
{
    return std::abs(a.r - b.r) <= most && std::abs(a.g - b.g) <= most &&
           std::abs(a.b - b.b) <= most;
}

// `inside` is a point of the view's fill below its text. The view's inner
// box is walked out from there (its top along the right edge, where no
// text reaches); the fill of each row is the colour most of the row has.
// Ink is any pixel that is not its row's fill. Bands of rows with ink are
// found away from the box's rounded corners (inset by corner_room), lines
// thinner than a glyph left out; the text's left edge is the header's
// leftmost ink, and the rows' colours are counted over `text_width` pixels
// from there (what the window draws beside the text is not the row).
ViewInk read_view_ink(const Picture &p, int inside_x, int inside_y, int text_width)
{
    const int corner_room = 16, thinnest_glyph_band = 4;
    ViewInk v;
    const Rgb8 inside = p.at(inside_x, inside_y);
    v.right = inside_x;
    while (v.right + 1 < p.width && p.at(v.right + 1, inside_y) == inside)
        v.right++;
    v.left = inside_x;
    while (v.left > 0 && p.at(v.left - 1, inside_y) == inside)
        v.left--;
    const int edge = v.right - 3;
    v.top = inside_y;
    while (v.top > 0 && near(p.at(edge, v.top - 1), p.at(edge, v.top), 6))
        v.top--;
    v.bottom = inside_y;
    for (int y = v.top; y <= v.bottom; y++) {
        std::map<int, int> counts;
        for (int x = v.left + corner_room; x < v.right - corner_room; x++)
            counts[packed(p.at(x, y))]++;
        int most = 0, colour = packed(inside);
        for (const auto &[c, n] : counts)
            if (n > most) {
                most = n;
                colour = c;
            }
        v.fill_by_row.push_back(hex_rgb(static_cast<uint32_t>(colour)));
    }
    auto is_ink = [&](int x, int y) { return !(p.at(x, y) == v.fill(y)); };
    auto has_ink = [&](int y, int x1, int x2) {
        for (int x = x1; x < x2; x++)
            if (is_ink(x, y))
                return true;
        return false;
    };
    ViewInk::Band band;
    bool in_band = false;
    for (int y = v.top; y <= v.bottom; y++) {
        bool ink = y < v.bottom && has_ink(y, v.left + corner_room, v.right - corner_room);
        if (ink && !in_band) {
            band = ViewInk::Band();
            band.y1 = y;
            in_band = true;
        }
        // Two empty rows inside a line (the header's descent, between its
        // capitals and the sort mark under its heading) do not split it;
        // lines are further apart.
        if (!ink && in_band && y + 2 < v.bottom &&
            (has_ink(y + 1, v.left + corner_room, v.right) ||
             has_ink(y + 2, v.left + corner_room, v.right)))
            continue;
        if (!ink && in_band) {
            band.y2 = y;
            band.fill = v.fill((band.y1 + band.y2) / 2);
            if (band.y2 - band.y1 >= thinnest_glyph_band)
                v.bands.push_back(band);
            in_band = false;
        }
    }
    if (v.bands.empty())
        return v;
    v.text_left = v.right;
    for (int y = v.bands[0].y1; y < v.bands[0].y2; y++)
        for (int x = v.left; x < v.text_left; x++)
            if (is_ink(x, y))
                v.text_left = x;
    const int text_right = std::min(v.right, v.text_left + text_width);
    for (ViewInk::Band &b : v.bands)
        for (int y = b.y1; y < b.y2; y++)
            for (int x = v.text_left; x < text_right; x++)
                if (is_ink(x, y)) {
                    b.ink_by_colour[packed(p.at(x, y))]++;
                    b.least_contrast = std::min(b.least_contrast, contrast_of(p.at(x, y), v.fill(y)));
                }
    for (int y = v.bands[0].y1; y < v.bottom; y++)
        for (int x = v.left; x < v.text_left; x++)
            if (is_ink(x, y))
                v.left_ink.push_back({y, p.at(x, y)});
    return v;
}

// The bands as "y1-y2 #colour" for a failure's message.
std::string bands_text(const ViewInk &ink)
{
    std::string out = "fill from " + std::to_string(ink.left) + "," + std::to_string(ink.top) +
                      ", text from x " + std::to_string(ink.text_left);
    for (const ViewInk::Band &b : ink.bands)
        out += "; " + std::to_string(b.y1) + "-" + std::to_string(b.y2) + " " +
               rgb_text(b.colour()) + " on " + rgb_text(b.fill);
    return out;
}

class LiveMonitorTest : public testing::Test {
protected:
    static void SetUpTestSuite() { wm_started = start_window_manager(test_xvfb().display, wm); }
    static void TearDownTestSuite() { stop_window_manager(wm); }

    void SetUp() override
    {
        ASSERT_TRUE(wm_started) << "openbox did not start";
        ASSERT_TRUE(open_test_screen(display, font, line)) << "no display or font for the test";
    }
    void TearDown() override
    {
        kill_child(app);
        close_test_screen(display, font);
    }

    // Starts the window with `args` (no --example: this machine's ranking)
    // and waits until the manager has framed it and given it the keyboard.
    void launch_live(const std::vector<std::string> &args,
                     const std::vector<EnvChange> &env = {{"PANELKIT_THEME", "", true}})
    {
        kill_child(app);
        app = Child();
        ASSERT_TRUE(spawn_killrank(app, args, env));
        window = find_window(display, title, 10000);
        ASSERT_TRUE(window) << app.err;
        ASSERT_TRUE(wait_until(app, [&] {
            Window root, parent = 0, *children = nullptr, focus = 0;
            unsigned count = 0;
            int revert = 0;
            if (!XQueryTree(display, window, &root, &parent, &children, &count))
                return false;
            if (children)
                XFree(children);
            XGetInputFocus(display, &focus, &revert);
            return parent != root && focus == window;
        }, 5000)) << "framed and focused by the manager";
    }

    // The report the window echoed from byte `from` on: its header and
    // `rows` rows, or fewer once nothing more came for a second (a row whose
    // process ended after the scan kept it is dropped: on a busy machine a
    // report may be a row or two short).
    std::string echoed_report(size_t from, int rows)
    {
        size_t seen = app.out.size();
        int quiet_ms = 0;
        EXPECT_TRUE(wait_until(app, [&] {
            const int lines = count_lines(app.out.substr(from));
            if (lines >= rows + 1)
                return true;
            if (app.out.size() != seen) {
                seen = app.out.size();
                quiet_ms = 0;
            }
            quiet_ms += 20;
            return lines >= 2 && quiet_ms >= 1000;
        }, 15000))
            << app.out.substr(from) << app.err;
        std::string text = app.out.substr(from);
        size_t end = 0;
        for (int i = 0; i <= rows; i++) {
            size_t nl = text.find('\n', end);
            if (nl == std::string::npos)
                break;
            end = nl + 1;
        }
        return text.substr(0, end);
    }

    // Everything the window echoed from byte `from` on, once it has echoed
    // something and then nothing more for a second.
    std::string echoed_text(size_t from)
    {
        size_t seen = app.out.size();
        int quiet_ms = 0;
        EXPECT_TRUE(wait_until(app, [&] {
            if (app.out.size() != seen) {
                seen = app.out.size();
                quiet_ms = 0;
            }
            quiet_ms += 20;
            return app.out.size() > from && quiet_ms >= 1000;
        }, 15000))
            << app.err;
        return app.out.substr(from);
    }

    int width() const
    {
        int x, y, w = 0, h = 0;
        window_frame(display, window, x, y, w, h);
        return w;
    }
    int height() const
    {
        int x, y, w = 0, h = 0;
        window_frame(display, window, x, y, w, h);
        return h;
    }

    void key_with(KeySym modifier, KeySym key)
    {
        KeyCode m = XKeysymToKeycode(display, modifier);
        XTestFakeKeyEvent(display, m, True, 0);
        press_keys(display, {key});
        XTestFakeKeyEvent(display, m, False, 0);
        XSync(display, False);
    }

    // The report view's text as another client reads it: a click below its
    // rows gives it the keyboard, Ctrl+A and Ctrl+C copy it all, and once
    // the window owns CLIPBOARD again (the test gave it up first, so that
    // an earlier copy cannot answer) xclip reads it. A second click beside
    // the first (too far for a double click) drops the highlight again.
    // openbox holds a click until it has focused and raised the window, so
    // the keys may overtake it and reach the entry: the copy is tried again
    // until it is the report's (it begins with `first`, a table's header).
    std::string copied_report(const std::string &first = "PID ")
    {
        const int x = 100, y = height() - 60;
        const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
        std::string text = "(the window did not take CLIPBOARD)";
        wait_until(app, [&] {
            XSetSelectionOwner(display, clipboard, None, CurrentTime);
            XSync(display, False);
            click(display, window, x, y);
            key_with(XK_Control_L, XK_a);
            key_with(XK_Control_L, XK_c);
            if (!wait_until(app, [&] { return XGetSelectionOwner(display, clipboard) == window; },
                            500))
                return false;
            Child xclip;
            text = "(xclip did not start)";
            if (spawn(xclip, "xclip", {"-o", "-selection", "clipboard", "-t", "UTF8_STRING"})) {
                wait_exit(xclip, 5000);
                text = xclip.out;
            }
            click(display, window, x + 150, y);
            return text.rfind(first, 0) == 0;
        }, 10000);
        return text;
    }

    // The status line's text found in the window: the x of `text` on it, -1 when absent.
    int status_shows(const std::string &text)
    {
        Picture p;
        if (!grab_window(display, window, p))
            return -1;
        const int label_line = font.ascent + font.descent + 2;
        return text_at(p, drawn_text(display, font, text, flat_text, white), 22,
                       XTextWidth(font.font, " ", 1), status_top + (22 - label_line) / 2);
    }

    static pid_t wm;
    static bool wm_started;
    Display *display = nullptr;
    TextFont font;
    int line = 0;
    Child app;
    Window window = 0;
};

pid_t LiveMonitorTest::wm = -1;
bool LiveMonitorTest::wm_started = false;

// The first report is this machine's: every row whose process still runs
// (and ran before the window) names it as /proc does (its comm and
// oom_score_adj), the test's two
// sleepers raised to adj 999 are among the rows, and the window's report,
// copied out, is the console tool's text byte for byte.
TEST_F(LiveMonitorTest, TheFirstReportIsThisMachinesRanking)
{
    Child first, second;
    ChildGuard g1{first}, g2{second};
    ASSERT_TRUE(start_sleeper(first));
    ASSERT_TRUE(start_sleeper(second));
    // Processes started from here on may still be between fork and exec, or
    // setting their adj, when the test reads them: only older ones are compared.
    const long long launched = ticks_now();
    launch_live({"--interval", "60"}); // no refresh replaces the first report meanwhile
    const std::string report = echoed_report(0, 10);
    ASSERT_EQ(report.rfind("PID    COMMAND              SCORE    ADJ     RSS kB  RISK\n", 0), 0u)
        << report;
    EXPECT_EQ(report.find("postgres"), std::string::npos) << "not the example";

    std::vector<std::string> lines = split_lines(report);
    std::set<pid_t> listed;
    int still_running = 0;
    for (size_t i = 1; i < lines.size(); i++) {
        Row row;
        ASSERT_TRUE(parse_row(lines[i], row)) << lines[i];
        listed.insert(row.pid);
        const std::string proc = "/proc/" + std::to_string(row.pid);
        std::string comm = trimmed(read_file(proc + "/comm")), adj = read_file(proc + "/oom_score_adj");
        const long long started = start_ticks(row.pid);
        if (comm.empty() || adj.empty() || started < 0)
            continue; // ended since the scan: normal on a busy machine
        if (started >= launched)
            continue; // young: see above
        still_running++;
        EXPECT_EQ(row.command, comm.substr(0, 20)) << lines[i];
        EXPECT_EQ(row.adj, std::stoi(adj)) << lines[i];
    }
    EXPECT_GE(still_running, 2);
    EXPECT_EQ(listed.size(), lines.size() - 1) << "each process once";
    EXPECT_TRUE(listed.count(first.pid) && listed.count(second.pid)) << report;

    EXPECT_EQ(copied_report(), report);
}

// Resized through the manager to widths down to the least it allows (and a
// request below that, which it raises to the least), every visible row is
// one line: row i's first characters are drawn on line i, up to the view's
// edge, and the text copied out is the console's rows, unbroken.
TEST_F(LiveMonitorTest, NoRowWrapsAtAnyWidthTheManagerAllows)
{
    launch_live({"--interval", "60", "--geometry", "760x560"});
    const std::string report = echoed_report(0, 10);
    const std::vector<std::string> rows = split_lines(report);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(display, window, &hints, &supplied));
    ASSERT_TRUE(hints.flags & PMinSize);
    const int least = hints.min_width;
    ASSERT_LT(least, 700);
    const int advance = XTextWidth(font.font, "M", 1);

    for (int asked : {760, (760 + least) / 2, least + 1, least, least - 60}) {
        const int expected = std::max(asked, least);
        SCOPED_TRACE("width " + std::to_string(asked));
        XResizeWindow(display, window, static_cast<unsigned>(asked), 560);
        XSync(display, False);
        ASSERT_TRUE(wait_until(app, [&] { return width() == expected && height() == 560; }, 5000))
            << width() << "x" << height();
        // Whole characters that fit left of the view's right edge (20 from
        // the window's, 6 of padding, room for the scroll bar).
        const size_t fit = static_cast<size_t>((expected - 20 - 12 - view_text_x) / advance);
        Picture p;
        size_t shown = 0;
        EXPECT_TRUE(wait_until(app, [&] {
            if (!grab_window(display, window, p) || p.width != expected)
                return false;
            for (shown = 0; shown < rows.size(); shown++) {
                const std::string head = rows[shown].substr(0, fit);
                const int baseline = view_top + 6 + static_cast<int>(shown) * line + font.ascent;
                if (!shows_text(display, font, p, view_text_x, baseline, head, flat_text, white, 0,
                                true))
                    return false;
            }
            return true;
        }, 5000)) << "line " << shown << " does not begin with row " << shown << ": "
                  << rows[std::min(shown, rows.size() - 1)].substr(0, fit);
        EXPECT_EQ(copied_report(), report);
    }
}

// Each view (Alt+2 .. Alt+5, then back to the ranking with Alt+1), copied
// out of the window, is what the console tool printed for its words at that
// moment (the window echoes the run it shows), closing lines and all; and a
// console run of the same words a moment later has the same header.
TEST_F(LiveMonitorTest, EachViewCopiedOutIsWhatTheConsolePrintedForIt)
{
    launch_live({"--interval", "60"});
    echoed_report(0, 10);
    const struct {
        KeySym key;
        std::vector<std::string> words;
    } views[] = {
        {XK_2, {"--why"}}, {XK_3, {"--cgroups"}}, {XK_4, {"--headroom"}},
        {XK_5, {"--history"}}, {XK_1, {}},
    };
    for (const auto &v : views) {
        SCOPED_TRACE(v.words.empty() ? "the ranking" : v.words[0]);
        size_t mark = app.out.size();
        KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
        XTestFakeKeyEvent(display, alt, True, 0);
        press_keys(display, {v.key});
        XTestFakeKeyEvent(display, alt, False, 0);
        XSync(display, False);
        const std::string echoed = echoed_text(mark);
        ASSERT_FALSE(echoed.empty());
        const std::string first = echoed.substr(0, echoed.find('\n') + 1);
        EXPECT_EQ(copied_report(first), echoed);

        Child console;
        ASSERT_TRUE(spawn_killrank(console, v.words, {{"DISPLAY", "", true}}));
        ASSERT_EQ(wait_exit(console, 15000), 0) << console.err;
        EXPECT_EQ(console.out.substr(0, console.out.find('\n') + 1), first);
    }
}

// While a scan runs the status line adds "; scanning..." to the last scan's
// figures, and drops it when the report is shown. A crowd of idle children
// makes the scan last long enough to be seen; F5 starts each one.
TEST_F(LiveMonitorTest, TheStatusSaysScanningWhileAScanRuns)
{
    Crowd crowd;
    if (!grow_crowd(crowd, 4000))
        GTEST_SKIP() << "this machine refuses 4000 more processes: " << strerror(errno);
    launch_live({"--interval", "60"});
    echoed_report(0, 10);
    ASSERT_TRUE(wait_until(app, [&] { return status_shows("Scanned ") == 22; }, 5000));
    bool seen = false;
    for (int attempt = 0; attempt < 5 && !seen; attempt++) {
        size_t mark = app.out.size();
        press_keys(display, {XK_F5});
        // Until the report of this scan is echoed: it is shown in the same turn.
        wait_until(app, [&] {
            seen = seen || status_shows("; scanning...") > 22;
            return seen || count_lines(app.out.substr(mark)) >= 2;
        }, 15000);
        echoed_report(mark, 10);
    }
    EXPECT_TRUE(seen) << "no frame with \"; scanning...\" in five scans of "
                      << crowd.pids.size() << " more processes";
    EXPECT_TRUE(wait_until(app, [&] {
        return status_shows("Scanned ") == 22 && status_shows("; scanning...") < 0 &&
               status_shows("processes at ") > 22;
    }, 15000)) << "the scan's own status once its report is shown";
}

// Ctrl+P holds the refresh: a process started meanwhile stays out of the
// report for six intervals and the status says "; paused"; Ctrl+P again lets
// the refresh go, and the process shows up without another key.
TEST_F(LiveMonitorTest, ThePauseToggleHoldsTheRefreshAndLetsItGo)
{
    launch_live({"--interval", "0.5"});
    echoed_report(0, 10);
    // A hundred rows, so that ties elsewhere cannot hide the test's process.
    size_t mark = app.out.size();
    press_keys(display, {XK_1, XK_0, XK_0, XK_Return});
    echoed_report(mark, 100);

    key_with(XK_Control_L, XK_p);
    ASSERT_TRUE(wait_until(app, [&] { return status_shows("; paused") > 22; }, 5000));
    // A refresh that began before the pause may still be reading /proc.
    ASSERT_TRUE(wait_until(app, [&] { return status_shows("; scanning...") < 0; }, 10000));
    Child later;
    ChildGuard guard{later};
    ASSERT_TRUE(start_sleeper(later));
    const std::string row_start = "\n" + std::to_string(later.pid) + " ";
    pump(app, 3000); // six intervals
    std::string report = copied_report();
    EXPECT_EQ(report.rfind("PID    COMMAND", 0), 0u) << report;
    EXPECT_EQ(report.find(row_start), std::string::npos) << "refreshed while paused:\n" << report;
    EXPECT_GT(status_shows("; paused"), 22);

    key_with(XK_Control_L, XK_p);
    EXPECT_TRUE(wait_until(app, [&] { return status_shows("; paused") < 0; }, 5000));
    // Two intervals are a second; the rest is room for a loaded machine.
    EXPECT_TRUE(wait_until(app, [&] {
        report = copied_report();
        return report.find(row_start) != std::string::npos;
    }, 10000)) << report;
}

// The example's rows in every theme and without one, read from the
// window's pixels: the victim's row and its mark left of the text in one
// colour, the "high" and "medium" rows in colours of their own, the "low"
// row in the header's text colour, and every pixel of them at 4.5:1 or more
// on the report's background where it is drawn (themes shade the view from
// top to bottom: a colour chosen against the flat fill alone falls short
// near the top).
TEST_F(LiveMonitorTest, TheVictimMarkAndRiskColoursShowInEveryTheme)
{
    Child list;
    ASSERT_TRUE(spawn_killrank(list, {"--theme"}, {{"DISPLAY", "", true}}));
    ASSERT_EQ(wait_exit(list, 5000), 0) << list.err;
    std::vector<std::string> themes = {""}; // none: the flat form
    static const std::regex theme_line(R"(^  (\S+) +.*\((dark|light)\)$)");
    for (const std::string &l : split_lines(list.out)) {
        std::smatch m;
        if (std::regex_match(l, m, theme_line))
            themes.push_back(m[1]);
    }
    ASSERT_GE(themes.size(), 3u) << list.out;
    // The example's widest line, in the window's font: a row's own text.
    int widest = 0;
    for (const std::string &l : split_lines(example_report))
        widest = std::max(widest, XTextWidth(font.font, l.c_str(), static_cast<int>(l.size())));

    for (const std::string &theme : themes) {
        SCOPED_TRACE(theme.empty() ? "no theme" : theme);
        std::vector<std::string> args = {"--example", "--geometry", "760x560"};
        if (!theme.empty())
            args.insert(args.end(), {"--theme", theme});
        launch_live(args);
        ASSERT_TRUE(wait_until(app, [&] { return app.out == example_report; }, 5000));
        ViewInk ink;
        // The example's header, four rows and its closing line, drawn.
        ASSERT_TRUE(wait_until(app, [&] {
            Picture p;
            if (!grab_window(display, window, p))
                return false;
            ink = read_view_ink(p, 700, p.height - 60, widest);
            return ink.bands.size() == 6;
        }, 5000)) << ink.bands.size() << " bands of ink in the view: " << bands_text(ink);
        const Rgb8 text = ink.bands[0].colour();
        const Rgb8 victim = ink.bands[1].colour(), high = ink.bands[2].colour(),
                   medium = ink.bands[3].colour(), low = ink.bands[4].colour();
        const std::pair<const char *, int> rows[] = {
            {"header", 0}, {"FIRST TO DIE", 1}, {"high", 2}, {"medium", 3}, {"low", 4}};
        for (const auto &[name, i] : rows) {
            const ViewInk::Band &b = ink.bands[static_cast<size_t>(i)];
            if (i > 0) { // (the header may carry the sort's mark in a colour of its own)
                EXPECT_EQ(b.ink_by_colour.size(), 1u) << name << ": a row is drawn in one colour";
            }
            EXPECT_GE(b.least_contrast, 4.5)
                << name << " " << rgb_text(b.colour()) << " on " << rgb_text(b.fill);
        }
        EXPECT_EQ(low, text) << "a low row keeps the text colour";
        std::set<int> risk = {packed(text), packed(victim), packed(high), packed(medium)};
        EXPECT_EQ(risk.size(), 4u) << "text " << rgb_text(text) << ", victim " << rgb_text(victim)
                                   << ", high " << rgb_text(high) << ", medium "
                                   << rgb_text(medium);
        // The mark: ink left of the text only beside the victim's row, in its colour.
        ASSERT_FALSE(ink.left_ink.empty()) << "no mark left of the text";
        int outside = 0, other_colour = 0;
        double least = 21;
        for (const auto &[y, c] : ink.left_ink) {
            outside += y < ink.bands[0].y2 || y >= ink.bands[2].y1;
            other_colour += !(c == victim);
            least = std::min(least, contrast_of(c, ink.fill(y)));
        }
        EXPECT_EQ(outside, 0) << "pixels of ink left of the text beside other rows";
        EXPECT_EQ(other_colour, 0) << "pixels of the mark not in the victim's colour";
        EXPECT_GE(least, 4.5) << "the mark's contrast on the view";
    }
}

} // namespace
