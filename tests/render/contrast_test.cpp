// Contrast ratios, and the selection colours of every theme: a highlight
// that stands out 3:1 from the fields' rows (surface and both ends of the
// rounded gradient) and selected text that reads 4.5:1 on it; the palette's
// own colour is kept where it already does.
#include <gtest/gtest.h>

#include "render/contrast.h"

namespace {

TEST(Contrast, RatiosOfKnownPairs)
{
    const struct {
        Rgb a, b;
        double ratio;
    } cases[] = {
        {{0, 0, 0}, {255, 255, 255}, 21.0},
        {{255, 255, 255}, {0, 0, 0}, 21.0},
        {{119, 119, 119}, {255, 255, 255}, 4.48},
        {{47, 129, 247}, {47, 129, 247}, 1.0},
        {{22, 27, 34}, {31, 111, 235}, 3.73},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(contrast_ratio(c.a, c.b), c.ratio, 0.01);
}

Rgb slot_rgb(const Theme &t, PaletteSlot s)
{
    const uint8_t *c = theme_slot(t, s);
    return Rgb{c[0], c[1], c[2]};
}

TEST(Contrast, EveryThemesSelectionStandsOutAndItsTextReads)
{
    int derived = 0;
    for (const Theme &t : theme_catalogue()) {
        SCOPED_TRACE(t.id);
        SelectionColors s = selection_colors(t);
        Rgb surface = slot_rgb(t, PaletteSlot::surface);
        // The gradient's rows: 7 % toward white at the top, 5 % toward black
        // at the bottom.
        Rgb top{surface.r + (255 - surface.r) * 7 / 100, surface.g + (255 - surface.g) * 7 / 100,
                surface.b + (255 - surface.b) * 7 / 100};
        Rgb bottom{surface.r * 95 / 100, surface.g * 95 / 100, surface.b * 95 / 100};
        for (Rgb row : {surface, top, bottom})
            EXPECT_GE(contrast_ratio(s.fill, row), 3.0);
        EXPECT_GE(contrast_ratio(s.text, s.fill), 4.5);
        Rgb own = slot_rgb(t, PaletteSlot::selection);
        EXPECT_EQ(s.derived_fill, !(s.fill == own));
        EXPECT_EQ(s.derived_text, !(s.text == slot_rgb(t, PaletteSlot::foreground)));
        derived += s.derived_fill;
    }
    // github-dark's own blue stands out; most palettes' selection does not.
    EXPECT_FALSE(selection_colors(*find_theme("github-dark")).derived_fill);
    EXPECT_GE(derived, 8);
}

} // namespace
