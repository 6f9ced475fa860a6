// The report view as a table, through the real binary on a private Xvfb
// with XTest input: a click on a heading sorts the rows (read back as the
// selection another client gets) with the victim's mark on its row, a
// narrow window scrolls sideways to the last column, and a process the
// kernel never picks reads "never" in the window while the console's echo
// of the same scan keeps "low"; a sort holds across the live refresh.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "tests/e2e/e2e_util.h"
#include "tests/x11/xvfb.h"

namespace {

const char title[] = "killrank - util_quadra";
const Rgb8 white = {255, 255, 255};
const Rgb8 text_color = {20, 20, 20};

// The flat report view (no theme): its box starts at 20,152, text 6 pixels
// inside it, 7-pixel glyphs; the victim's mark fills x 22 to 24 of its row.
const int view_text_x = 26, glyph_width = 7, mark_x = 23;

class ReportTableTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(open_test_screen(display, font, line)) << "no display or font for the test";
    }
    void TearDown() override
    {
        kill_child(app);
        close_test_screen(display, font);
    }

    // Starts the window (through `program` when given) and waits for the
    // example's launch report on its standard output.
    void launch(const std::vector<std::string> &args, const std::string &program = "")
    {
        ASSERT_TRUE(program.empty() ? spawn_window(app, args) : spawn(app, program, args));
        window = find_window(display, title, 10000);
        ASSERT_TRUE(window) << app.err;
        ASSERT_TRUE(wait_until(app, [&] { return app.out.size() >= sizeof example_report - 1; },
                               5000));
        ASSERT_TRUE(wait_for_pixels([&] { return view_row_shows(0, "PID"); }));
    }

    bool wait_for_pixels(const std::function<bool()> &done)
    {
        return wait_until(app, [&] { return grab_window(display, window, picture) && done(); },
                          5000);
    }

    int column_x(int column) const { return view_text_x + column * glyph_width; }
    int row_y(int row) const { return 152 + 6 + row * line + line / 2; }
    int baseline(int row) const { return 152 + 6 + row * line + font.ascent; }

    bool view_row_shows(int row, const std::string &text)
    {
        return shows_text(display, font, picture, view_text_x, baseline(row), text, text_color,
                          white, 0, true);
    }

    // The x at which row `row` shows `text`, searched along the view; -1 none.
    int x_showing(int row, const std::string &text, int view_right)
    {
        int width = XTextWidth(font.font, text.c_str(), static_cast<int>(text.size()));
        for (int x = 21; x + width < view_right; x++)
            if (shows_text(display, font, picture, x, baseline(row), text, text_color, white, 0,
                           true))
                return x;
        return -1;
    }

    std::string read_primary()
    {
        Child xclip;
        if (!spawn(xclip, "xclip", {"-o", "-selection", "primary", "-t", "UTF8_STRING"}))
            return "(xclip did not start)";
        wait_exit(xclip, 5000);
        return xclip.out;
    }

    // Ctrl+A in the report (focused by a click on it), what PRIMARY then holds.
    std::string select_all_shown()
    {
        KeyCode control = XKeysymToKeycode(display, XK_Control_L);
        XTestFakeKeyEvent(display, control, True, 0);
        press_keys(display, {XK_a});
        XTestFakeKeyEvent(display, control, False, 0);
        XSync(display, False);
        return read_primary();
    }

    // Ctrl+A in the report (focused by a click on it): all of it as PRIMARY.
    std::string whole_report()
    {
        KeyCode control = XKeysymToKeycode(display, XK_Control_L);
        XTestFakeKeyEvent(display, control, True, 0);
        press_keys(display, {XK_a});
        XTestFakeKeyEvent(display, control, False, 0);
        XSync(display, False);
        std::string text;
        wait_until(app, [&] {
            text = read_primary();
            return text.size() > 4 && text.compare(text.size() - 4, 4, "die\n") == 0;
        }, 5000);
        return text;
    }

    Display *display = nullptr;
    TextFont font;
    int line = 0;
    Child app;
    Window window = 0;
    Picture picture;
};

TEST_F(ReportTableTest, AClickOnAHeadingSortsTheRowsAndTheVictimsMarkGoesAlong)
{
    launch({});
    const std::vector<std::string> example = split_lines(example_report);
    const std::string &head = example[0], &postgres = example[1], &redis = example[2],
                      &nginx = example[3], &sshd = example[4], &tail = example[5];
    // Clicks on a heading's bytes: two clicks on one heading land apart, so
    // that they are not taken for a double click.
    const struct {
        const char *what;
        int column;
        std::vector<std::string> rows;
    } steps[] = {
        {"COMMAND: by name", 8, {nginx, postgres, redis, sshd}},
        {"COMMAND again: the other way", 13, {sshd, redis, postgres, nginx}},
        {"SCORE: the console's order", 29, {postgres, redis, nginx, sshd}},
        {"SCORE again: lowest first", 32, {sshd, nginx, redis, postgres}},
        {"RSS kB: largest first", 46, {postgres, redis, nginx, sshd}},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        click(display, window, column_x(s.column), row_y(0));
        // The mark beside postgres's row, the predicted victim, and no other.
        ASSERT_TRUE(wait_for_pixels([&] {
            return view_row_shows(1, s.rows[0]) && view_row_shows(4, s.rows[3]);
        }));
        for (size_t i = 0; i < s.rows.size(); i++)
            EXPECT_EQ(picture.at(mark_x, row_y(static_cast<int>(i) + 1)) == white,
                      s.rows[i] != postgres)
                << s.rows[i];
        // What another client gets: the console's rows in that order.
        std::string want = head + "\n";
        for (const std::string &r : s.rows)
            want += r + "\n";
        want += tail + "\n";
        EXPECT_EQ(whole_report(), want);
    }
}

TEST_F(ReportTableTest, ANarrowWindowScrollsSidewaysToTheLastColumn)
{
    // As narrow as the form allows, the --why view (Alt+2): its last
    // column, MEMCG, lies past the view's edge.
    launch({"--geometry", "614x560"});
    int x, y, width, height;
    ASSERT_TRUE(window_frame(display, window, x, y, width, height));
    const int view_right = width - 20;
    KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    XTestFakeMotionEvent(display, -1, x + 300, y + 300, 0); // keys go where the pointer is
    XTestFakeKeyEvent(display, alt, True, 0);
    press_keys(display, {XK_2});
    XTestFakeKeyEvent(display, alt, False, 0);
    XSync(display, False);
    // The --why header, cut at the view's edge inside its MEM/1000.
    ASSERT_TRUE(wait_for_pixels([&] { return x_showing(0, "RISK", view_right) >= 0 &&
                                             x_showing(0, "MEM/", view_right) >= 0; }));
    EXPECT_EQ(x_showing(0, "MEMCG", view_right), -1) << "shown at " << width << " wide";
    // Three notches of the wheel's sideways button 7 (right, 48 pixels
    // each) over the report: the heading, 93 bytes in, comes into view (and
    // stays there however long the rows are), PID has left it.
    turn_wheel(display, window, 300, row_y(2), 7, 3);
    EXPECT_TRUE(wait_for_pixels([&] {
        return x_showing(0, "MEMCG", view_right) >= 0 && !view_row_shows(0, "PID");
    })) << "the last heading at " << width << " wide";
    // And back: button 6 to the left edge; then Shift with the wheel (5: right).
    turn_wheel(display, window, 300, row_y(2), 6, 20);
    EXPECT_TRUE(wait_for_pixels([&] { return view_row_shows(0, "PID"); }));
    KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    XTestFakeKeyEvent(display, shift, True, 0);
    turn_wheel(display, window, 300, row_y(2), 5, 3);
    XTestFakeKeyEvent(display, shift, False, 0);
    XSync(display, False);
    EXPECT_TRUE(wait_for_pixels([&] { return x_showing(0, "MEMCG", view_right) >= 0; }));
}

TEST_F(ReportTableTest, AProcessTheKernelNeverPicksReadsNever)
{
    Child probe;
    ASSERT_TRUE(
        spawn(probe, "unshare", {"--pid", "--fork", "--kill-child", "--mount-proc", "true"}));
    if (wait_exit(probe, 5000) != 0)
        GTEST_SKIP() << "this machine refuses a pid namespace with its own /proc: " << probe.err;
    // In its own pid namespace killrank is pid 1 and sees one other process:
    // its child sleep, which has exited and is never reaped, a zombie.
    launch({"--pid", "--fork", "--kill-child", "--mount-proc", "sh", "-c",
            "sleep 0 & exec \"$0\" --example", killrank_bin()},
           "unshare");
    size_t mark = app.out.size();
    click(display, window, scan_button_x, button_row_y);
    ASSERT_TRUE(wait_until(app, [&] { return count_lines(app.out.substr(mark)) == 3; }, 10000))
        << app.out.substr(mark) << app.err;
    std::vector<std::string> echo = split_lines(app.out.substr(mark));
    ASSERT_EQ(echo[2].compare(0, 7, "2      "), 0) << echo[2];
    EXPECT_EQ(echo[2].substr(echo[2].size() - 5), "  low") << "the console's own table keeps its RISK words";

    // Its row is drawn in another colour than the text's, and killrank's
    // own row (pid 1, which the kernel may pick) carries the victim's mark.
    ASSERT_TRUE(wait_for_pixels([&] { return view_row_shows(1, echo[1]); }));
    int ink = 0, plain = 0;
    for (int yy = baseline(2) - font.ascent; yy < baseline(2) + font.descent; yy++)
        for (int xx = view_text_x; xx < column_x(30); xx++) {
            Rgb8 p = picture.at(xx, yy);
            ink += !(p == white);
            plain += p == text_color;
        }
    EXPECT_GT(ink, 20);
    EXPECT_EQ(plain, 0);
    EXPECT_FALSE(picture.at(mark_x, row_y(1)) == white);
    EXPECT_TRUE(picture.at(mark_x, row_y(2)) == white);

    click(display, window, column_x(2), row_y(2)); // the view takes the keys
    std::string shown;
    ASSERT_TRUE(wait_until(app, [&] {
        KeyCode control = XKeysymToKeycode(display, XK_Control_L);
        XTestFakeKeyEvent(display, control, True, 0);
        press_keys(display, {XK_a});
        XTestFakeKeyEvent(display, control, False, 0);
        XSync(display, False);
        shown = read_primary();
        return count_lines(shown) == 3;
    }, 10000)) << shown;
    std::vector<std::string> rows = split_lines(shown);
    EXPECT_EQ(rows[2], echo[2].substr(0, echo[2].size() - 3) + "never");
    EXPECT_EQ(rows[1], echo[1]);
}

// The SCORE cells of a report's rows, read under its header's heading.
std::vector<int> scores_of(const std::string &report)
{
    std::vector<std::string> lines = split_lines(report);
    std::vector<int> out;
    if (lines.empty())
        return out;
    size_t end = lines[0].find("SCORE") + 5;
    for (size_t i = 1; i < lines.size() && !lines[i].empty() && isdigit(lines[i][0]); i++) {
        size_t start = lines[i].find_last_of(' ', end - 1) + 1;
        out.push_back(atoi(lines[i].substr(start, end - start).c_str()));
    }
    return out;
}

// Live: sorted lowest score first by a click on SCORE, the rows stay so
// through the refreshes, also once a process started after the click
// (adjusted to +1000, near the top score) has come into them. A hundred
// rows, so that it is among them.
TEST_F(ReportTableTest, ASortHoldsAcrossTheLiveRefresh)
{
    struct TempDir {
        std::string path = make_temp_dir();
        ~TempDir() { remove_tree(path); }
    } temp;
    ASSERT_FALSE(temp.path.empty());
    ASSERT_TRUE(spawn(app, killrank_bin(), {"--interval", "0.5"}));
    window = find_window(display, title, 10000);
    ASSERT_TRUE(window) << app.err;
    // The first live report, echoed: ten rows under the header; then a
    // hundred, asked for in the entry.
    ASSERT_TRUE(wait_until(app, [&] { return count_lines(app.out) >= 11; }, 10000)) << app.out;
    size_t mark = app.out.size();
    click(display, window, entry_x, entry_y);
    press_keys(display, keys_for("100"));
    press_keys(display, {XK_Return});
    ASSERT_TRUE(wait_until(app, [&] { return count_lines(app.out.substr(mark)) >= 90; }, 10000))
        << app.out.substr(mark);
    ASSERT_TRUE(wait_for_pixels([&] { return view_row_shows(0, "PID"); }));
    click(display, window, column_x(30), row_y(0));
    click(display, window, column_x(2), row_y(3)); // a row: the view takes the keys
    std::string shown;
    auto ascending = [](const std::vector<int> &v) {
        for (size_t i = 1; i < v.size(); i++)
            if (v[i] < v[i - 1])
                return false;
        return v.size() >= 2;
    };
    EXPECT_TRUE(wait_until(app, [&] {
        shown = select_all_shown();
        return ascending(scores_of(shown));
    }, 5000)) << shown;

    // Named after this test's pid: no other run's process passes for it.
    const std::string name = "probe" + std::to_string(getpid());
    const std::string probe = temp.path + "/" + name;
    ASSERT_EQ(symlink("/bin/sleep", probe.c_str()), 0);
    Child sleeper;
    ASSERT_TRUE(spawn(sleeper, probe, {"600"}));
    ChildGuard guard{sleeper};
    {
        std::ofstream adj("/proc/" + std::to_string(sleeper.pid) + "/oom_score_adj");
        adj << "1000\n";
    }
    EXPECT_TRUE(wait_until(app, [&] {
        shown = select_all_shown();
        return shown.find(" " + name + " ") != std::string::npos;
    }, 10000)) << "the process started after the window opened: " << shown;
    EXPECT_TRUE(ascending(scores_of(shown))) << shown;
}

} // namespace
