// The window's icon, drawn by the program itself: the pixels of the
// _NET_WM_ICON property that task bars and pagers show. Start with
// window_icon_property.
#pragma once

#include <cstdint>
#include <vector>

// One square icon of `size` pixels, 0xAARRGGBB words row by row: a dark
// rounded tile with three ranked bars, the longest (first to die) red.
std::vector<uint32_t> draw_window_icon(int size);

// The _NET_WM_ICON value: for each of the sizes 16, 32 and 48, its width,
// its height, then its pixels. Format 32 properties travel as longs.
std::vector<unsigned long> window_icon_property();
