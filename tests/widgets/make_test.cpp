// The make_* constructors: geometry, roles, first content and colours from
// the active theme's palette slots or the built-in values.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "render/contrast.h"
#include "widgets/button.h"
#include "widgets/entry.h"
#include "widgets/label.h"
#include "widgets/text_view.h"

namespace {

// Reads the palette entry that a themed colour is expected to equal. The result of active_theme()
// is dereferenced unchecked, so a theme must be active when this runs; the lambda in the colour
// test calls it in its themed pass alone.
Rgb slot(PaletteSlot s)
{
    const uint8_t *c = theme_slot(*active_theme(), s);
    return Rgb{c[0], c[1], c[2]};
}

::testing::AssertionResult same_rgb(Rgb got, Rgb want)
{
    if (got == want)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.r << "," << got.g << "," << got.b
                                         << ") instead of (" << want.r << "," << want.g << ","
                                         << want.b << ")";
}

// The last two numbers are the right and bottom edges, not a width and height. The flags checked
// with them are the starting state of a new widget: shown, enabled, without focus and without a
// style name. The role doubles as the failure message, so a mismatch tells which constructor
// broke.
void expect_rect(const Widget &w, int x1, int y1, int x2, int y2, const char *role)
{
    EXPECT_EQ(w.x1, x1) << role;
    EXPECT_EQ(w.y1, y1) << role;
    EXPECT_EQ(w.x2, x2) << role;
    EXPECT_EQ(w.y2, y2) << role;
    EXPECT_EQ(w.role, role);
    EXPECT_TRUE(w.visible && w.enabled && !w.focused) << role;
    EXPECT_TRUE(w.style_name.empty()) << role;
}

TEST(MakeWidgets, GeometryRolesAndFirstContent)
{
    // The active theme is shared by the whole process, so it is cleared before anything is built.
    set_active_theme(nullptr);
    // A label gets its top edge and width. The left edge is fixed at 20, so the right one is 20 +
    // 115 = 135, and the bottom is 17 + 22 = 39.
    std::unique_ptr<Label> l(make_label("Top N:", 17, 115));
    expect_rect(l->w, 20, 17, 135, 39, "GtkLabel");
    EXPECT_EQ(l->w.text, "Top N:");
    EXPECT_EQ(l->selection_start, -1);
    EXPECT_TRUE(l->use_mnemonic && !l->wrap && !l->selectable);

    // A button gets its left edge and width, 190 + 140 = 330, while its top and bottom stay at 82
    // and 116.
    std::unique_ptr<Button> b(make_button("Run selftest", 190, 140));
    expect_rect(b->w, 190, 82, 330, 116, "GtkButton");
    EXPECT_EQ(b->w.text, "Run selftest");
    EXPECT_FALSE(b->on_click);

    // Entries and text views take all four edges as they are. The caret starts after the 11 bytes
    // of "Sample text", with the anchor on the same spot so that nothing is selected.
    std::unique_ptr<Entry> e(make_entry(145, 12, 740, 44));
    expect_rect(e->w, 145, 12, 740, 44, "GtkEntry");
    EXPECT_EQ(e->w.text, "Sample text");
    EXPECT_EQ(e->caret, 11);
    EXPECT_EQ(e->anchor, 11);
    EXPECT_EQ(e->placeholder, "Type here...");
    EXPECT_FALSE(e->on_change || e->on_activate);

    std::unique_ptr<TextView> v(make_text_view(20, 152, 740, 512));
    expect_rect(v->w, 20, 152, 740, 512, "GtkTextView");
    // The 210 bytes are pinned from both ends: the first line takes 45 with its newline, and the
    // last 41 start at 169. Five newlines and a final full stop make six lines with no empty one
    // at the end.
    EXPECT_EQ(v->w.text.size(), 210u);
    EXPECT_EQ(v->w.text.substr(0, 45), "The quick brown fox jumps over the lazy dog.\n");
    EXPECT_EQ(v->w.text.substr(169), "view scrolls to keep the cursor in sight.");
    EXPECT_EQ(std::count(v->w.text.begin(), v->w.text.end(), '\n'), 5);
    EXPECT_TRUE(v->editable && v->wrap && v->show_caret && v->padding == 6);
}

TEST(MakeWidgets, ColoursFromTheThemeOrBuiltIn)
{
    // The cast gives both elements of the braced list the same type, which the range loop needs to
    // deduce it.
    for (const Theme *theme : {static_cast<const Theme *>(nullptr), find_theme("dracula")}) {
        // Has to come before the widgets are made, because their colour fields are compared just
        // as the constructors left them.
        set_active_theme(theme);
        // The conditional evaluates slot() in the themed pass alone, so the pass without a theme
        // does not dereference null.
        auto pick = [theme](PaletteSlot s, Rgb fallback) { return theme ? slot(s) : fallback; };
        std::unique_ptr<Label> l(make_label("", 0, 10));
        std::unique_ptr<Button> b(make_button("", 0, 10));
        std::unique_ptr<Entry> e(make_entry(0, 0, 10, 10));
        std::unique_ptr<TextView> v(make_text_view(0, 0, 10, 10));
        const struct {
            const char *what;
            Rgb got, want;
        } cases[] = {
            {"label disabled text", l->disabled_text_color,
             pick(PaletteSlot::muted, {140, 140, 140})},
            {"label selection", l->selection_color, pick(PaletteSlot::surface, {160, 190, 230})},
            {"button disabled text, never themed", b->disabled_text_color, {140, 140, 140}},
            {"entry fill", e->fill_color, pick(PaletteSlot::surface, {255, 255, 255})},
            {"entry disabled fill", e->disabled_fill_color,
             pick(PaletteSlot::surface, {235, 235, 235})},
            {"entry focus", e->focus_color, pick(PaletteSlot::accent, {60, 120, 200})},
            // The palette's selection is too faint on dracula's fields: a
            // colour derived from it (render/contrast.h).
            {"entry selection", e->selection_color,
             theme ? selection_colors(*theme).fill : Rgb{180, 205, 245}},
            {"entry selected text", e->selected_text_color,
             theme ? selection_colors(*theme).text : Rgb{20, 20, 20}},
            {"view selection", v->selection_color,
             theme ? selection_colors(*theme).fill : Rgb{180, 205, 245}},
            {"view selected text", v->selected_text_color,
             theme ? selection_colors(*theme).text : Rgb{20, 20, 20}},
            {"entry placeholder", e->placeholder_color,
             pick(PaletteSlot::muted, {150, 150, 150})},
            {"entry disabled text", e->disabled_text_color,
             pick(PaletteSlot::muted, {140, 140, 140})},
            {"entry caret", e->caret_color, pick(PaletteSlot::foreground, {20, 20, 20})},
            {"view fill", v->fill_color, pick(PaletteSlot::surface, {255, 255, 255})},
            {"view disabled fill", v->disabled_fill_color,
             pick(PaletteSlot::surface, {235, 235, 235})},
            {"view focus", v->focus_color, pick(PaletteSlot::accent, {60, 120, 200})},
            {"view disabled text", v->disabled_text_color,
             pick(PaletteSlot::muted, {140, 140, 140})},
            {"view caret", v->caret_color, pick(PaletteSlot::foreground, {20, 20, 20})},
        };
        for (const auto &c : cases)
            EXPECT_TRUE(same_rgb(c.got, c.want))
                << c.what << (theme ? " (dracula)" : " (no theme)");
    }
    // Leaves no theme behind for tests that run later in the same process.
    set_active_theme(nullptr);
}

} // namespace
