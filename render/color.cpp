// Colour allocation with its process-wide cache, the PANELKIT_NO_CACHE
// switch shared by every rendering cache, and theme colours; see color.h.
#include "render/color.h"

#include <cstring>
#include <map>
#include <tuple>

namespace {

// (display pointer value, screen number, packed 0xRRGGBB) -> X pixel.
using ColorKey = std::tuple<uintptr_t, int, uint32_t>;

std::map<ColorKey, unsigned long> &color_cache()
{
    static auto *cache = new std::map<ColorKey, unsigned long>;
    return *cache;
}

bool caches_off = false; // see cache_disabled

uint32_t pack_rgb(int r, int g, int b)
{
    return (static_cast<uint32_t>(r) & 0xFF) << 16 | (static_cast<uint32_t>(g) & 0xFF) << 8 |
           (static_cast<uint32_t>(b) & 0xFF);
}

} // namespace

bool cache_switch_on(const char *value)
{
    return value && (strcmp(value, "1") == 0 || strcmp(value, "on") == 0);
}

bool cache_disabled() { return caches_off; }

void set_cache_disabled(bool disabled) { caches_off = disabled; }

// Only the low 8 bits survive the shift into 16 bits, so they are cut first
// (which also keeps a negative component from being shifted).
static unsigned short widen_component(int c, Widen widen)
{
    unsigned c8 = static_cast<unsigned>(c) & 0xFF;
    return static_cast<unsigned short>(widen == Widen::shift8 ? c8 << 8 : c8 * 257);
}

bool alloc_rgb(Display *display, int screen, int r, int g, int b, Widen widen,
               unsigned long &pixel)
{
    XColor color{};
    color.red = widen_component(r, widen);
    color.green = widen_component(g, widen);
    color.blue = widen_component(b, widen);
    color.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(display, DefaultColormap(display, screen), &color))
        return false;
    pixel = color.pixel;
    return true;
}

unsigned long alloc_color(Display *display, int screen, int r, int g, int b)
{
    bool caching = !cache_disabled();
    ColorKey key(reinterpret_cast<uintptr_t>(display), screen, pack_rgb(r, g, b));
    if (caching) {
        auto hit = color_cache().find(key);
        if (hit != color_cache().end())
            return hit->second;
    }
    unsigned long pixel = 0;
    if (!alloc_rgb(display, screen, r, g, b, Widen::shift8, pixel))
        return BlackPixel(display, screen);
    if (caching)
        color_cache()[key] = pixel;
    return pixel;
}

Rgb theme_color_or(PaletteSlot slot, Rgb fallback)
{
    const Theme *theme = active_theme();
    if (!theme)
        return fallback;
    const uint8_t *c = theme_slot(*theme, slot);
    return Rgb{c[0], c[1], c[2]};
}
