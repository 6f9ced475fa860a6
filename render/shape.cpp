// The shape rasteriser and its sprite cache; see shape.h. Start with
// draw_rounded_shape: it finds or makes the sprite, reads the drawable's
// pixels under it (the frame pixmap's, whose contents are always defined),
// blends, and writes the result back.
#include "render/shape.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <unordered_map>
#include <X11/Xutil.h>

#include "base/numbers.h"

namespace {

constexpr size_t sprite_cache_bound = 1024;
// Freed sprite memory above this is handed back to the system at once.
constexpr size_t freed_bytes_worth_trimming = 1u << 20;

struct ShapeParamsHash {
    size_t operator()(const ShapeParams &p) const
    {
        size_t h = std::hash<double>()(p.shadow_opacity);
        const int ints[] = {p.width, p.height, p.radius, p.outline, p.shadow_dy, p.shadow_blur,
                            p.top.r, p.top.g, p.top.b, p.bottom.r, p.bottom.g, p.bottom.b,
                            p.outline_color.r, p.outline_color.g, p.outline_color.b};
        for (int v : ints)
            h = h * 1000003u ^ std::hash<int>()(v);
        return h;
    }
};

// A cached sprite and the frame that last drew it.
struct CachedSprite {
    ShapeSprite sprite;
    uint64_t last_frame = 0;
};

// The process-wide cache with its byte count and frame clock, in one place.
struct SpriteCache {
    std::unordered_map<ShapeParams, CachedSprite, ShapeParamsHash> sprites;
    size_t bytes = 0;   // pixel bytes of all sprites
    uint64_t frame = 0; // serial of the frame being drawn (0 before the first)
};

SpriteCache &sprite_cache()
{
    static auto *cache = new SpriteCache;
    return *cache;
}

size_t sprite_bytes(const ShapeSprite &s) { return s.pixels.size() * sizeof(uint32_t); }

void forget_all(SpriteCache &cache)
{
    cache.sprites.clear();
    cache.bytes = 0;
}

int pad_of(const ShapeParams &p)
{
    return p.shadow_opacity > 0 ? std::abs(p.shadow_dy) + p.shadow_blur + 2 : 2;
}

double clamp01(double v) { return std::min(std::max(v, 0.0), 1.0); }

int mix_channel(int from, int to, double t)
{
    return static_cast<int>(round_half_away(from + (to - from) * t));
}

// Gradient colour of shape row y (rows outside the shape take the end colours).
Rgb row_color(const ShapeParams &p, int y)
{
    double t = p.height < 2 ? 0.0 : clamp01(static_cast<double>(y) / (p.height - 1));
    return Rgb{mix_channel(p.top.r, p.bottom.r, t), mix_channel(p.top.g, p.bottom.g, t),
               mix_channel(p.top.b, p.bottom.b, t)};
}

// Signed distance of a rounded box: negative inside.
double box_distance(double qx, double qy, double r)
{
    double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
}

// What one pixel of the shape is made of, before it is turned into a
// straight-alpha word.
struct Sample {
    bool interior = false; // well inside: the row colour, no distance work
    double shadow = 0;     // shadow opacity under the pixel, 0..1
    double coverage = 0;   // how much of the pixel the shape covers, 0..1
    Rgb color;             // row colour, mixed toward the outline near the edge
};

bool in_interior(const ShapeParams &p, int x, int y)
{
    int r = p.radius, ow = p.outline, w = p.width, h = p.height;
    return x > r && x < w - r - 1 && y > ow && y < h - ow - 1 && x > ow && x < w - ow - 1;
}

double shadow_at(const ShapeParams &p, double qx, int y)
{
    if (p.shadow_opacity <= 0)
        return 0;
    double hh = p.height / 2.0;
    double qs = std::fabs(y - p.shadow_dy + 0.5 - hh) - (hh - p.radius);
    double ds = box_distance(qx, qs, p.radius);
    double u = 0.5 - ds / (p.shadow_blur > 0 ? p.shadow_blur : 1);
    double sm = u >= 1 ? 1.0 : u <= 0 ? 0.0 : u * u * (3 - 2 * u);
    return p.shadow_opacity * sm;
}

Rgb outline_mix(const ShapeParams &p, Rgb c, double d)
{
    int ow = p.outline;
    if (ow <= 0 || d <= -ow)
        return c;
    double wb = clamp01((d + ow) / ow);
    const Rgb &o = p.outline_color;
    return Rgb{mix_channel(c.r, o.r, wb), mix_channel(c.g, o.g, wb), mix_channel(c.b, o.b, wb)};
}

Sample sample_at(const ShapeParams &p, int x, int y, Rgb row)
{
    Sample s;
    s.color = row;
    if (in_interior(p, x, y)) {
        s.interior = true;
        s.coverage = 1;
        return s;
    }
    double hw = p.width / 2.0, hh = p.height / 2.0, r = p.radius;
    double qx = std::fabs(x + 0.5 - hw) - (hw - r);
    s.shadow = shadow_at(p, qx, y);
    double qy = std::fabs(y + 0.5 - hh) - (hh - r);
    double d = box_distance(qx, qy, r);
    s.coverage = clamp01(0.5 - d);
    if (s.coverage > 0)
        s.color = outline_mix(p, row, d);
    return s;
}

uint32_t pack(uint32_t a, int r, int g, int b)
{
    return a << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(b);
}

// The shape over its black shadow, in straight alpha.
uint32_t straight_pixel(const Sample &s)
{
    if (s.interior)
        return pack(255, s.color.r, s.color.g, s.color.b);
    double c = s.coverage;
    if (c <= 0)
        return s.shadow <= 0 ? 0 : pack(static_cast<uint32_t>(round_half_away(255 * s.shadow)), 0, 0, 0);
    double a = s.shadow * (1 - c) + c;
    auto ch = [&](int v) { return static_cast<int>(round_half_away(v * c / a)); };
    return pack(static_cast<uint32_t>(round_half_away(255 * a)), ch(s.color.r), ch(s.color.g),
                ch(s.color.b));
}

// Runs `pixel` (Sample -> word) over every pixel of the padded sprite.
template <typename PixelFn>
void rasterize_into(const ShapeParams &p, int pad, std::vector<uint32_t> &out, PixelFn pixel)
{
    int sw = p.width + 2 * pad, sh = p.height + 2 * pad;
    out.assign(static_cast<size_t>(sw) * sh, 0);
    for (int row = 0; row < sh; ++row) {
        Rgb rc = row_color(p, row - pad);
        for (int col = 0; col < sw; ++col)
            out[static_cast<size_t>(row) * sw + col] = pixel(sample_at(p, col - pad, row - pad, rc));
    }
}

const ShapeSprite &cached_sprite(const ShapeParams &p)
{
    SpriteCache &cache = sprite_cache();
    auto hit = cache.sprites.find(p);
    if (hit != cache.sprites.end()) {
        hit->second.last_frame = cache.frame;
        return hit->second.sprite;
    }
    ShapeSprite sprite = rasterize_shape(p);
    if (cache.sprites.size() > sprite_cache_bound)
        forget_all(cache);
    cache.bytes += sprite_bytes(sprite);
    CachedSprite &entry = cache.sprites[p];
    entry.sprite = std::move(sprite);
    entry.last_frame = cache.frame;
    return entry.sprite;
}

int host_byte_order()
{
    const uint32_t one = 1;
    unsigned char first;
    memcpy(&first, &one, 1);
    return first ? LSBFirst : MSBFirst;
}

// Pixels are taken as 0x00RRGGBB: only a TrueColor visual of 24 bits or more
// with exactly those channel masks qualifies; others draw flat.
bool visual_takes_rgb_words(Display *display)
{
    int screen = DefaultScreen(display);
    const Visual *v = DefaultVisual(display, screen);
    return v->c_class == TrueColor && DefaultDepth(display, screen) >= 24 &&
           v->red_mask == 0xFF0000 && v->green_mask == 0xFF00 && v->blue_mask == 0xFF;
}

uint32_t read_pixel(XImage *image, int x, int y, bool word_access)
{
    if (!word_access)
        return static_cast<uint32_t>(XGetPixel(image, x, y));
    uint32_t word;
    memcpy(&word, image->data + static_cast<size_t>(y) * image->bytes_per_line + x * 4, 4);
    return word;
}

uint32_t blend_pixel(uint32_t s, uint32_t d)
{
    uint32_t a = s >> 24;
    if (a == 255)
        return s & 0xFFFFFF;
    if (a == 0)
        return d & 0xFFFFFF;
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
        out |= ((sc * a + dc * (255 - a)) / 255) << shift;
    }
    return out;
}

// Sprite rows [top - sy, bottom - sy) and columns [left - sx, right - sx)
// blended over the read window pixels.
std::vector<uint32_t> blend_region(const ShapeSprite &sprite, XImage *under, int src_x,
                                   int src_y, int w, int h)
{
    bool words = under->bits_per_pixel == 32 && under->byte_order == host_byte_order();
    std::vector<uint32_t> out(static_cast<size_t>(w) * h);
    for (int j = 0; j < h; ++j) {
        const uint32_t *srow = &sprite.pixels[static_cast<size_t>(j + src_y) * sprite.width + src_x];
        for (int i = 0; i < w; ++i) {
            uint32_t s = srow[i];
            out[static_cast<size_t>(j) * w + i] =
                (s >> 24) == 255 ? (s & 0xFFFFFF) : blend_pixel(s, read_pixel(under, i, j, words));
        }
    }
    return out;
}

// Writes the part (src_x, src_y, put_w, put_h) of a packed w x h buffer of
// 0x00RRGGBB words at (dst_x, dst_y). The words are handed over in the host's
// byte order; servers whose 24-bit images are not 32 bits per pixel get the
// pixels one by one. False when no image could be made.
bool put_pixels(Display *display, Drawable drawable, GC gc, const std::vector<uint32_t> &pixels,
                int w, int h, int src_x, int src_y, int put_w, int put_h, int dst_x, int dst_y)
{
    int screen = DefaultScreen(display);
    XImage *image = XCreateImage(display, DefaultVisual(display, screen),
                                 DefaultDepth(display, screen), ZPixmap, 0, nullptr, w, h, 32, 0);
    if (!image)
        return false;
    bool direct = image->bits_per_pixel == 32 && image->bytes_per_line == w * 4;
    if (direct) {
        image->byte_order = host_byte_order();
        image->data = reinterpret_cast<char *>(const_cast<uint32_t *>(pixels.data()));
    } else {
        image->data = static_cast<char *>(malloc(static_cast<size_t>(image->bytes_per_line) * h));
        if (!image->data) {
            XDestroyImage(image);
            return false;
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                XPutPixel(image, x, y, pixels[static_cast<size_t>(y) * w + x]);
    }
    XPutImage(display, drawable, gc, image, src_x, src_y, dst_x, dst_y, put_w, put_h);
    if (direct)
        image->data = nullptr; // the vector owns it
    XDestroyImage(image);
    return true;
}

// Every panel's image read makes Xlib allocate the reply and a copy of its
// pixels (1.25 MB each for the text view) and free them again; glibc hands
// such memory back to the kernel each time, and the next frame page-faults
// it in anew, which cost half of a warm redraw. Keep freed memory instead
// (these bounds also turn off glibc's moving thresholds).
bool keep_freed_heap()
{
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
    return true;
}

} // namespace

bool operator==(const ShapeParams &a, const ShapeParams &b)
{
    return a.width == b.width && a.height == b.height && a.radius == b.radius &&
           a.outline == b.outline && a.shadow_dy == b.shadow_dy &&
           a.shadow_blur == b.shadow_blur && a.shadow_opacity == b.shadow_opacity &&
           a.top == b.top && a.bottom == b.bottom && a.outline_color == b.outline_color;
}

ShapeSprite rasterize_shape(const ShapeParams &params)
{
    ShapeSprite sprite;
    sprite.params = params;
    sprite.pad = pad_of(params);
    sprite.width = params.width + 2 * sprite.pad;
    sprite.height = params.height + 2 * sprite.pad;
    rasterize_into(params, sprite.pad, sprite.pixels, straight_pixel);
    return sprite;
}

size_t sprite_cache_size() { return sprite_cache().sprites.size(); }

size_t sprite_cache_bytes() { return sprite_cache().bytes; }

size_t sprite_cache_budget(int window_width, int window_height)
{
    const int margin = 2 * 24; // the shadow's pad on both sides
    size_t w = static_cast<size_t>(std::max(window_width, 0) + margin);
    size_t h = static_cast<size_t>(std::max(window_height, 0) + margin);
    return std::max(sprite_budget_floor, 3 * w * h * sizeof(uint32_t));
}

void sprite_cache_begin_frame() { sprite_cache().frame++; }

// Frees one sprite; its bytes go out of the count.
static void evict(SpriteCache &cache, decltype(cache.sprites)::iterator at)
{
    cache.bytes -= sprite_bytes(at->second.sprite);
    cache.sprites.erase(at);
}

void sprite_cache_end_frame(int window_width, int window_height)
{
    SpriteCache &cache = sprite_cache();
    size_t before = cache.bytes;
    for (auto it = cache.sprites.begin(); it != cache.sprites.end();) {
        auto next = std::next(it);
        if (cache.frame - it->second.last_frame >= static_cast<uint64_t>(sprite_idle_frames))
            evict(cache, it);
        it = next;
    }
    size_t budget = sprite_cache_budget(window_width, window_height);
    while (cache.bytes > budget) {
        auto oldest = cache.sprites.end();
        for (auto it = cache.sprites.begin(); it != cache.sprites.end(); ++it)
            if (it->second.last_frame < cache.frame &&
                (oldest == cache.sprites.end() ||
                 it->second.last_frame < oldest->second.last_frame))
                oldest = it;
        if (oldest == cache.sprites.end())
            break; // all drawn by this frame: kept
        evict(cache, oldest);
    }
    // glibc keeps freed blocks below the mmap threshold set above in the
    // heap; sprites of a window that shrank would stay resident for good.
    if (before - cache.bytes >= freed_bytes_worth_trimming)
        malloc_trim(0);
}

// Where a sprite placed at (sx, sy) meets a drawable of dw x dh.
struct Overlap {
    int left, top, width, height;
    bool empty() const { return width <= 0 || height <= 0; }
};

static Overlap overlap(const ShapeSprite &sprite, int sx, int sy, int dw, int dh)
{
    int left = std::max(sx, 0), top = std::max(sy, 0);
    int right = std::min(dw, sx + sprite.width), bottom = std::min(dh, sy + sprite.height);
    return Overlap{left, top, right - left, bottom - top};
}

// The drawable's size; false when it cannot take an image of the default
// depth (the only kind written here).
static bool drawable_size(Display *display, Drawable drawable, int &width, int &height)
{
    Window root;
    int x, y;
    unsigned w, h, border, depth;
    if (!XGetGeometry(display, drawable, &root, &x, &y, &w, &h, &border, &depth))
        return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return static_cast<int>(depth) == DefaultDepth(display, DefaultScreen(display));
}

// Blends `sprite` placed at (sx, sy) onto the drawable's pixels where the two
// overlap. A pixmap's pixels can always be read; a window's only while it is
// viewable and wholly on the screen, which is why the frame is drawn into a
// pixmap. False when nothing could be read or written (the client out of
// memory, a drawable of another depth): the caller draws flat.
static bool blend_sprite(Display *display, Drawable drawable, GC gc, const ShapeSprite &sprite,
                         int sx, int sy)
{
    int dw, dh;
    if (!drawable_size(display, drawable, dw, dh))
        return false;
    Overlap o = overlap(sprite, sx, sy, dw, dh);
    if (o.empty())
        return true;
    XImage *under = XGetImage(display, drawable, o.left, o.top, unsigned(o.width),
                              unsigned(o.height), AllPlanes, ZPixmap);
    if (!under)
        return false;
    std::vector<uint32_t> blended =
        blend_region(sprite, under, o.left - sx, o.top - sy, o.width, o.height);
    XDestroyImage(under);
    return put_pixels(display, drawable, gc, blended, o.width, o.height, 0, 0, o.width,
                      o.height, o.left, o.top);
}

bool draw_rounded_shape(Display *display, Drawable drawable, GC gc, int x1, int y1, int x2,
                        int y2, int radius, Rgb top, Rgb bottom, Rgb outline_color,
                        int outline, int shadow_dy, int shadow_blur, double shadow_opacity)
{
    static const bool heap_kept = keep_freed_heap();
    (void)heap_kept;
    int w = x2 - x1, h = y2 - y1;
    if (w <= 2 || h <= 2 || !visual_takes_rgb_words(display))
        return false;
    ShapeParams p{w, h, std::max(std::min(radius, std::min(w, h) >> 1), 0), outline,
                  shadow_dy, shadow_blur, shadow_opacity, top, bottom, outline_color};
    const ShapeSprite &sprite = cached_sprite(p);
    return blend_sprite(display, drawable, gc, sprite, x1 - sprite.pad, y1 - sprite.pad);
}

// The ring's coverage of one pixel: the part inside the rounded box's edge
// minus the part inside the edge moved `width` pixels inwards.
static uint32_t ring_pixel(const RingParams &p, int x, int y)
{
    double hw = p.width / 2.0, hh = p.height / 2.0, r = p.radius;
    double qx = std::fabs(x + 0.5 - hw) - (hw - r);
    double qy = std::fabs(y + 0.5 - hh) - (hh - r);
    double d = box_distance(qx, qy, r);
    double a = clamp01(0.5 - d) - clamp01(0.5 - (d + p.line_width));
    if (a <= 0)
        return 0;
    return pack(static_cast<uint32_t>(round_half_away(255 * a)), p.color.r, p.color.g, p.color.b);
}

ShapeSprite rasterize_ring(const RingParams &params)
{
    ShapeSprite sprite;
    sprite.width = params.width;
    sprite.height = params.height;
    sprite.pixels.assign(static_cast<size_t>(params.width) * params.height, 0);
    for (int y = 0; y < params.height; ++y)
        for (int x = 0; x < params.width; ++x)
            sprite.pixels[static_cast<size_t>(y) * params.width + x] = ring_pixel(params, x, y);
    return sprite;
}

bool draw_rounded_ring(Display *display, Drawable drawable, GC gc, int x1, int y1, int x2,
                       int y2, int radius, int line_width, Rgb color)
{
    int w = x2 - x1, h = y2 - y1;
    if (w <= 2 || h <= 2 || !visual_takes_rgb_words(display))
        return false;
    RingParams p{w, h, std::max(std::min(radius, std::min(w, h) >> 1), 0), line_width, color};
    // Small and drawn for one widget at a time: made afresh, not cached.
    ShapeSprite sprite = rasterize_ring(p);
    return blend_sprite(display, drawable, gc, sprite, x1, y1); // false: the caller draws with core X
}
