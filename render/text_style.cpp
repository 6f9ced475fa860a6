// Fonts, text widths, eliding and the style table; see text_style.h.
// Fonts are never freed: styles and widgets hold the pointers for the life
// of the process. The caches here and in color.cpp and shape.cpp are made on
// the heap and never destroyed, so nothing is torn down under a thread that
// still draws while the process exits.
#include "render/text_style.h"

#include <cstdio>
#include <map>
#include <unordered_map>
#include <utility>

namespace {

constexpr size_t width_cache_bound = 8192;

// (display pointer value, font name) -> loaded font; only successes.
std::map<std::pair<uintptr_t, std::string>, XFontStruct *> &font_cache()
{
    static auto *cache = new std::map<std::pair<uintptr_t, std::string>, XFontStruct *>;
    return *cache;
}

// Fonts loaded while the caches are off. Never looked up: they are kept so
// that the cache still owns every font it handed out, as with caching on.
std::vector<XFontStruct *> &uncached_fonts()
{
    static auto *fonts = new std::vector<XFontStruct *>;
    return *fonts;
}

// Key: the font's fid in decimal, a NUL byte, then the text's bytes.
std::unordered_map<std::string, int> &width_cache()
{
    static auto *cache = new std::unordered_map<std::string, int>;
    return *cache;
}

int measure(XFontStruct *font, const std::string &text)
{
    return XTextWidth(font, text.data(), static_cast<int>(text.size()));
}

// The longest prefix of `text` that, followed by `suffix`, fits `max_width`.
std::string fitting_prefix(XFontStruct *font, std::string text, const std::string &suffix,
                           int max_width)
{
    while (!text.empty() && text_width(font, text + suffix) > max_width)
        text.pop_back();
    return text;
}

void print_font_failure(const std::string &font_name)
{
    std::string tried = font_name.empty() ? "" : font_name + ", ";
    fprintf(stdout, "Failed to load any font (tried: %sfixed, helvetica)\n", tried.c_str());
    fflush(stdout);
}

} // namespace

XFontStruct *load_font(Display *display, const std::string &name)
{
    if (name.empty())
        return nullptr;
    bool caching = !cache_disabled();
    auto key = std::make_pair(reinterpret_cast<uintptr_t>(display), name);
    if (caching) {
        auto hit = font_cache().find(key);
        if (hit != font_cache().end())
            return hit->second;
    }
    XFontStruct *font = XLoadQueryFont(display, name.c_str());
    if (font && caching)
        font_cache()[key] = font;
    else if (font)
        uncached_fonts().push_back(font);
    return font;
}

int text_width(XFontStruct *font, const std::string &text)
{
    if (!font)
        return static_cast<int>(text.size()) * 8;
    if (cache_disabled())
        return measure(font, text);
    std::string key = std::to_string(font->fid);
    key += '\0';
    key += text;
    auto &cache = width_cache();
    auto hit = cache.find(key);
    if (hit != cache.end())
        return hit->second;
    int width = measure(font, text);
    if (cache.size() > width_cache_bound)
        cache.clear();
    cache.emplace(std::move(key), width);
    return width;
}

size_t text_width_cache_size() { return width_cache().size(); }

std::string elide_text(const WidgetStyle &style, const std::string &text, int max_width)
{
    if (max_width <= 0)
        return std::string();
    if (text_width(style.font, text) <= max_width)
        return text;
    if (max_width < text_width(style.font, "..."))
        return fitting_prefix(style.font, text, "", max_width);
    return fitting_prefix(style.font, text, "...", max_width) + "...";
}

int font_height(const WidgetStyle &style)
{
    return style.font ? style.font->ascent + style.font->descent : 0;
}

// The first font of the chain that loads: the style's own name, then the
// two names every X server is expected to have.
static XFontStruct *load_font_chain(Display *display, const std::string &font_name)
{
    for (const std::string &name : {font_name, std::string("fixed"), std::string("helvetica")}) {
        if (XFontStruct *font = load_font(display, name))
            return font;
    }
    return nullptr;
}

void add_style(StyleTable &table, const std::string &name, Rgb fill, Rgb pressed_fill,
               Rgb border, Rgb text, int corner_radius, int border_width,
               const std::string &font_name)
{
    WidgetStyle style;
    style.fill_pixel = alloc_color(table.display, table.screen, fill.r, fill.g, fill.b);
    style.pressed_fill_pixel =
        alloc_color(table.display, table.screen, pressed_fill.r, pressed_fill.g, pressed_fill.b);
    style.border_pixel = alloc_color(table.display, table.screen, border.r, border.g, border.b);
    style.text_pixel = alloc_color(table.display, table.screen, text.r, text.g, text.b);
    style.fill_rgb = fill;
    style.pressed_fill_rgb = pressed_fill;
    style.border_rgb = border;
    style.text_rgb = text;
    style.has_rgb = true;
    style.corner_radius = corner_radius;
    style.border_width = border_width;
    style.name = name;
    style.font = load_font_chain(table.display, font_name);
    if (!style.font) {
        print_font_failure(font_name);
        return;
    }
    table.styles.push_back(style);
}

WidgetStyle lookup_style(StyleTable &table, const std::string &name)
{
    if (!name.empty()) {
        for (const WidgetStyle &style : table.styles) {
            if (style.name == name)
                return style;
        }
    }
    if (table.styles.empty())
        return WidgetStyle();
    if (table.current < 0 || table.current >= static_cast<int>(table.styles.size()))
        table.current = 0;
    return table.styles[table.current];
}
