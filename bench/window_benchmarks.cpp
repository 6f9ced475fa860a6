// The in-process benchmarks (Google Benchmark) of the window, the shape
// rasteriser, the capture and the PNG writer; see window_bench.h. Each one
// that talks to the server ends its iteration with an XSync, so that the
// server's share of the work is inside the time.
#include <benchmark/benchmark.h>

#include <X11/Xutil.h>
#include <algorithm>
#include <string>
#include <vector>

#include "bench/window_bench.h"
#include "capture/capture.h"
#include "capture/png.h"
#include "gui/layout.h"
#include "render/panels.h"
#include "render/render_mode.h"
#include "render/rounded_style.h"
#include "render/shape.h"

BenchWindow bench_win;
std::string bench_temp_dir;

namespace {

// Sets the mode and draws a frame, as the event loop holds one after the
// first redraw.
void draw_frame_in(RenderMode mode)
{
    render_mode() = mode;
    full_redraw_synced(bench_win.display);
    drain_events(bench_win.display);
}

void BM_redraw_warm(benchmark::State &state)
{
    draw_frame_in(RenderMode::retained);
    for (auto _ : state) {
        full_redraw_synced(bench_win.display);
        drain_events(bench_win.display);
    }
}

// An Expose of (x, y, w, h) as the event loop answers it: from the frame
// when present_expose can, else with a full redraw.
void expose(benchmark::State &state, RenderMode mode, int x, int y, int w, int h)
{
    draw_frame_in(mode);
    Display *d = bench_win.display;
    for (auto _ : state) {
        if (!present_expose(main_frame(), x, y, w, h))
            redraw_all();
        XSync(d, False);
        drain_events(d);
    }
    render_mode() = RenderMode::retained;
}

void BM_expose_retained(benchmark::State &s) { expose(s, RenderMode::retained, 0, 0, 760, 560); }
void BM_expose_dirty_full(benchmark::State &s) { expose(s, RenderMode::dirty, 0, 0, 760, 560); }
void BM_expose_dirty_200x100(benchmark::State &s) 
{
    expose(s, RenderMode::dirty, 40, 200, 200, 100); // a strip of the text view
}
void BM_expose_immediate(benchmark::State &s) { expose(s, RenderMode::immediate, 0, 0, 760, 560); }

// The panels as the widgets draw them under the dark theme: a button face
// (full shadow, the small radius) and the text view's fill (half shadow).
ShapeParams panel_params(int w, int h, bool button)
{
    const RoundedStyle &rs = rounded_style();
    Rgb fill = theme_color_or(PaletteSlot::surface, Rgb{225, 225, 225});
    ShapeParams p;
    p.width = w;
    p.height = h;
    p.radius = button ? std::min(8, std::min(w, h) / 2) : panel_radius(w, h, 13);
    p.outline = rs.outline_width;
    p.shadow_dy = rs.shadow_offset_y;
    p.shadow_blur = rs.shadow_blur;
    p.shadow_opacity = (button ? 1.0 : 0.5) * rs.shadow_strength;
    panel_gradient(fill, p.top, p.bottom);
    p.outline_color = theme_color_or(PaletteSlot::foreground, Rgb{60, 60, 60});
    return p;
}

void rasterize(benchmark::State &state, int w, int h, bool button)
{
    ShapeParams p = panel_params(w, h, button);
    size_t pixels = 0;
    for (auto _ : state) {
        ShapeSprite sprite = rasterize_shape(p);
        pixels = sprite.pixels.size();
        benchmark::DoNotOptimize(sprite.pixels.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pixels));
}

void BM_rasterize_button_160x34(benchmark::State &s) { rasterize(s, 160, 34, true); }
void BM_rasterize_text_view_720x360(benchmark::State &s) { rasterize(s, 720, 360, false); }

// One rounded panel put on the frame with its sprite already cached, as a
// redraw puts it: the geometry query, the image read, the blend and the
// image write.
void blend(benchmark::State &state, int x1, int y1, int x2, int y2, bool button)
{
    draw_frame_in(RenderMode::retained);
    ShapeParams p = panel_params(x2 - x1, y2 - y1, button);
    Display *d = bench_win.display;
    for (auto _ : state) {
        bool drawn = draw_rounded_shape(d, main_frame().pixmap, bench_win.gc, x1, y1, x2, y2,
                                        p.radius, p.top, p.bottom, p.outline_color, p.outline,
                                        p.shadow_dy, p.shadow_blur, p.shadow_opacity);
        XSync(d, False);
        if (!drawn)
            state.SkipWithError("draw_rounded_shape drew nothing");
    }
}

void BM_blend_button_160x34(benchmark::State &s) { blend(s, 20, 82, 180, 116, true); }
void BM_blend_text_view_720x360(benchmark::State &s) { blend(s, 20, 152, 740, 512, false); }

std::vector<uint8_t> test_image(int w, int h)
{
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); i++)
        rgb[i] = uint8_t(i * 7 + i / 4096);
    return rgb;
}

void png(benchmark::State &state, int w, int h)
{
    std::vector<uint8_t> rgb = test_image(w, h);
    std::string path = bench_temp_dir + "/bench.png", error;
    for (auto _ : state)
        if (!write_png(path, w, h, rgb.data(), error))
            state.SkipWithError(error.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(h) * (1 + 3 * int64_t(w)));
}

void BM_write_png_760x560(benchmark::State &s) { png(s, 760, 560); }
void BM_write_png_1920x1080(benchmark::State &s) { png(s, 1920, 1080); }

// The capture's conversion of an image already read (XGetPixel per pixel).
void BM_capture_convert_760x560(benchmark::State &state)
{
    draw_frame_in(RenderMode::retained);
    XImage *image = XGetImage(bench_win.display, main_frame().pixmap, 0, 0, 760, 560, AllPlanes,
                              ZPixmap);
    std::vector<uint8_t> rgb;
    for (auto _ : state) {
        image_to_rgb(image, 760, 560, rgb);
        benchmark::DoNotOptimize(rgb.data());
    }
    XDestroyImage(image);
    state.SetItemsProcessed(int64_t(state.iterations()) * 760 * 560);
}

// The screenshot step of the default window as the worker takes it: the
// display lock, the frame's pixmap and size, the image read, the conversion
// and the PNG file.
void BM_screenshot_step_760x560(benchmark::State &state)
{
    draw_frame_in(RenderMode::retained);
    Display *d = bench_win.display;
    std::string path = bench_temp_dir + "/shot.png", error;
    for (auto _ : state) {
        XLockDisplay(d);
        FrameShare shown = main_frame().shared;
        bool ok = capture_drawable(d, shown.pixmap, shown.width, shown.height, path, error);
        XUnlockDisplay(d);
        if (!ok)
            state.SkipWithError(error.c_str());
    }
}

} // namespace

void register_benchmarks()
{
    using Fn = void (*)(benchmark::State &);
    static const struct {
        const char *name;
        Fn fn;
    } table[] = {
        {"redraw/warm", BM_redraw_warm},
        {"expose/retained", BM_expose_retained},
        {"expose/dirty_full", BM_expose_dirty_full},
        {"expose/dirty_200x100", BM_expose_dirty_200x100},
        {"expose/immediate", BM_expose_immediate},
        {"rasterize/button_160x34", BM_rasterize_button_160x34},
        {"rasterize/text_view_720x360", BM_rasterize_text_view_720x360},
        {"blend/button_160x34", BM_blend_button_160x34},
        {"blend/text_view_720x360", BM_blend_text_view_720x360},
        {"png/760x560", BM_write_png_760x560},
        {"png/1920x1080", BM_write_png_1920x1080},
        {"capture/convert_760x560", BM_capture_convert_760x560},
        {"capture/screenshot_step_760x560", BM_screenshot_step_760x560},
    };
    for (const auto &b : table)
        benchmark::RegisterBenchmark(b.name, b.fn)->Unit(benchmark::kMicrosecond);
}
