// Fonts, widths, eliding and the style table on the test Xvfb's core fonts.
// Widths come from the fonts' own metrics: the 13-pixel fixed font need not
// be 6 pixels wide on every server.
#include <gtest/gtest.h>

#include <fstream>

#include "render/text_style.h"
#include "tests/render/x_fixture.h"

namespace {

// Checks font loading, text measuring, eliding and style lookup against a live X server. The font
// and width caches outlive a single test, so the cache tests use a font name or font ids of their
// own, or count growth from the size they find. The style tests fill a table by hand, add entries
// that differ in radius and font, and look them up by name. The last test takes every font away,
// which affects a whole server, so it starts one of its own.
const char *const misc13 = "-misc-fixed-medium-r-normal--13-*";

// ADD_FAILURE records the failure but does not stop the test, and the null font is still returned.
// Callers therefore need their own ASSERT_NE before they use the result.
XFontStruct *fixed_font()
{
    XFontStruct *font = load_font(test_display(), "fixed");
    if (!font)
        ADD_FAILURE() << "the test server has no \"fixed\" font";
    return font;
}

// Sets only the connection fields and leaves the list of styles empty. The GC is the screen's
// default one, shared with everything else that draws on this connection, so it is not the table's
// to free.
StyleTable table_on(Display *display)
{
    StyleTable table;
    table.display = display;
    table.screen = DefaultScreen(display);
    table.window = DefaultRootWindow(display);
    table.gc = DefaultGC(display, table.screen);
    return table;
}

// The colours and border width are the same for every entry, so the corner radius is what tells a
// test which entry a lookup returned.
void add_named(StyleTable &table, const std::string &name, int radius,
               const std::string &font = misc13)
{
    add_style(table, name, Rgb{225, 225, 225}, Rgb{120, 120, 120}, Rgb{60, 60, 60},
              Rgb{20, 20, 20}, radius, 1, font);
}

} // namespace

TEST(LoadFont, CachedPerNameFailuresAskedAgain)
{
    Display *d = test_display();
    const char *name = "-misc-fixed-medium-r-normal--10-*"; // loaded by no other test
    XFontStruct *first = nullptr, *again = nullptr;
    // A request count above zero shows that the server was really asked. A font already in the
    // cache would send nothing and fail here.
    EXPECT_GT(requests_made(d, [&] { first = load_font(d, name); }), 0u);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(requests_made(d, [&] { again = load_font(d, name); }), 0u);
    EXPECT_EQ(again, first);

    XFontStruct *none = first;
    // An empty name is turned down without asking the server, unlike the unknown pattern below,
    // which costs requests on both attempts because its failure is not remembered.
    EXPECT_EQ(requests_made(d, [&] { none = load_font(d, ""); }), 0u);
    EXPECT_EQ(none, nullptr);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_GT(requests_made(d, [&] { none = load_font(d, "-no-such-font-*"); }), 0u);
        EXPECT_EQ(none, nullptr);
    }
}

TEST(TextWidth, WithoutAFontEightPerByte)
{
    EXPECT_EQ(text_width(nullptr, "abc"), 24);
    EXPECT_EQ(text_width(nullptr, ""), 0);
    // The explicit length keeps the NUL inside the string, so three bytes give 3 * 8 = 24. Built
    // from the bare literal, the string would end after "a" and measure 8.
    EXPECT_EQ(text_width(nullptr, std::string("a\0b", 3)), 24);
}

TEST(TextWidth, CachedPerFontAndText)
{
    // Fonts of their own (fresh fids), so that nothing is cached for them yet.
    Display *d = test_display();
    // Loaded straight through Xlib, because load_font would hand back the same cached font for
    // both calls. Two loads of one name give two ids with equal metrics, which separates the cache
    // key from the measured width.
    XFontStruct *one = XLoadQueryFont(d, "fixed");
    XFontStruct *two = XLoadQueryFont(d, "fixed");
    ASSERT_TRUE(one && two);
    ASSERT_NE(one->fid, two->fid);
    const std::string text = "cached per font and text";
    const int expect = XTextWidth(one, text.data(), static_cast<int>(text.size()));
    // Earlier tests may have left entries behind, so only the growth from this point is checked:
    // one for the first font, one for the second, one for the empty text.
    size_t before = text_width_cache_size();
    EXPECT_EQ(text_width(one, text), expect);
    EXPECT_EQ(text_width(one, text), expect);
    EXPECT_EQ(text_width_cache_size(), before + 1);
    EXPECT_EQ(text_width(two, text), expect); // the same text in another font
    EXPECT_EQ(text_width_cache_size(), before + 2);
    // The empty text measures 0 and is an entry too; a text with a NUL byte
    // is not confused with its prefix.
    EXPECT_EQ(text_width(two, ""), 0);
    EXPECT_EQ(text_width_cache_size(), before + 3);
    int with_nul = text_width(two, std::string("ab\0c", 4));
    EXPECT_EQ(with_nul, XTextWidth(two, "ab\0c", 4));
    EXPECT_NE(with_nul, text_width(two, "ab"));
    XFreeFont(d, one);
    XFreeFont(d, two);
}

TEST(TextWidth, TheCacheIsEmptiedWhenAMissFindsItFull)
{
    XFontStruct *font = fixed_font();
    ASSERT_NE(font, nullptr);
    int n = 0;
    // Each pass adds a text not seen before, so the size grows by one from wherever earlier tests
    // left it. The limit on n ends the loop if the cache never reaches 8193 entries.
    while (text_width_cache_size() < 8193 && n < 20000)
        text_width(font, "bound " + std::to_string(n++));
    ASSERT_EQ(text_width_cache_size(), 8193u);
    text_width(font, "bound " + std::to_string(0)); // a hit changes nothing
    EXPECT_EQ(text_width_cache_size(), 8193u);
    // This miss finds 8193 entries, drops them all and then stores its own result, which leaves a
    // size of 1 rather than 0.
    EXPECT_EQ(text_width(font, "one more"), XTextWidth(font, "one more", 8));
    EXPECT_EQ(text_width_cache_size(), 1u);
}

TEST(ElideText, CutsToTheWidthWithDotsWhenThereIsRoom)
{
    WidgetStyle with_font;
    with_font.font = fixed_font();
    ASSERT_NE(with_font.font, nullptr);
    const int cw = XTextWidth(with_font.font, "a", 1);
    // The cases below count in whole characters, which only works if all eight letters are equally
    // wide.
    ASSERT_EQ(text_width(with_font.font, "abcdefgh"), 8 * cw) << "a fixed-width font";
    const std::string text = "abcdefgh";
    // The dots take 3 * cw. At 5.5 * cw that leaves 2.5 * cw, room for "ab" before them. At 3 * cw
    // only the dots fit, and one pixel less drops them and cuts the bare text to "ab". Zero and
    // negative widths give an empty string.
    struct Case {
        int max_width;
        const char *shown;
    } cases[] = {
        {0, ""},          {-5, ""},         {8 * cw, "abcdefgh"}, {100 * cw, "abcdefgh"},
        {7 * cw, "abcd..."}, {5 * cw + cw / 2, "ab..."}, {3 * cw, "..."},
        {3 * cw - 1, "ab"}, {cw, "a"},      {cw - 1, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(elide_text(with_font, text, c.max_width), c.shown) << c.max_width;

    WidgetStyle no_font; // 8 pixels per byte, "..." 24
    // 40 - 24 leaves 16 pixels, two bytes at 8 each, so "ab" and the dots. At 23 the dots no
    // longer fit and 23 / 8 gives two bare bytes, while 64 is exactly the full text.
    EXPECT_EQ(elide_text(no_font, text, 40), "ab...");
    EXPECT_EQ(elide_text(no_font, text, 23), "ab");
    EXPECT_EQ(elide_text(no_font, text, 64), text);
}

TEST(StyleTable, AddAndLookUp)
{
    Display *d = test_display();
    StyleTable table = table_on(d);
    add_named(table, "default", 6);
    add_named(table, "dark", 3);
    add_named(table, "default", 9); // a second "default": the first one wins
    ASSERT_EQ(table.styles.size(), 3u);
    const WidgetStyle &def = table.styles[0];
    EXPECT_EQ(def.font, load_font(d, misc13));
    // 225 is 0xE1 and 20 is 0x14, so the first colour passed to add_style becomes the fill and the
    // last one the text.
    EXPECT_EQ(def.fill_pixel, 0xE1E1E1u);
    EXPECT_EQ(def.text_pixel, 0x141414u);
    EXPECT_TRUE(def.has_rgb);
    EXPECT_EQ(def.border_rgb, (Rgb{60, 60, 60}));

    table.current = 1;
    // The radii are 6, 3 and 9 for indices 0, 1 and 2. An empty or unknown name gives the current
    // style, and a found name does not change current. An index outside the table, such as 5 or
    // -1, is reset to 0 when it is needed. "DARK" matches nothing, as case counts, so index 2
    // answers with 9.
    struct Case {
        const char *name;
        int current_before;
        int radius, current_after;
    } cases[] = {
        {"dark", 1, 3, 1},   {"default", 1, 6, 1}, {"", 1, 3, 1},
        {"nope", 1, 3, 1},   {"nope", 5, 6, 0},    {"", -1, 6, 0},
        {"DARK", 2, 9, 2},
    };
    for (const Case &c : cases) {
        table.current = c.current_before;
        WidgetStyle s = lookup_style(table, c.name);
        EXPECT_EQ(s.corner_radius, c.radius) << c.name << " " << c.current_before;
        EXPECT_EQ(table.current, c.current_after);
    }
}

TEST(StyleTable, FontChainFallsBackToFixed)
{
    Display *d = test_display();
    StyleTable table = table_on(d);
    testing::internal::CaptureStdout();
    add_named(table, "named", 6, "-no-such-font-*");
    add_named(table, "unnamed", 6, "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(table.styles.size(), 2u);
    // Comparing pointers is enough, since load_font returns the same font for a name it has
    // already loaded.
    EXPECT_EQ(table.styles[0].font, load_font(d, "fixed"));
    EXPECT_EQ(table.styles[1].font, load_font(d, "fixed"));
}

// A server whose font path holds no fonts at all, not even "fixed".
TEST(StyleTable, NoFontAtAllPrintsTheFailureAndAddsNothing)
{
    XvfbServer server;
    std::string error;
    ASSERT_TRUE(start_xvfb(server, error, 24, 320, 240)) << error;
    Display *d = open_kept_display(server);
    ASSERT_NE(d, nullptr);
    std::string dir = make_temp_dir();
    // A fonts.dir that announces zero entries makes the directory a valid font path element that
    // offers no fonts.
    std::ofstream(dir + "/fonts.dir") << "0\n";
    char *path[] = {&dir[0]};
    XSetFontPath(d, path, 1);
    XSync(d, False);

    StyleTable table = table_on(d);
    testing::internal::CaptureStdout();
    add_named(table, "default", 6);
    add_named(table, "dark", 6, "");
    // The requested name is tried first, then fixed, then helvetica. The second style has an empty
    // name, so its list starts at fixed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to load any font (tried: -misc-fixed-medium-r-normal--13-*, fixed, "
              "helvetica)\n"
              "Failed to load any font (tried: fixed, helvetica)\n");
    EXPECT_TRUE(table.styles.empty());
    // With no styles to fall back on, the lookup returns a default-made style: no font, a border
    // of 1 and zero height.
    WidgetStyle empty = lookup_style(table, "default");
    EXPECT_EQ(empty.font, nullptr);
    EXPECT_EQ(empty.border_width, 1);
    EXPECT_EQ(empty.corner_radius, 0);
    EXPECT_FALSE(empty.has_rgb);
    EXPECT_EQ(empty.fill_pixel, 0u);
    EXPECT_EQ(empty.name, "");
    EXPECT_EQ(font_height(empty), 0);
    remove_tree(dir);
    stop_xvfb(server);
}
