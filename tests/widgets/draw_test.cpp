// Widget drawing on a private Xvfb, read back from the window with
// XGetImage. Geometry is derived from the real font's metrics; expected text
// is compared pixel for pixel with the same string drawn directly by Xlib.
#include <gtest/gtest.h>
// gtest first: X.h defines None, which gtest uses as a name.
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <utility>

#include "render/gc_state.h"
#include "tests/widgets/style_mode.h"
#include "widgets/button.h"
#include "widgets/entry.h"
#include "widgets/label.h"
#include "widgets/text_view.h"

namespace {

// Tests find drawn parts by exact colour, so these values must stay distinct from each other and
// from the accent colours the tests set. Several tests also pass ink to alloc_color as the literal
// 20, 20, 20, which has to change with it.
const Rgb white{255, 255, 255}, face{225, 225, 225}, pressed_face{120, 120, 120},
    border{60, 60, 60}, ink{20, 20, 20};

// With both ends included the width is x2 - x1 + 1, so 100..400 is 301 pixels wide.
struct Box {
    int x1, y1, x2, y2; // inclusive
};

using Points = std::set<std::pair<int, int>>;

// One display connection, window, GC and style table serve the whole suite, while SetUp resets the
// look and the window's contents for each test. GC settings are not reset, so a test that changes
// the line width must put it back itself.
class WidgetDraw : public testing::Test {
protected:
    static Display *display;
    static Window window;
    // This is the screen's default GC, which belongs to the display, so the teardown does not free
    // it.
    static GC gc;
    static StyleTable *styles;
    // Borrowed from the first entry of the style table, so it must not be used after styles is
    // deleted.
    static XFontStruct *font;

    // Runs once before the first test. The order matters: the style needs the display, window and
    // GC, and the widget context needs the finished style table.
    static void SetUpTestSuite()
    {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        int screen = DefaultScreen(display);
        window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 800, 600, 0,
                                     BlackPixel(display, screen), WhitePixel(display, screen));
        // Exposure events must be selected before the window is mapped. Otherwise the Expose event
        // could be lost and the wait below would never end.
        XSelectInput(display, window, ExposureMask);
        XMapWindow(display, window);
        XEvent ev;
        // Blocks until the window is on screen. Output sent earlier would be lost, and XGetImage
        // fails on a window that is not viewable.
        XWindowEvent(display, window, ExposureMask, &ev);
        gc = DefaultGC(display, screen);
        styles = new StyleTable;
        styles->display = display;
        styles->window = window;
        styles->screen = screen;
        styles->gc = gc;
        add_style(*styles, "default", face, pressed_face, border, ink, 6, 1,
                  "-misc-fixed-medium-r-normal--13-*");
        // Guards the index on the next line: if the style were not added, styles[0] would read
        // past the end.
        ASSERT_EQ(styles->styles.size(), 1u);
        font = styles->styles[0].font;
        // The widgets' draw() takes no arguments, so they reach the display, window, GC and styles
        // through this shared context.
        WidgetContext &c = widget_context();
        c.display = display;
        c.screen = screen;
        c.window = window;
        c.gc = gc;
        c.styles = styles;
    }

    static void TearDownTestSuite()
    {
        // The context is emptied first so that it holds no pointers to the style table and display
        // released below. The table goes while the display is still open.
        widget_context() = WidgetContext();
        delete styles;
        XCloseDisplay(display);
    }

    void SetUp() override
    {
        use_look(Look::flat);
        XClearWindow(display, window);
        // XClearWindow is only queued by Xlib. The sync makes the server carry it out before the
        // test begins.
        XSync(display, False);
    }

    // Measures with the font the style uses, so expected positions follow the font the server
    // supplied instead of fixed pixel counts.
    static int width_of(const std::string &s)
    {
        return XTextWidth(font, s.c_str(), static_cast<int>(s.size()));
    }

    static Rgb pixel(int x, int y)
    {
        // XGetImage waits for the server's reply, so drawing queued earlier on this connection is
        // finished before the pixel is read.
        XImage *img = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
        unsigned long p = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        // Relies on a visual with 8 bits per channel and red in the high byte: 0xe1e1e1 splits
        // into 225, 225, 225, the face colour.
        return Rgb{static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                   static_cast<int>(p & 0xff)};
    }

    // Window points inside `box` painted exactly in `color`.
    static Points points_of(const Box &box, Rgb color)
    {
        XSync(display, False);
        // Both ends of the box count, so 100..400 x 20..52 gives 301 x 33. The box has to lie
        // inside the 800 x 600 window, or XGetImage fails.
        unsigned w = box.x2 - box.x1 + 1, h = box.y2 - box.y1 + 1;
        XImage *img = XGetImage(display, window, box.x1, box.y1, w, h, AllPlanes, ZPixmap);
        // The comparison is on the exact pixel value, so an anti-aliased pixel that mixes this
        // colour with another is not counted.
        unsigned long want = alloc_color(display, DefaultScreen(display), color.r, color.g,
                                         color.b);
        Points out;
        for (unsigned y = 0; y < h; y++)
            for (unsigned x = 0; x < w; x++)
                if (XGetPixel(img, x, y) == want)
                    out.insert({box.x1 + static_cast<int>(x), box.y1 + static_cast<int>(y)});
        XDestroyImage(img);
        return out;
    }

    // What Xlib itself draws for `text` at (x, baseline) in `color`, read
    // from a cleared window.
    static Points reference_text(const Box &box, const std::string &text, int x, int baseline,
                                 Rgb color)
    {
        // This wipes whatever a widget has drawn, so callers must store the widget's points before
        // they ask for the reference.
        XClearWindow(display, window);
        XSetFont(display, gc, font->fid);
        XSetForeground(display, gc,
                       alloc_color(display, DefaultScreen(display), color.r, color.g, color.b));
        XDrawString(display, window, gc, x, baseline, text.c_str(), static_cast<int>(text.size()));
        return points_of(box, color);
    }
};

Display *WidgetDraw::display = nullptr;
Window WidgetDraw::window = 0;
GC WidgetDraw::gc = nullptr;
StyleTable *WidgetDraw::styles = nullptr;
XFontStruct *WidgetDraw::font = nullptr;

::testing::AssertionResult same_rgb(Rgb got, Rgb want)
{
    // An AssertionResult instead of a bool lets a failing EXPECT_TRUE print both colours.
    if (got == want)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << got.r << "," << got.g << "," << got.b << ") instead of (" << want.r << ","
           << want.g << "," << want.b << ")";
}

// Draws the same entry unfocused and then focused, under both looks. The border must change colour
// and the caret appear only after the press, at the end of the default text.
TEST_F(WidgetDraw, FocusedEntryBorderAndCaret)
{
    for (Look look : {Look::flat, Look::rounded}) {
        use_look(look);
        XClearWindow(display, window);
        std::unique_ptr<Entry> e(make_entry(100, 20, 400, 52));
        // Two colours found nowhere else in the field, so border and caret pixels can be told
        // apart by value.
        e->focus_color = {0, 0, 220};
        e->caret_color = {200, 0, 0};
        Box field{100, 20, 400, 52};
        e->draw();
        if (look == Look::flat) {
            EXPECT_TRUE(same_rgb(pixel(250, 20), border));
        }
        EXPECT_TRUE(points_of(field, e->caret_color).empty()) << "caret drawn while unfocused";

        ASSERT_TRUE(e->handle_press(399, 36, 1)); // past the text: caret at the end
        // 11 is the length of "Sample text", the text a new entry holds, so the caret stands after
        // its last byte.
        ASSERT_EQ(e->caret, 11);
        e->draw();
        if (look == Look::flat) {
            // The flat border lies on the inclusive bounds, so the bottom line is on row 52
            // itself. The rounded shape ends one pixel earlier, on row 51.
            EXPECT_TRUE(same_rgb(pixel(250, 20), e->focus_color));
            EXPECT_TRUE(same_rgb(pixel(250, 52), e->focus_color));
            EXPECT_TRUE(same_rgb(pixel(100, 36), e->focus_color));
        } else {
            // The rasterised outline in the focus colour, anti-aliased, on the
            // shape's own edge pixels: rows y1 and y2 - 1, columns x1 and x2 - 1.
            for (auto p : {std::make_pair(250, 20), std::make_pair(250, 51),
                           std::make_pair(100, 36), std::make_pair(399, 36)}) {
                Rgb c = pixel(p.first, p.second);
                // Anti-aliasing may blend the outline with its surroundings, so a clearly blue
                // pixel is enough here instead of an exact match.
                EXPECT_TRUE(c.b > 200 && c.r < 100 && c.g < 100)
                    << p.first << "," << p.second << ": " << c.r << "," << c.g << "," << c.b;
            }
            Rgb below = pixel(250, 52);
            EXPECT_FALSE(below.b > below.r + 20) << "focus colour below the shape";
        }
        // The text starts 8 pixels inside the flat field and 14 inside the rounded one. The caret
        // follows after the width of the whole text.
        int cx = 100 + (look == Look::flat ? 8 : 14) + width_of("Sample text");
        // The caret runs over rows 25 to 47. The loop checks 26 to 46, leaving out the two end
        // rows, where line ends may be drawn differently.
        Points caret = points_of(field, e->caret_color);
        // A 2-pixel line (the focused border's width) from y1 + 5 to y2 - 5.
        for (int y = 26; y < 47; y++) {
            EXPECT_TRUE(caret.count({cx, y})) << "caret missing at y " << y;
            // A 2-pixel line centred on cx may take its second column on either side, so both are
            // accepted.
            EXPECT_TRUE(caret.count({cx - 1, y}) || caret.count({cx + 1, y})) << "y " << y;
        }
        for (const auto &p : caret) {
            EXPECT_TRUE(p.first >= cx - 1 && p.first <= cx + 1) << "caret pixel x " << p.first;
            // Rows 24 to 48 allow one pixel beyond each end of the caret.
            EXPECT_TRUE(p.second >= 24 && p.second <= 48) << "caret pixel y " << p.second;
        }
    }
}

// How far `c` lies from `base` toward `accent`, 0..1 (its projection on the
// line between them): the share of a pixel that the accent covers.
double accent_share(Rgb c, Rgb base, Rgb accent)
{
    double dr = accent.r - base.r, dg = accent.g - base.g, db = accent.b - base.b;
    // The dot product of the two differences over the squared distance. From white toward (47,
    // 129, 247), the pixel (151, 192, 251) gives 29602 / 59204 = 0.5. Base and accent must differ,
    // or this divides by zero.
    double t = ((c.r - base.r) * dr + (c.g - base.g) * dg + (c.b - base.b) * db) /
               (dr * dr + dg * dg + db * db);
    // A pixel darker than the accent or lighter than the base would fall outside 0..1 and distort
    // a sum of shares.
    return std::min(std::max(t, 0.0), 1.0);
}

// The focused fields' border with the rounded style: 2 pixels of the focus
// colour along each straight edge (not the 1-pixel anti-aliased outline
// mixed half with the fill), as the flat look's 2-pixel lines are.
TEST_F(WidgetDraw, RoundedFocusBorderIsTwoPixelsOfTheFocusColourOnStraightEdges)
{
    use_look(Look::rounded);
    const Rgb accent{47, 129, 247};
    // The draw function hides the widget's type, so one loop can measure both an Entry and a
    // TextView.
    struct Field {
        const char *what;
        std::function<void()> draw;
        int x1, y_mid, x2;
    };
    std::unique_ptr<Entry> e(make_entry(100, 20, 400, 52));
    std::unique_ptr<TextView> v(make_text_view(20, 152, 420, 312));
    e->focus_color = v->focus_color = accent;
    // Focus is set directly, without a press, because only the drawing is tested here.
    e->w.focused = v->w.focused = true;
    // With no text, the row sampled at mid-height crosses just the border and the fill. The
    // entry's caret starts 14 pixels in, and the text view's is up on its first row.
    e->w.text = v->w.text = "";
    const Field fields[] = {{"entry", [&] { e->draw(); }, 100, 36, 400},
                            {"text view", [&] { v->draw(); }, 20, 232, 420}};
    for (const Field &f : fields) {
        SCOPED_TRACE(f.what);
        XClearWindow(display, window);
        f.draw();
        XSync(display, False);
        // The rounded shape's last column is x2 - 1, so the right edge of the entry is scanned
        // from 399 toward the left.
        for (int x0 : {f.x1, f.x2 - 1}) {
            int inward = x0 == f.x1 ? 1 : -1;
            // Six pixels in is past the border, so this is the plain fill that the shares are
            // measured against.
            Rgb base = pixel(x0 + 6 * inward, f.y_mid);
            double coverage = 0;
            int full = 0;
            for (int i = 0; i < 4; i++) {
                Rgb c = pixel(x0 + i * inward, f.y_mid);
                // Adds up how much of four neighbouring pixels the accent covers. A 2-pixel line
                // gives about 2.0 however it falls on the grid, while one full pixel beside a
                // half-mixed one gives 1.5 and fails the lower bound of 1.7.
                coverage += accent_share(c, base, accent);
                // Each comparison adds 0 or 1, so full counts the pixels that are nearly pure
                // accent. It rejects a wide, pale line whose shares also sum to 2.
                full += std::abs(c.r - accent.r) <= 8 && std::abs(c.g - accent.g) <= 8 &&
                        std::abs(c.b - accent.b) <= 8;
            }
            EXPECT_GE(full, 1) << "edge at x " << x0;
            EXPECT_GE(coverage, 1.7) << "edge at x " << x0;
            EXPECT_LE(coverage, 2.3) << "edge at x " << x0;
        }
    }
}

// Sixty digits overflow the 200-pixel field, so it must scroll until the caret is at the right end
// of the text area with the last "9" directly beside it.
TEST_F(WidgetDraw, ScrolledEntryShowsTheTextsEndAtTheCaret)
{
    std::unique_ptr<Entry> e(make_entry(100, 180, 300, 212));
    e->caret_color = {200, 0, 0};
    std::string text;
    for (int i = 0; i < 6; i++)
        text += "0123456789";
    // The press gives the field focus, so that the caret is drawn and its position can be checked.
    ASSERT_TRUE(e->handle_press(150, 196, 1));
    e->set_text(text);
    ASSERT_GT(e->scroll_x, 0);
    XClearWindow(display, window);
    e->draw();
    // The caret sits at the inner right edge and the last byte just left of it.
    int cx = 300 - 8, cw = width_of("9");
    // The box is one column wide and 21 rows high, so more than 15 points means a nearly unbroken
    // vertical line.
    EXPECT_TRUE(points_of({cx, 186, cx, 206}, e->caret_color).size() > 15u);
    Box last{cx - cw, 181, cx - 1, 211};
    // Centres the font's height in the field's 32 pixels. With an ascent of 11 and a descent of 2
    // this is 180 + 41 / 2 = 200.
    int baseline = 180 + (32 + font->ascent - font->descent) / 2;
    Points drawn = points_of(last, ink);
    EXPECT_FALSE(drawn.empty());
    // The field is drawn again and only the last glyph's cell is replaced, so the comparison sees
    // the same surroundings with a "9" placed by Xlib.
    XClearWindow(display, window);
    e->draw();
    XSetForeground(display, gc, WhitePixel(display, DefaultScreen(display)));
    // Blanks exactly the box last: cw columns and the 31 rows 181 to 211. Without it the widget's
    // own glyph would remain and the comparison would prove nothing.
    XFillRectangle(display, window, gc, last.x1, last.y1, cw, 31);
    XSetFont(display, gc, font->fid);
    XSetForeground(display, gc, alloc_color(display, DefaultScreen(display), 20, 20, 20));
    XDrawString(display, window, gc, cx - cw, baseline, "9", 1);
    EXPECT_EQ(drawn, points_of(last, ink));
    // Nothing is drawn for bytes wholly scrolled out at the left.
    EXPECT_TRUE(points_of({90, 181, 100 + 3 - cw, 211}, ink).empty());
}

// Scrolled so that a glyph straddles each end of the text area: outside the
// area the field shows exactly what an empty field shows there (its fill,
// outline and border), so no glyph is drawn over them.
TEST_F(WidgetDraw, EntryTextIsClippedToTheFieldsTextArea)
{
    for (Look look : {Look::flat, Look::rounded}) {
        use_look(look);
        SCOPED_TRACE(look_name(look));
        // Returns the raw pixels row by row, so two captures of the same rectangle can be compared
        // as whole vectors, whatever colours they hold.
        auto region = [](int x, int y, int w, int h) {
            XSync(display, False);
            XImage *img = XGetImage(display, window, x, y, w, h, AllPlanes, ZPixmap);
            std::vector<unsigned long> out;
            for (int j = 0; j < h; j++)
                for (int i = 0; i < w; i++)
                    out.push_back(XGetPixel(img, i, j));
            XDestroyImage(img);
            return out;
        };
        std::unique_ptr<Entry> e(make_entry(100, 220, 300, 252));
        // The inset depends on the look, so it is read after use_look and not written as a number.
        int inset = e->inset(), cw = width_of("0");
        std::string text;
        for (int i = 0; i < 6; i++)
            text += "0123456789";
        // Both ends of the area cut a glyph somewhere inside its ink.
        int scroll = 10 * cw + 1;
        // The remainder is the number of columns of the last glyph that fit in the area. At 0 a
        // glyph would end exactly on the edge, and the right side would test no clipping.
        ASSERT_GE((e->inner_width() + scroll) % cw, 1);
        ASSERT_LE((e->inner_width() + scroll) % cw, cw - 2);

        XClearWindow(display, window);
        // Without text, placeholder or focus the field shows just its own fill and borders, which
        // is the picture the scrolled field must match at its ends.
        e->placeholder = "";
        e->set_text("");
        e->draw();
        // Each strip covers the inset and about 4 pixels outside the field. The left one ends on
        // the column before the text area, and the right one starts on the first column after it.
        int left = 100 - 4, right = 300 - inset, h = 32 + 8;
        std::vector<unsigned long> empty_left = region(left, 216, inset + 4, h);
        std::vector<unsigned long> empty_right = region(right, 216, inset + 5, h);

        XClearWindow(display, window);
        e->set_text(text);
        // Assigned after set_text, which may move the scroll position itself.
        e->scroll_x = scroll;
        e->draw();
        // Shows that text was drawn at all. A field that drew nothing would pass both strip
        // comparisons.
        EXPECT_FALSE(points_of({100 + inset, 220, 300 - inset - 1, 252}, ink).empty());
        EXPECT_EQ(region(left, 216, inset + 4, h), empty_left) << "glyph over the left end";
        EXPECT_EQ(region(right, 216, inset + 5, h), empty_right) << "glyph over the right end";
    }
}

// The caret starts at the byte boundary: the glyph before it keeps its ink
// clear of it, and in an empty field the placeholder starts after it.
TEST_F(WidgetDraw, EntryCaretKeepsClearOfTheLastGlyphAndThePlaceholder)
{
    for (Look look : {Look::flat, Look::rounded}) {
        use_look(look);
        SCOPED_TRACE(look_name(look));
        std::unique_ptr<Entry> e(make_entry(100, 260, 400, 292));
        e->caret_color = {200, 0, 0};
        e->placeholder_color = {0, 0, 220};
        e->placeholder = "processes to show";
        Box field{100, 260, 400, 292};
        // Gives the leftmost and rightmost column of a set of points. An empty set yields {1 <<
        // 30, -1}, so a negative second value means that nothing was found.
        auto columns = [](const Points &points) {
            std::pair<int, int> span{1 << 30, -1};
            for (const auto &p : points)
                span = {std::min(span.first, p.first), std::max(span.second, p.first)};
            return span;
        };
        for (const char *text : {"1077", "mw", ""}) {
            XClearWindow(display, window);
            e->set_text(text);
            // Focus makes the caret visible without a press, which would also move it to the
            // clicked byte.
            e->w.focused = true;
            e->draw();
            std::pair<int, int> caret = columns(points_of(field, e->caret_color));
            int cx = 100 + e->inset() + width_of(text);
            // The caret must fill exactly the columns cx and cx + 1, where cx is the end of the
            // text. With the empty string that is the start of the text area.
            EXPECT_EQ(caret, std::make_pair(cx, cx + 1)) << text;
            // An empty field shows the placeholder, so the glyphs to look for are in its colour
            // and lie on the other side of the caret.
            Rgb glyphs = *text ? ink : e->placeholder_color;
            std::pair<int, int> drawn = columns(points_of(field, glyphs));
            // Without this check, the -1 of an empty set would satisfy the EXPECT_LT below
            // although no glyph was drawn.
            ASSERT_GE(drawn.second, 0) << text;
            if (*text)
                EXPECT_LT(drawn.second, caret.first) << "caret on the last glyph of " << text;
            else
                EXPECT_GT(drawn.first, caret.second) << "caret on the placeholder";
        }
    }
}

// Presses after "he" and drags to after "hello w". The highlight must cover bytes 2 to 6 in width
// and stay 4 pixels inside the field at the top and bottom.
TEST_F(WidgetDraw, EntrySelectionSpansTheSelectedBytes)
{
    std::unique_ptr<Entry> e(make_entry(100, 60, 400, 92));
    e->set_text("hello world");
    e->selection_color = {0, 200, 0};
    // The field's x1 of 100 plus the 8-pixel inset of the flat look, which SetUp has selected.
    int origin = 108;
    ASSERT_TRUE(e->handle_press(origin + width_of("he"), 70, 1));
    // The press set anchor and caret to 2. Dragging moves only the caret, so the selection is the
    // range between the two.
    e->drag_to(origin + width_of("hello w"));
    ASSERT_EQ(e->anchor, 2);
    ASSERT_EQ(e->caret, 7);
    e->draw();
    // The range is half-open: sx is the first highlighted column and ex the first one after it.
    int sx = origin + width_of("he"), ex = origin + width_of("hello w");
    Points sel = points_of({100, 60, 400, 92}, e->selection_color);
    // Row y1 + 4 is the top of the highlight, above the glyphs and the caret.
    for (int x = sx - 3; x < ex + 3; x++)
        EXPECT_EQ(sel.count({x, 64}) == 1, x >= sx && x < ex) << "x " << x;
    EXPECT_EQ(sel.count({sx, 63}), 0u);
    EXPECT_EQ(sel.count({sx, 84}), 1u); // height - 8 rows: y1 + 4 .. y1 + 27
    // Row 88 is y1 + 28, the first one below the 24 highlighted rows 64 to 87.
    EXPECT_EQ(sel.count({sx, 88}), 0u);
}

// Compares the default placeholder with Xlib's own drawing of it, then checks that a single byte
// of text removes it.
TEST_F(WidgetDraw, PlaceholderOnlyWhileEmpty)
{
    std::unique_ptr<Entry> e(make_entry(100, 100, 400, 132));
    e->placeholder_color = {0, 0, 220};
    e->set_text("");
    e->draw();
    int baseline = 100 + (32 + font->ascent - font->descent) / 2;
    Box field{100, 100, 400, 132};
    // Stored before the comparison, since reference_text clears the window that these points are
    // read from.
    Points shown = points_of(field, e->placeholder_color);
    EXPECT_EQ(shown, reference_text(field, "Type here...", 108, baseline, e->placeholder_color));
    EXPECT_FALSE(shown.empty());

    XClearWindow(display, window);
    e->set_text("5");
    e->draw();
    EXPECT_TRUE(points_of(field, e->placeholder_color).empty());
}

// A masked entry holding "ab" must look exactly like two stars, so any part of a real letter that
// showed through would break the match.
TEST_F(WidgetDraw, MaskedEntryDrawsStars)
{
    std::unique_ptr<Entry> e(make_entry(100, 140, 400, 172));
    e->masked = true;
    e->set_text("ab");
    e->draw();
    Box field{100, 140, 400, 172};
    int baseline = 140 + (32 + font->ascent - font->descent) / 2;
    Points drawn = points_of(field, ink);
    XClearWindow(display, window);
    XSetFont(display, gc, font->fid);
    XSetForeground(display, gc, alloc_color(display, DefaultScreen(display), 20, 20, 20));
    XDrawString(display, window, gc, 108, baseline, "*", 1);
    // The second star is expected where the "b" would start, at the width of "a" and not of "*",
    // so masking leaves the byte positions unchanged.
    XDrawString(display, window, gc, 108 + width_of("a"), baseline, "*", 1);
    EXPECT_EQ(drawn, points_of(field, ink));
}

// Follows one button through idle, pressed, released and outlined. Pixel (30, 90) shows the face,
// and column 23, which is x1 + 3, shows the focus ring.
TEST_F(WidgetDraw, PressedFaceAndFocusRing)
{
    std::unique_ptr<Button> b(make_button("Scan processes", 20, 160)); // 20..180 x 82..116
    b->draw();
    EXPECT_TRUE(same_rgb(pixel(30, 90), face));
    EXPECT_TRUE(same_rgb(pixel(23, 99), face)) << "focus ring on an unfocused button";

    // One press both darkens the face and gives focus, so the ring has to appear in the same draw.
    ASSERT_TRUE(b->handle_press(100, 99, 1));
    b->draw();
    EXPECT_TRUE(same_rgb(pixel(30, 90), pressed_face));
    EXPECT_TRUE(same_rgb(pixel(23, 99), border)) << "focus ring";
    EXPECT_TRUE(same_rgb(pixel(100, 85), border)) << "focus ring top";
    // The column next to the ring is face again, so the ring is a single pixel wide.
    EXPECT_TRUE(same_rgb(pixel(24, 99), pressed_face));

    ASSERT_TRUE(b->handle_release(100, 99, 1));
    b->draw();
    EXPECT_TRUE(same_rgb(pixel(30, 90), face));
    // Releasing restores the face but not the focus, so the ring stays.
    EXPECT_TRUE(same_rgb(pixel(23, 99), border));

    b->outlined = true;
    b->draw();
    // The outline adds a second border line at x1 + 1 = 21. Column 22 stays face and separates it
    // from the focus ring at 23.
    EXPECT_TRUE(same_rgb(pixel(21, 99), border)) << "inner outline";
    EXPECT_TRUE(same_rgb(pixel(22, 99), face));
}

// The window's widgets share one GC: a focused entry's and text view's
// 2-pixel border and caret must not leave the button's focus ring, drawn
// next, 2 pixels thick. Every draw gives the GC back the width it found.
TEST_F(WidgetDraw, NoDrawLeavesItsLineWidthInTheSharedGc)
{
    for (Look look : {Look::flat, Look::rounded}) {
        use_look(look);
        XClearWindow(display, window);
        // A draw that simply set the width to 0 when it finished would pass with 0, so 3 is tried
        // as well to show that the old value is restored.
        for (int before : {0, 3}) {
            XGCValues values;
            values.line_width = before;
            XChangeGC(display, gc, GCLineWidth, &values);
            std::unique_ptr<Entry> e(make_entry(145, 12, 740, 44));
            std::unique_ptr<TextView> v(make_text_view(20, 152, 740, 512));
            std::unique_ptr<Button> b(make_button("Scan processes", 20, 160));
            std::unique_ptr<Label> l(make_label("Top N:", 17, 115));
            // Focus brings out the thick borders, the carets and the ring, which are the parts
            // that change the line width.
            e->w.focused = v->w.focused = b->w.focused = true;
            // The order matters: the button comes after the entry and the text view, so a width of
            // 2 left behind by either would reach its ring.
            const std::pair<const char *, std::function<void()>> draws[] = {
                {"entry", [&] { e->draw(); }},
                {"text view", [&] { v->draw(); }},
                {"button", [&] { b->draw(); }},
                {"label", [&] { l->draw(); }},
            };
            for (const auto &d : draws) {
                d.second();
                EXPECT_EQ(gc_line_width(display, gc), before) << d.first << ", " << look_name(look);
            }
        }
        // SetUp does not reset the GC, so the width of 3 from the last pass has to be removed here
        // or it would carry over into later tests.
        XGCValues zero;
        zero.line_width = 0;
        XChangeGC(display, gc, GCLineWidth, &zero);
        if (look == Look::flat) {
            // The ring at x1 + 3 is one pixel: the face shows at x1 + 4.
            EXPECT_TRUE(same_rgb(pixel(23, 99), border));
            // These pixels come from the pass that started with a width of 3, so the ring must be
            // thin whatever width the button finds.
            EXPECT_TRUE(same_rgb(pixel(24, 99), face));
            EXPECT_TRUE(same_rgb(pixel(100, 85), border));
            EXPECT_TRUE(same_rgb(pixel(100, 86), face));
        }
    }
}

// With the rounded style the focus ring follows the face: straight along the
// sides 3 pixels in, and around each corner on an arc concentric with the
// face's (radius 8 - 3), so the square ring's corner pixel stays face.
TEST_F(WidgetDraw, RoundedFocusRingFollowsTheButtonsCorners)
{
    use_look(Look::rounded);
    std::unique_ptr<Button> b(make_button("Scan processes", 20, 160)); // 20..180 x 82..116
    b->draw();
    // The ring's square corners: 20 + 3 and 82 + 3 on one side. On the other, the shape's last
    // pixels are 179 and 115, so 3 pixels in gives 176 and 112.
    const std::pair<int, int> corners[] = {{23, 85}, {176, 85}, {23, 112}, {176, 112}};
    // The rounded face is not one flat colour, so each corner is compared with its own unfocused
    // pixel and not with the face constant.
    std::vector<Rgb> unfocused;
    for (auto c : corners)
        unfocused.push_back(pixel(c.first, c.second));
    b->w.focused = true;
    b->draw();
    for (size_t i = 0; i < 4; i++)
        EXPECT_TRUE(same_rgb(pixel(corners[i].first, corners[i].second), unfocused[i]))
            << "ring at the square corner " << corners[i].first << "," << corners[i].second;
    // On the straight runs the ring is the border colour, one pixel wide.
    for (auto p : {std::make_pair(23, 99), std::make_pair(176, 99), std::make_pair(60, 85),
                   std::make_pair(60, 112)})
        EXPECT_TRUE(same_rgb(pixel(p.first, p.second), border)) << p.first << "," << p.second;
    EXPECT_FALSE(same_rgb(pixel(24, 99), border));
    EXPECT_FALSE(same_rgb(pixel(60, 86), border));
    // Around the corner: darker than the face on the arc's diagonal.
    Rgb arc = pixel(24, 86);
    // Anti-aliasing lightens the arc, so green only has to fall below 225 - 40 = 185 instead of
    // matching the border colour.
    EXPECT_LT(arc.g, face.g - 40) << arc.r << "," << arc.g << "," << arc.b;
}

// Reads the face before and after a press. Both face colours are greys, so the green channel alone
// is enough to tell them apart.
TEST_F(WidgetDraw, RoundedPressedFaceUsesThePressedColour)
{
    use_look(Look::rounded);
    std::unique_ptr<Button> b(make_button("Run selftest", 190, 140)); // 190..330 x 82..116
    b->draw();
    Rgb normal = pixel(260, 99);
    ASSERT_TRUE(b->handle_press(260, 99, 1));
    b->draw();
    Rgb pressed = pixel(260, 90);
    // The rasterised face is a gradient around the fill: within a few steps.
    EXPECT_NEAR(normal.g, face.g, 12);
    EXPECT_NEAR(pressed.g, pressed_face.g, 12);
}

// A short caption must be centred as it stands, and a long one cut and ended with three dots. Both
// are compared with the same string drawn by Xlib.
TEST_F(WidgetDraw, CaptionsAreCentredAndElided)
{
    // A null shown means that the text depends on the font, so the test works out the shortened
    // caption itself.
    const struct {
        const char *text;
        int width;
        const char *shown;
    } cases[] = {
        {"Scan", 160, "Scan"},
        {"Show example data", 60, nullptr}, // longest prefix + "..." within 56 pixels
    };
    for (const auto &c : cases) {
        std::string shown = c.shown ? c.shown : "";
        if (!c.shown) {
            std::string all = c.text;
            // Tries the longest prefix first, so the first one that fits is the answer. The limit
            // leaves 2 pixels free on each side of the button.
            for (size_t n = all.size(); n > 0; n--)
                if (width_of(all.substr(0, n) + "...") <= c.width - 4) {
                    shown = all.substr(0, n) + "...";
                    break;
                }
            ASSERT_FALSE(shown.empty());
        }
        XClearWindow(display, window);
        std::unique_ptr<Button> b(make_button(c.text, 300, c.width));
        b->draw();
        Box box{300, 82, 300 + c.width, 116};
        Points drawn = points_of(box, ink);
        int tw = width_of(shown);
        // Half the free width, but at least 2. If "Scan" is 24 pixels wide, x is 300 + 136 / 2 =
        // 368.
        int x = 300 + std::max(2, (c.width - tw) >> 1);
        int baseline = 82 + (34 + font->ascent - font->descent) / 2;
        EXPECT_EQ(drawn, reference_text(box, shown, x, baseline, ink)) << c.text;
        EXPECT_FALSE(drawn.empty());
    }
}

// Pages down and then steps down by lines, checking after each that the drawn rows and the caret
// agree with top_line.
TEST_F(WidgetDraw, TextViewShowsTheFirstVisibleLineAfterPaging)
{
    int lh = font->ascent + font->descent + 4;
    // The 12 pixels are the 6 above the first line and the 6 below the last one.
    int y1 = 200, y2 = 200 + 12 + 4 * lh; // room for exactly four lines
    std::unique_ptr<TextView> v(make_text_view(20, y1, 420, y2));
    v->set_text("line 0\nline 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9");
    v->caret_color = {200, 0, 0};
    ASSERT_EQ(v->visible_line_count(), 4);
    // x = 27 is one pixel into the first glyph, so the caret goes to byte 0, and the press gives
    // the view the focus that the keys need.
    ASSERT_TRUE(v->handle_press(27, y1 + 10, 1));
    ASSERT_EQ(v->caret, 0);
    ASSERT_TRUE(v->handle_key(XK_Page_Down, ""));
    ASSERT_EQ(v->top_line, 4);
    ASSERT_EQ(v->caret, 28) << "the caret goes down the page with the view, to line 4";
    XClearWindow(display, window);
    v->draw();
    // The box reaches four line heights below the view, so a line drawn past its bottom edge would
    // show up as extra ink.
    Box inner{21, y1 + 2, 419, y2 + 4 * lh};
    Points drawn = points_of(inner, ink);
    Points paged_caret = points_of(inner, v->caret_color);
    // The first column of text is x1 + 6 = 26. The row is near the middle of the first line, well
    // within the caret's height.
    EXPECT_TRUE(paged_caret.count({26, y1 + 6 + 1 + lh / 2})) << "the caret on the first row";
    // The glyphs alone, without the caret over the first one's left edge.
    v->w.focused = false;
    XClearWindow(display, window);
    v->draw();
    drawn = points_of(inner, ink);
    v->w.focused = true;

    XClearWindow(display, window);
    XSetFont(display, gc, font->fid);
    XSetForeground(display, gc, alloc_color(display, DefaultScreen(display), 20, 20, 20));
    for (int i = 0; i < 4; i++) {
        std::string line = "line " + std::to_string(4 + i);
        XDrawString(display, window, gc, 26, y1 + 6 + i * lh + font->ascent, line.c_str(),
                    static_cast<int>(line.size()));
    }
    EXPECT_EQ(drawn, points_of(inner, ink));

    // Walking down to line 8 scrolls it onto the last row, caret included.
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(v->handle_key(XK_Down, ""));
    ASSERT_EQ(v->top_line, 5);
    XClearWindow(display, window);
    v->draw();
    Points caret = points_of(inner, v->caret_color);
    int ytop = y1 + 6 + 3 * lh;
    EXPECT_TRUE(caret.count({26, ytop + 1 + lh / 2}));
    for (const auto &p : caret) {
        EXPECT_TRUE(p.second >= ytop && p.second <= ytop + lh - 2) << "caret y " << p.second;
        EXPECT_TRUE(p.first >= 25 && p.first <= 27) << "caret x " << p.first;
    }
}

TEST_F(WidgetDraw, TextViewSelectionHighlightsTheSelectedBytesOfEachLine)
{
    int lh = font->ascent + font->descent + 4;
    int y1 = 200, y2 = 200 + 12 + 4 * lh;
    std::unique_ptr<TextView> v(make_text_view(20, y1, 420, y2));
    v->set_text("line 0\nline 1\nline 2");
    v->selection_color = {0, 200, 0};
    // The caret would otherwise cover part of the highlight at the end of the selection.
    v->show_caret = false;
    auto row = [&](int i) { return y1 + 6 + i * lh; }; // top of visible line i
    ASSERT_TRUE(v->handle_press(26 + width_of("li"), row(0) + lh / 2, 1));
    v->drag_to(26 + width_of("lin"), row(1) + lh / 2);
    ASSERT_TRUE(v->end_drag(1));
    ASSERT_EQ(v->selected_text(), "ne 0\nlin");
    XClearWindow(display, window);
    v->draw();
    Points sel = points_of({21, y1 + 1, 419, y2 - 1}, v->selection_color);
    // An empty range such as {0, 0} stands for a line without any highlight.
    const struct {
        int line, from, to; // highlighted x range [from, to) on the line's top row
    } rows[] = {
        {0, 26 + width_of("li"), 26 + width_of("line 0")},
        {1, 26, 26 + width_of("lin")},
        {2, 0, 0},
    };
    for (const auto &r : rows)
        for (int x = 22; x < 200; x++)
            EXPECT_EQ(sel.count({x, row(r.line)}) == 1, x >= r.from && x < r.to)
                << "line " << r.line << " x " << x;
    EXPECT_EQ(sel.count({30, row(1) + lh - 1}), 1u) << "a whole line high";
    EXPECT_EQ(sel.count({30, row(1) + lh}), 0u);
    // The text is drawn over the highlight, as without one.
    Box line0{21, row(0), 419, row(1) - 1};
    Points ink_over = points_of(line0, ink);
    EXPECT_EQ(ink_over, reference_text(line0, "line 0", 26, row(0) + font->ascent, ink));
}

// Three wrapped lines are too tall for a label 22 pixels high. The block is still centred, so it
// starts above the label, and lines that would end below its bottom are left out.
TEST_F(WidgetDraw, LabelLinesBelowTheBottomAreSkipped)
{
    int lh = font->ascent + font->descent + 2;
    // Six letters wide, so each four-letter word gets a line of its own: two words with their
    // space would need nine.
    std::unique_ptr<Label> l(make_label("aaaa bbbb cccc", 300, 6 * width_of("a")));
    l->wrap = true;
    ASSERT_EQ(l->layout_lines(l->w.style()).size(), 3u);
    l->draw();
    Box around{0, 300 - 3 * lh, 200, 300 + 3 * lh};
    Points drawn = points_of(around, ink);
    XClearWindow(display, window);
    int top = 300 + static_cast<int>((22 - 3 * lh) * 0.5);
    XSetFont(display, gc, font->fid);
    XSetForeground(display, gc, alloc_color(display, DefaultScreen(display), 20, 20, 20));
    XDrawString(display, window, gc, 22, top + font->ascent, "aaaa", 4);
    // The second line is expected only if its end fits above 322. With 15-pixel lines it ends at
    // 289 + 30 = 319 and is drawn, while the third would end at 334.
    if (top + 2 * lh <= 322)
        XDrawString(display, window, gc, 22, top + lh + font->ascent, "bbbb", 4);
    EXPECT_EQ(drawn, points_of(around, ink));
}

// Sets selection ranges partly or wholly past the six bytes of the text. The highlight must stop
// at the end of the text, and an empty range must draw nothing.
TEST_F(WidgetDraw, LabelSelectionIsClampedToTheText)
{
    int lh = font->ascent + font->descent + 2;
    const struct {
        int start, end;
        const char *before, *selected; // measured prefixes of "abcdef"
    } cases[] = {
        {1, 3, "a", "bc"},
        {4, 60, "abcd", "ef"},  // end past the text: up to its end
        {6, 9, "abcdef", ""},   // starts at the end: nothing
        {50, 60, "abcdef", ""}, // wholly past the text: nothing
        {3, 3, "abc", ""},      // empty range
    };
    for (const auto &c : cases) {
        XClearWindow(display, window);
        std::unique_ptr<Label> l(make_label("abcdef", 400, 200));
        l->selectable = true;
        l->selection_color = {0, 200, 0};
        // The fields are set directly, so the out-of-range values reach draw() as they are.
        l->selection_start = c.start;
        l->selection_end = c.end;
        l->draw();
        int ly = 400 + static_cast<int>((22 - lh) * 0.5);
        int sx = 22 + width_of(c.before), sw = width_of(c.selected);
        Points got = points_of({0, 395, 300, 430}, l->selection_color);
        Points want;
        // The highlight leaves out the first and last row of the line, so it covers rows ly + 1 to
        // ly + lh - 2.
        for (int y = ly + 1; y < ly + lh - 1; y++)
            for (int x = sx; x < sx + sw; x++)
                want.insert({x, y});
        // Glyphs are drawn over the highlight; every highlight pixel lies in the box.
        for (const auto &p : got)
            EXPECT_TRUE(want.count(p)) << c.start << ".." << c.end << " at " << p.first;
        EXPECT_EQ(got.empty(), want.empty()) << c.start << ".." << c.end;
        if (!want.empty()) {
            // Glyphs may hide pixels inside the highlight, so its full size is checked at two
            // opposite corners.
            EXPECT_TRUE(got.count({sx, ly + 1}) && got.count({sx + sw - 1, ly + lh - 2}))
                << c.start << ".." << c.end;
        }
    }
}

// Draws each kind of widget disabled and then enabled. Disabled text must be muted with no normal
// ink, and enabling it again must bring the normal colour back.
TEST_F(WidgetDraw, DisabledColours)
{
    // muted is the colour the widgets use by themselves for disabled text. disabled_fill is set by
    // the test, on the two kinds that have such a field.
    const Rgb muted{140, 140, 140}, disabled_fill{250, 240, 200};
    std::unique_ptr<Entry> e(make_entry(20, 20, 300, 52));
    e->set_text("abc");
    e->disabled_fill_color = disabled_fill;
    std::unique_ptr<TextView> v(make_text_view(20, 60, 300, 140));
    v->set_text("some text");
    v->disabled_fill_color = disabled_fill;
    std::unique_ptr<Button> b(make_button("Scan", 20, 160));
    std::unique_ptr<Label> l(make_label("status", 130, 200));
    const struct {
        const char *what;
        // Points at the Widget part inside each object, so the loop can switch enabled without
        // knowing the type. The unique_ptrs above keep the objects alive while the table is in
        // use.
        Widget *w;
        std::function<void()> draw;
        Box box;
        bool has_fill;
    } cases[] = {
        {"entry", &e->w, [&e] { e->draw(); }, {20, 20, 300, 52}, true},
        {"text view", &v->w, [&v] { v->draw(); }, {20, 60, 300, 140}, true},
        {"button", &b->w, [&b] { b->draw(); }, {20, 82, 180, 116}, false},
        {"label", &l->w, [&l] { l->draw(); }, {20, 130, 220, 152}, false},
    };
    for (const auto &c : cases) {
        XClearWindow(display, window);
        c.w->enabled = false;
        c.draw();
        // Three pixels are cut from each side so that borders do not count as text.
        Box inner{c.box.x1 + 3, c.box.y1 + 3, c.box.x2 - 3, c.box.y2 - 3};
        EXPECT_FALSE(points_of(inner, muted).empty()) << c.what;
        EXPECT_TRUE(points_of(inner, ink).empty()) << c.what;
        if (c.has_fill) {
            // The lower right corner is clear of these short texts, so the pixel there shows the
            // fill alone.
            EXPECT_TRUE(same_rgb(pixel(c.box.x2 - 4, c.box.y2 - 4), disabled_fill)) << c.what;
        }
        c.w->enabled = true;
        XClearWindow(display, window);
        c.draw();
        EXPECT_TRUE(points_of(inner, muted).empty()) << c.what;
        EXPECT_FALSE(points_of(inner, ink).empty()) << c.what;
    }
}

// Reads the point where PressedFaceAndFocusRing finds the face of a visible button. Here it must
// still be the cleared window's white.
TEST_F(WidgetDraw, HiddenWidgetsDrawNothing)
{
    std::unique_ptr<Button> b(make_button("Scan", 20, 160));
    b->w.visible = false;
    b->draw();
    EXPECT_TRUE(same_rgb(pixel(30, 90), white));
}

} // namespace
