// The window's cgroup rows and its save prompt as a person uses them, under
// openbox with XTest input (xdotool types the file name): a double click on
// a row of the cgroups view shows the ranking of a memory cgroup the test
// made (its path longer than the table's column), Escape leads back, and
// Ctrl+S writes the view shown as the console writes it, or says in the
// status line why it did not. The flat form (no theme) is read back from
// the window's pixels.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/e2e/test_cgroup.h"
#include "tests/ranking/json_fields.h"
#include "tests/x11/xvfb.h"

namespace {

const char title[] = "killrank - util_quadra";
const Rgb8 white = {255, 255, 255}, flat_text = {20, 20, 20};
const int view_top = 152, view_padding = 6, status_top = 124;

// The --cgroups table's first column for `path`, as it cuts long ones.
std::string memcg_column(const std::string &path)
{
    if (path.size() <= 40)
        return path;
    return path.substr(0, 18) + "..." + path.substr(path.size() - 19);
}

class ViewsWindowTest : public testing::Test {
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

    // This machine's window, framed and focused by the manager, its first
    // report echoed.
    // Wide enough that the status line holds a save's outcome after the
    // scan's figures.
    void launch()
    {
        ASSERT_TRUE(spawn_killrank(app, {"--interval", "60", "--geometry", "1200x560"},
                                   {{"PANELKIT_THEME", "", true}}));
        window = find_window(display, title, 10000);
        ASSERT_TRUE(window) << app.err;
        ASSERT_TRUE(wait_until(app, [&] {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(display, &focus, &revert);
            return focus == window && app.out.find("\n") != std::string::npos;
        }, 10000)) << "framed, focused and scanned";
        quiet_output();
    }

    // Everything echoed from byte `from` on, once something came and then
    // nothing more for a second.
    std::string echoed_since(size_t from)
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
        }, 15000)) << app.err;
        return app.out.substr(from);
    }
    void quiet_output() { echoed_since(0); }

    void key_with(KeySym modifier, KeySym key)
    {
        KeyCode m = XKeysymToKeycode(display, modifier);
        XTestFakeKeyEvent(display, m, True, 0);
        press_keys(display, {key});
        XTestFakeKeyEvent(display, m, False, 0);
        XSync(display, False);
    }

    // Whether the status line shows `text` anywhere along it (it follows the
    // scan's own figures), drawn as the window draws labels.
    bool status_shows(const std::string &text)
    {
        Picture p;
        if (!grab_window(display, window, p))
            return false;
        const int label_line = font.ascent + font.descent + 2;
        const int baseline = status_top + (22 - label_line) / 2 + font.ascent;
        const int width = XTextWidth(font.font, text.c_str(), static_cast<int>(text.size()));
        for (int x = 22; x + width < p.width; x += XTextWidth(font.font, " ", 1))
            if (shows_text(display, font, p, x, baseline, text, flat_text, white, 0))
                return true;
        return false;
    }

    static pid_t wm;
    static bool wm_started;
    Display *display = nullptr;
    TextFont font;
    int line = 0;
    Child app;
    Window window = 0;
};

pid_t ViewsWindowTest::wm = -1;
bool ViewsWindowTest::wm_started = false;

// A double click on the test cgroup's row of the cgroups view shows that
// cgroup's ranking (its one process, the test's child) as the console prints
// it for --cgroup and the whole path; Escape shows the cgroups again.
TEST_F(ViewsWindowTest, ADoubleClickedCgroupRowShowsThatCgroupsRanking)
{
    TestCgroup cg;
    std::string refused = make_cgroup(cg, 160LL << 20);
    if (!refused.empty())
        GTEST_SKIP() << refused;
    int ready = -1;
    pid_t child = start_in_cgroup(cg, 8, 0, ready);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(became_ready(ready, 20000));
    ASSERT_GT(cg.path.size(), 40u) << "a path the table cuts";
    launch();

    size_t mark = app.out.size();
    key_with(XK_Alt_L, XK_3);
    std::vector<std::string> rows = split_lines(echoed_since(mark));
    ASSERT_FALSE(rows.empty());
    ASSERT_EQ(rows[0].rfind("MEMCG ", 0), 0u) << rows[0];
    int at = -1;
    for (size_t i = 1; i < rows.size(); i++)
        if (rows[i].rfind(memcg_column(cg.path) + " ", 0) == 0)
            at = static_cast<int>(i);
    ASSERT_GT(at, 0) << "the test's cgroup among the rows";

    mark = app.out.size();
    const int x = 60, y = view_top + view_padding + at * line + line / 2;
    click(display, window, x, y);
    click(display, window, x, y);
    const std::string shown = echoed_since(mark);
    Child console;
    ASSERT_TRUE(spawn_killrank(console, {"--cgroup", cg.path}, {{"DISPLAY", "", true}}));
    ASSERT_EQ(wait_exit(console, 15000), 0) << console.err;
    std::vector<std::string> got = split_lines(shown), want = split_lines(console.out);
    ASSERT_GE(got.size(), 2u) << shown << app.err;
    ASSERT_GE(want.size(), 2u) << console.out;
    EXPECT_EQ(got[0], want[0]) << "the header, CGSCORE and all";
    // The one row: the child, by PID and name (its figures may move a page).
    EXPECT_EQ(got[1].rfind(std::to_string(child) + " ", 0), 0u) << shown;
    EXPECT_EQ(got[1].substr(0, 28), want[1].substr(0, 28));

    mark = app.out.size();
    press_keys(display, {XK_Escape});
    rows = split_lines(echoed_since(mark));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].rfind("MEMCG ", 0), 0u) << rows[0];
}

// Ctrl+S, a file name typed and Return: the view shown (the explanation)
// as the console's --json object for its words, the status line saying
// where it went. A file in a folder that is not there is not written, and
// the status line says so.
TEST_F(ViewsWindowTest, CtrlSWritesTheViewShownOrSaysWhyNot)
{
    launch();
    const std::string dir = make_temp_dir();
    size_t mark = app.out.size();
    key_with(XK_Alt_L, XK_2);
    echoed_since(mark);

    const struct {
        std::string path;
        bool written;
    } cases[] = {
        {dir + "/why view.json", true},
        {dir + "/none/why.json", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        key_with(XK_Control_L, XK_s);
        Child type;
        ASSERT_TRUE(spawn(type, "xdotool", {"type", "--delay", "5", c.path}));
        ASSERT_EQ(wait_exit(type, 15000), 0) << type.err;
        press_keys(display, {XK_Return});
        if (c.written) {
            ASSERT_TRUE(wait_until(app, [&] { return file_exists(c.path); }, 15000));
            EXPECT_TRUE(wait_until(app, [&] { return status_shows("saved as JSON to " + c.path); },
                                   5000));
            std::string problem;
            std::map<std::string, std::string> saved = json_fields(read_file(c.path), problem);
            ASSERT_EQ(problem, "");
            Child console;
            ASSERT_TRUE(spawn_killrank(console, {"--why", "--json"}, {{"DISPLAY", "", true}}));
            ASSERT_EQ(wait_exit(console, 15000), 0) << console.err;
            std::map<std::string, std::string> want = json_fields(console.out, problem);
            ASSERT_EQ(problem, "");
            // The same object: every top-level key, and what cannot move.
            std::set<std::string> saved_keys, want_keys;
            for (const auto &f : saved)
                if (f.first.find('.') == std::string::npos)
                    saved_keys.insert(f.first);
            for (const auto &f : want)
                if (f.first.find('.') == std::string::npos)
                    want_keys.insert(f.first);
            EXPECT_EQ(saved_keys, want_keys);
            for (const char *key : {"kernel_release", "score_scale", "page_size", "ram_total_kb"})
                EXPECT_EQ(saved[key], want[key]) << key;
        } else {
            EXPECT_TRUE(wait_until(app, [&] {
                return status_shows("not saved: " + c.path + ": No such file or directory");
            }, 5000));
            EXPECT_FALSE(file_exists(c.path));
            press_keys(display, {XK_Escape});
        }
    }
    remove_tree(dir);
}

} // namespace
