// The window's own icon: each size a smooth rounded tile (transparent
// corners, partly covered edge pixels, opaque inside) with the red bar of
// the first to die on top, and the property laid out as EWMH reads it.
#include <gtest/gtest.h>

#include "gui/window_icon.h"

namespace {

uint32_t alpha(uint32_t p) { return p >> 24; }
uint32_t rgb(uint32_t p) { return p & 0xFFFFFF; }

TEST(WindowIcon, EachSizeIsARoundedTileWithTheRankedBars)
{
    for (int size : {16, 32, 48}) {
        SCOPED_TRACE(size);
        std::vector<uint32_t> icon = draw_window_icon(size);
        ASSERT_EQ(icon.size(), static_cast<size_t>(size * size));
        auto at = [&](int x, int y) { return icon[static_cast<size_t>(y) * size + x]; };
        for (int corner : {0, size - 1}) {
            EXPECT_EQ(alpha(at(corner, 0)), 0u);
            EXPECT_EQ(alpha(at(corner, size - 1)), 0u);
        }
        int partly = 0;
        for (uint32_t p : icon)
            partly += alpha(p) > 0 && alpha(p) < 255;
        EXPECT_GT(partly, 0) << "the corners are anti-aliased";
        EXPECT_EQ(alpha(at(size / 2, size / 2)), 255u);
        EXPECT_EQ(alpha(at(size / 2, 0)), 255u) << "the tile fills the square's sides";
        // The top bar is red, the tile around it dark.
        EXPECT_EQ(rgb(at(size * 3 / 10, size * 29 / 100)), 0xE5484Du);
        EXPECT_EQ(rgb(at(size * 9 / 10, size / 2)), 0x161B22u);
    }
}

TEST(WindowIcon, PropertyHoldsWidthHeightAndPixelsOfEachSize)
{
    std::vector<unsigned long> value = window_icon_property();
    size_t at = 0;
    for (int size : {16, 32, 48}) {
        ASSERT_LT(at + 2, value.size());
        EXPECT_EQ(value[at], static_cast<unsigned long>(size));
        EXPECT_EQ(value[at + 1], static_cast<unsigned long>(size));
        std::vector<uint32_t> pixels = draw_window_icon(size);
        for (size_t i = 0; i < pixels.size(); i++)
            ASSERT_EQ(value[at + 2 + i], pixels[i]) << size << " pixel " << i;
        at += 2 + pixels.size();
    }
    EXPECT_EQ(at, value.size());
}

} // namespace
