// The window's focus and its look, used as a person does under openbox with
// XTest input: one focus ring at a time wherever the clicks go, Tab and
// Shift+Tab through the form, typing into the entry from the start; with a
// theme, the focus border and ring compared pixel by pixel with the rounded
// outlines they must follow, and the drop shadows reaching unbroken into the
// label strips; a process name with "&" shown as it is in the last-line label.
#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/x11/xvfb.h"

namespace {

const char title[] = "killrank - util_quadra";
const Rgb8 white = {255, 255, 255};
// Without a theme: the default style's border and face, the fields' focus colour.
const Rgb8 border = {60, 60, 60}, face = {225, 225, 225}, focus_blue = {60, 120, 200};

// The five widgets that take the focus, in Tab order, and the place where
// each shows whether it has it (flat look): the fields' top border, the
// buttons' ring 3 pixels inside their left edge.
struct FocusMark {
    const char *name;
    int x, y;
    Rgb8 focused, unfocused;
};
const FocusMark marks[] = {
    {"entry", 400, 12, focus_blue, border},   {"scan", 23, 99, border, face},
    {"selftest", 193, 99, border, face},      {"example", 343, 99, border, face},
    {"report", 380, 152, focus_blue, border},
};
// Points inside each, for clicks.
const int click_points[][2] = {{400, 28}, {100, 99}, {260, 99}, {435, 99}, {380, 300}};

// Signed distance (negative inside) from the centre of pixel (x, y) to the
// edge of the rounded box whose pixels are x1..x2 - 1, y1..y2 - 1, as the
// panels are rasterised.
double rounded_distance(int x, int y, int x1, int y1, int x2, int y2, double r)
{
    double hw = (x2 - x1) / 2.0, hh = (y2 - y1) / 2.0;
    double qx = std::fabs(x + 0.5 - (x1 + hw)) - (hw - r);
    double qy = std::fabs(y + 0.5 - (y1 + hh)) - (hh - r);
    double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
}

int luminance(Rgb8 c) { return (c.r * 299 + c.g * 587 + c.b * 114) / 1000; }

class FocusTest : public testing::Test {
protected:
    static void SetUpTestSuite() { wm_started = start_window_manager(test_xvfb().display, wm); }
    static void TearDownTestSuite() { stop_window_manager(wm); }

    void SetUp() override
    {
        ASSERT_TRUE(wm_started) << "openbox did not start";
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

    // Starts killrank (through `program` when given, e.g. unshare) and waits
    // for its launch frame.
    void launch(const std::vector<std::string> &args, const std::string &program = "")
    {
        const std::vector<EnvChange> env = {{"PANELKIT_THEME", "", true},
                                            {"PANELKIT_ROUNDED", "", true}};
        ASSERT_TRUE(program.empty() ? spawn_window(app, args, env)
                                    : spawn(app, program, args, env));
        window = find_window(display, title, 10000);
        ASSERT_TRUE(window) << app.err;
        ASSERT_TRUE(wait_until(app, [&] { return app.out.size() >= sizeof example_report - 1; },
                               5000));
        ASSERT_TRUE(wait_for_pixels([&] { return picture.width == 760; }));
    }

    // Waits for the launch frame with the rounded look: the focused entry's
    // outline drawn, and two grabs a moment apart alike (a manager's resize
    // or the first Expose may still redraw).
    bool settled()
    {
        Picture before;
        return wait_until(app, [&] {
            bool same = grab_window(display, window, picture) && before.rgb == picture.rgb &&
                        !(picture.at(400, 12) == white);
            before = picture;
            pump(app, 50);
            return same;
        }, 5000);
    }

    bool wait_for_pixels(const std::function<bool()> &done)
    {
        return wait_until(app, [&] { return grab_window(display, window, picture) && done(); },
                          5000);
    }

    // Which widgets show their focus mark, "1" or "0" each in Tab order; "?"
    // where the pixel is neither look.
    std::string focus_marks() const
    {
        std::string s;
        for (const FocusMark &m : marks) {
            Rgb8 c = picture.at(m.x, m.y);
            s += c == m.focused ? '1' : c == m.unfocused ? '0' : '?';
        }
        return s;
    }

    bool shows_marks(const std::string &want)
    {
        return wait_for_pixels([&] { return focus_marks() == want; });
    }

    // Keys through XTest, with Shift held when `shift`.
    void key(KeySym keysym, bool shift = false)
    {
        KeyCode shift_code = XKeysymToKeycode(display, XK_Shift_L);
        if (shift)
            XTestFakeKeyEvent(display, shift_code, True, 0);
        press_keys(display, {keysym});
        if (shift)
            XTestFakeKeyEvent(display, shift_code, False, 0);
        XSync(display, False);
    }

    static pid_t wm;
    static bool wm_started;
    Display *display = nullptr;
    TextFont font;
    Child app;
    Window window = 0;
    Picture picture;
};

pid_t FocusTest::wm = -1;
bool FocusTest::wm_started = false;

TEST_F(FocusTest, OneFocusAtATimeWhereverTheClicksGo)
{
    launch({});
    // The entry has the focus as the window opens: typing needs no click.
    EXPECT_TRUE(shows_marks("10000")) << focus_marks();
    size_t mark = app.out.size();
    press_keys(display, {XK_3, XK_Return});
    EXPECT_TRUE(wait_until(app, [&] { return count_lines(app.out.substr(mark)) == 4; }, 10000))
        << app.out.substr(mark);
    EXPECT_EQ(app.out.compare(mark, 4, "PID "), 0);

    // Each click moves the one focus; the widget clicked before loses its mark.
    const char *after[] = {"10000", "01000", "00100", "00010", "00001"};
    for (int i : {1, 2, 3, 4, 0, 4, 1}) {
        click(display, window, click_points[i][0], click_points[i][1]);
        EXPECT_TRUE(shows_marks(after[i])) << "after clicking the " << marks[i].name << ": "
                                           << focus_marks();
    }
}

// With the keyboard in another window no caret and no focus mark show, so a
// person can tell which window takes the typing; they come back with it.
TEST_F(FocusTest, CaretAndFocusMarkShowOnlyWhileTheWindowHasTheKeyboard)
{
    launch({});
    ASSERT_TRUE(shows_marks("10000")) << focus_marks();
    // The caret: 2 pixels at the empty entry's text origin (145 + 8), in the
    // default caret colour.
    const Rgb8 caret = {20, 20, 20};
    auto caret_shown = [&] { return picture.at(153, 28) == caret; };
    ASSERT_TRUE(wait_for_pixels(caret_shown));

    Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, 200, 100,
                                       0, 0, 0xffffff);
    XMapWindow(display, other);
    XSync(display, False);
    ASSERT_TRUE(wait_until(app, [&] {
        XWindowAttributes a;
        return XGetWindowAttributes(display, other, &a) && a.map_state == IsViewable;
    }, 5000));
    XSetInputFocus(display, other, RevertToParent, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(shows_marks("00000")) << focus_marks();
    EXPECT_FALSE(caret_shown());

    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(shows_marks("10000")) << focus_marks();
    EXPECT_TRUE(wait_for_pixels(caret_shown));

    // A click on another widget while the keyboard is away: that widget
    // has the focus when the keyboard comes back with the click.
    XSetInputFocus(display, other, RevertToParent, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(shows_marks("00000")) << focus_marks();
    click(display, window, click_points[4][0], click_points[4][1]);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(shows_marks("00001")) << focus_marks();
    XDestroyWindow(display, other);
}

TEST_F(FocusTest, TabAndShiftTabWalkTheFormAndReturnKeypadEnterOrSpaceActivateAButton)
{
    launch({});
    ASSERT_TRUE(shows_marks("10000")) << focus_marks();
    for (const char *want : {"01000", "00100", "00010", "00001", "10000"}) {
        key(XK_Tab);
        EXPECT_TRUE(shows_marks(want)) << "Tab: " << focus_marks();
    }
    for (const char *want : {"00001", "00010"}) {
        key(XK_Tab, true);
        EXPECT_TRUE(shows_marks(want)) << "Shift+Tab: " << focus_marks();
    }
    // The focused "Show example data" button takes Return, space and keypad Enter.
    const std::string example = example_report;
    key(XK_Return);
    EXPECT_TRUE(wait_until(app, [&] { return app.out == example + example; }, 5000)) << app.out;
    key(XK_space);
    EXPECT_TRUE(wait_until(app, [&] { return app.out == example + example + example; }, 5000));
    key(XK_KP_Enter);
    EXPECT_TRUE(wait_until(app, [&] { return app.out == example + example + example + example; },
                           5000));
    EXPECT_EQ(focus_marks(), "00010");
}

TEST_F(FocusTest, RoundedFocusMarksFollowTheOutlinesAndShadowsRunIntoTheStrips)
{
    launch({"--theme", "github-light"});
    const Rgb8 background = white;
    // The launch frame (entry focused), then Tab (the scan button focused).
    ASSERT_TRUE(settled());
    Picture entry_focused = picture;
    key(XK_Tab);
    ASSERT_TRUE(wait_for_pixels([&] { return !(picture.at(23, 99) == entry_focused.at(23, 99)); }));
    Picture button_focused = picture;
    click(display, window, 380, 300);
    ASSERT_TRUE(wait_for_pixels([&] { return picture.at(23, 99) == entry_focused.at(23, 99); }));
    Picture view_focused = picture;

    // What changes with a focus, pixel by pixel within `box` grown by 4:
    // only pixels on the band from `inner` to `outer` of the rounded edge,
    // and every pixel well inside the band changes.
    struct Band {
        const char *what;
        const Picture &with, &without;
        int x1, y1, x2, y2;
        double radius, inner, outer, sure_inner, sure_outer;
    };
    // Entry 145..740 x 12..44, radius 16, and report view 20..740 x 152..512,
    // radius 18: their 2-pixel borders are rings along the panels' edges,
    // anti-aliased into the pixels whose centres lie up to half a pixel
    // inside the ring's inner edge. Scan
    // button 20..180 x 82..116, radius 8: its ring 3 pixels in, radius 5.
    const Band bands[] = {
        {"entry", entry_focused, button_focused, 145, 12, 740, 44, 16, -2.5, 0.5, -1.5, -0.5},
        {"report", view_focused, button_focused, 20, 152, 740, 512, 18, -2.5, 0.5, -1.5, -0.5},
        {"scan button", button_focused, entry_focused, 23, 85, 177, 113, 5, -1.5, 0.5, -0.9,
         -0.1},
    };
    for (const Band &b : bands) {
        SCOPED_TRACE(b.what);
        int changed = 0, outside = 0, missing = 0;
        for (int y = b.y1 - 4; y < b.y2 + 4; y++)
            for (int x = b.x1 - 4; x < b.x2 + 4; x++) {
                // The fields' text areas (caret, placeholder) change too.
                if (b.radius > 8 && x > b.x1 + 8 && x < b.x2 - 8 && y > b.y1 + 3 &&
                    y < b.y2 - 4)
                    continue;
                double d = rounded_distance(x, y, b.x1, b.y1, b.x2, b.y2, b.radius);
                bool differs = !(b.with.at(x, y) == b.without.at(x, y));
                changed += differs;
                if (differs && (d <= b.inner || d >= b.outer)) {
                    if (outside++ < 5)
                        ADD_FAILURE() << "changed off the outline at " << x << "," << y
                                      << " (distance " << d << ")";
                }
                if (!differs && d >= b.sure_inner && d <= b.sure_outer) {
                    if (missing++ < 5)
                        ADD_FAILURE() << "outline unchanged at " << x << "," << y;
                }
            }
        EXPECT_GT(changed, 100);
        EXPECT_EQ(outside, 0);
        EXPECT_EQ(missing, 0);
    }
    // The entry's band is the accent, with no grey outline showing inside it.
    for (int y = 12; y < 44; y++)
        for (int x = 145; x < 170; x++) {
            double d = rounded_distance(x, y, 145, 12, 740, 44, 16);
            Rgb8 c = entry_focused.at(x, y);
            if (d >= -1.5 && d <= -0.5) {
                EXPECT_GT(c.b - c.r, 40) << x << "," << y;
            }
        }

    // Down a column below the selftest button (82..116) and one below the
    // report view (152..512): the shadow lightens row by row into the label
    // strip at 124 and 520 and ends in the background, with no step.
    const struct {
        int x, from, to, strip;
    } columns[] = {{260, 118, 150, 124}, {600, 514, 545, 520}};
    for (const auto &c : columns) {
        SCOPED_TRACE(c.strip);
        const Picture &p = entry_focused;
        EXPECT_LT(luminance(p.at(c.x, c.strip)), luminance(background)) << "no shadow in the strip";
        std::string profile;
        for (int y = c.from; y <= c.to; y++)
            profile += std::to_string(luminance(p.at(c.x, y))) + " ";
        // Lighter row by row, by a step that itself changes little: a
        // strip cleared over the shadow would jump to the background.
        for (int y = c.from + 1; y < c.to; y++) {
            int up = luminance(p.at(c.x, y - 1)), here = luminance(p.at(c.x, y)),
                down = luminance(p.at(c.x, y + 1));
            EXPECT_GE(down, here) << "row " << y + 1 << ": " << profile;
            EXPECT_LE(std::abs((down - here) - (here - up)), 2)
                << "a step at row " << y + 1 << ": " << profile;
        }
        EXPECT_EQ(p.at(c.x, c.to), background);
    }
}

// The focused entry's straight left edge (x 145) in github-dark: two
// pixels of the accent (#2f81f7), not a 1-pixel outline mixed with the fill.
TEST_F(FocusTest, FocusedEntryEdgeIsTwoPixelsOfTheAccent)
{
    launch({"--theme", "github-dark"});
    ASSERT_TRUE(settled());
    const Rgb8 accent = hex_rgb(0x2f81f7);
    Rgb8 base = picture.at(151, 28);
    double dr = accent.r - base.r, dg = accent.g - base.g, db = accent.b - base.b;
    double coverage = 0;
    int full = 0;
    for (int x = 145; x < 149; x++) {
        Rgb8 c = picture.at(x, 28);
        double t = ((c.r - base.r) * dr + (c.g - base.g) * dg + (c.b - base.b) * db) /
                   (dr * dr + dg * dg + db * db);
        coverage += std::min(std::max(t, 0.0), 1.0);
        full += std::abs(c.r - accent.r) <= 8 && std::abs(c.g - accent.g) <= 8 &&
                std::abs(c.b - accent.b) <= 8;
    }
    EXPECT_GE(full, 1);
    EXPECT_GE(coverage, 1.7);
}


// A selection is seen in every theme: "PID" dragged over in the report's
// first line stands out 3:1 from the same row beside it, and its letters
// read 4.5:1 on the highlight.
TEST_F(FocusTest, SelectionStandsOutAndItsTextReadsInEveryTheme)
{
    const char *themes[] = {"github-dark",   "one-dark",         "dracula",
                            "monokai",       "tokyo-night",      "catppuccin-mocha",
                            "nord",          "solarized-dark",   "gruvbox-dark",
                            "github-light",  "catppuccin-latte", "solarized-light"};
    // The rounded report view: text 14 pixels inside 20..740 x 152..512,
    // 7-pixel glyphs, 17-pixel lines; "PID" is columns 0 to 2.
    const int left = 34, top = 166, glyph = 7, line = 17;
    for (const char *theme : themes) {
        SCOPED_TRACE(theme);
        kill_child(app);
        app = Child();
        launch({"--theme", theme});
        ASSERT_TRUE(settled());
        drag(display, window, left + 1, top + 8, left + 3 * glyph, top + 8);
        // Above the capitals, in the highlight and beside it.
        const int y = top + 1;
        // The highlight is awaited by what it must be, not by the first
        // changed pixel: a loaded machine may show the press's focus change
        // in one frame and the drag's highlight in a later one.
        wait_for_pixels([&] {
            return contrast_of(picture.at(left + glyph, y), picture.at(left + 20 * glyph, y)) >=
                   3.0;
        });
        pump(app, 200);
        ASSERT_TRUE(grab_window(display, window, picture));
        Rgb8 fill = picture.at(left + glyph, y), beside = picture.at(left + 20 * glyph, y);
        EXPECT_GE(contrast_of(fill, beside), 3.0)
            << fill.r << "," << fill.g << "," << fill.b << " on " << beside.r << "," << beside.g
            << "," << beside.b;
        double best = 0;
        for (int yy = top; yy < top + line; yy++)
            for (int x = left; x < left + 3 * glyph; x++)
                best = std::max(best, contrast_of(picture.at(x, yy), fill));
        EXPECT_GE(best, 4.5) << "the selected letters on the highlight";
    }
}

// More digits than the entry shows: scrolled to the caret at the end, and
// back at the start with Home, no glyph reaches into the field's ends, which
// look as they do with the empty field of the launch.
TEST_F(FocusTest, EntryTextStaysInsideTheFieldAtBothEnds)
{
    launch({"--theme", "github-light"});
    ASSERT_TRUE(settled());
    Picture empty = picture;
    // The ends of the entry 145..740 x 12..44 up to the text inset of 14 (on
    // the right past the caret, which stands at the inset when scrolled),
    // with the shadow around them.
    auto same_ends = [&](const Picture &p, std::string &where) {
        for (int y = 8; y < 52; y++)
            for (int x : {141, 142, 143, 144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155,
                          156, 157, 158}) {
                for (int at : {x, 740 - 12 + (x - 141)})
                    if (!(p.at(at, y) == empty.at(at, y))) {
                        where = std::to_string(at) + "," + std::to_string(y);
                        return false;
                    }
            }
        return true;
    };
    std::vector<KeySym> digits;
    for (int i = 0; i < 100; i++)
        digits.push_back(XK_0 + i % 10);
    press_keys(display, digits);
    std::string where;
    // The caret at the end: the text is scrolled and its first bytes are out.
    auto glyphs_across = [&] {
        int changed = 0;
        for (int x = 500; x < 720; x++)
            for (int y = 17; y < 40; y++)
                changed += !(picture.at(x, y) == empty.at(x, y));
        return changed > 200;
    };
    ASSERT_TRUE(wait_for_pixels(glyphs_across));
    pump(app, 300);
    ASSERT_TRUE(grab_window(display, window, picture));
    EXPECT_TRUE(same_ends(picture, where)) << "scrolled to the end: a glyph at " << where;
    key(XK_Home);
    ASSERT_TRUE(wait_for_pixels([&] { return !(picture.at(159, 20) == empty.at(159, 20)); }));
    pump(app, 300);
    ASSERT_TRUE(grab_window(display, window, picture));
    // The caret at the start, where the empty field had it too.
    EXPECT_TRUE(same_ends(picture, where)) << "at the start: a glyph at " << where;
}

// A process whose name holds "&" at the top of the ranking: killrank runs in
// a pid namespace of its own with its own /proc, where that process (oom
// score adjustment 1000) and killrank are all there is.
TEST_F(FocusTest, LastLineShowsAProcessNameWithAmpersandsAsItIs)
{
    // Removed however the test ends; the namespace ends with killrank.
    struct TempDir {
        std::string path = make_temp_dir();
        ~TempDir() { remove_tree(path); }
    } temp;
    const std::string &dir = temp.path;
    ASSERT_FALSE(dir.empty());
    // sh -c script dir killrank: the sleeper runs under the name x&&y&z.
    std::string script = "ln -s /bin/sleep \"$0/x&&y&z\" || exit 1; \"$0/x&&y&z\" 600 & "
                         "echo 1000 > /proc/$!/oom_score_adj && exec \"$1\" --example";
    Child probe;
    ASSERT_TRUE(
        spawn(probe, "unshare", {"--pid", "--fork", "--kill-child", "--mount-proc", "true"}));
    if (wait_exit(probe, 5000) != 0)
        GTEST_SKIP() << "this machine refuses a pid namespace with its own /proc: " << probe.err;
    launch({"--pid", "--fork", "--kill-child", "--mount-proc", "sh", "-c", script, dir,
            killrank_bin()},
           "unshare");
    size_t mark = app.out.size();
    press_keys(display, {XK_1, XK_Return});
    ASSERT_TRUE(wait_until(app, [&] { return count_lines(app.out.substr(mark)) == 2; }, 10000))
        << app.out.substr(mark) << app.err;
    std::vector<std::string> report = split_lines(app.out.substr(mark));
    ASSERT_NE(report[1].find(" x&&y&z "), std::string::npos) << report[1];
    EXPECT_TRUE(wait_for_pixels([&] {
        return flat_form_shows(display, font, picture, {report, "Scanned ", report[1], true}, 560);
    })) << report[1];
}

} // namespace
