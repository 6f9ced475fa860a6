// In-process benchmarks of the window, the shape rasteriser, the capture and
// the PNG writer (Google Benchmark), plus two measurements that need fresh
// processes: the first frame with cold caches and the count of X requests
// with replies per phase. Everything runs against a private Xvfb that this
// program starts and stops; the window uses the dark theme github-dark.
//
//   killrank_window_bench [--markdown FILE] [--cold-runs N] [benchmark flags]
//
// Child modes, run by the parent with DISPLAY set to its server:
//   --first-frame      prints "<first frame us> <median warm redraw us>"
//   --count-replies    prints a Markdown table of replies per phase
#include <benchmark/benchmark.h>

#include <X11/Xutil.h>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/bench_window.h"
#include "bench/x_reply_counter.h"
#include "capture/capture.h"
#include "capture/png.h"
#include "gui/layout.h"
#include "render/panels.h"
#include "render/render_mode.h"
#include "render/rounded_style.h"
#include "render/shape.h"
#include "tests/x11/xvfb.h"

namespace {

double now_us()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- shared fixture of the in-process benchmarks ----

BenchWindow bench_win;
std::string temp_dir;

// Puts the back buffer in the state the event loop keeps it in after the
// first Expose: seen, and holding the last frame.
void fill_back_buffer(RenderMode mode)
{
    render_mode() = mode;
    present_expose(bench_win.display, bench_win.window, 0, 0, 0, 0);
    full_redraw_synced(bench_win.display);
    drain_events(bench_win.display);
}

void BM_redraw_warm(benchmark::State &state)
{
    fill_back_buffer(RenderMode::retained);
    for (auto _ : state) {
        full_redraw_synced(bench_win.display);
        drain_events(bench_win.display);
    }
}

// An Expose of (x, y, w, h) as the event loop answers it: from the back
// buffer when present_expose can, else with a full redraw.
void expose(benchmark::State &state, RenderMode mode, int x, int y, int w, int h)
{
    fill_back_buffer(mode);
    Display *d = bench_win.display;
    for (auto _ : state) {
        if (!present_expose(d, bench_win.window, x, y, w, h))
            redraw_all();
        XSync(d, False);
        drain_events(d);
    }
    render_mode() = RenderMode::retained;
}

void BM_expose_retained(benchmark::State &s) { expose(s, RenderMode::retained, 0, 0, 760, 560); }
void BM_expose_dirty_full(benchmark::State &s) { expose(s, RenderMode::dirty, 0, 0, 760, 560); }
void BM_expose_dirty_200x100(benchmark::State &s) { expose(s, RenderMode::dirty, 40, 200, 200, 100); }
void BM_expose_immediate(benchmark::State &s) { expose(s, RenderMode::immediate, 0, 0, 760, 560); }

// The panels as the widgets draw them under the dark theme: a button face
// (full shadow, the small radius) and the text view's fill (half shadow).
ShapeParams panel_params(int w, int h, bool button)
{
    const RoundedStyle &rs = rounded_style();
    const Theme *theme = active_theme();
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
    p.backdrop = rs.backdrop;
    (void)theme;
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

// One rounded panel put on the window with its sprite already cached: the
// geometry query, the image read, the blend and the image write.
void blend(benchmark::State &state, int x1, int y1, int x2, int y2, bool button)
{
    fill_back_buffer(RenderMode::retained);
    ShapeParams p = panel_params(x2 - x1, y2 - y1, button);
    Display *d = bench_win.display;
    for (auto _ : state) {
        bool drawn = draw_rounded_shape(d, bench_win.window, bench_win.gc, x1, y1, x2, y2,
                                        p.radius, p.top, p.bottom, p.outline_color, p.outline,
                                        p.shadow_dy, p.shadow_blur, p.shadow_opacity, p.backdrop);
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
    std::string path = temp_dir + "/bench.png", error;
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
    fill_back_buffer(RenderMode::retained);
    XImage *image = XGetImage(bench_win.display, bench_win.window, 0, 0, 760, 560, AllPlanes,
                              ZPixmap);
    std::vector<uint8_t> rgb;
    bool any = false;
    for (auto _ : state) {
        image_to_rgb(image, 760, 560, rgb, any);
        benchmark::DoNotOptimize(rgb.data());
    }
    XDestroyImage(image);
    state.SetItemsProcessed(int64_t(state.iterations()) * 760 * 560);
}

// The screenshot step of the default window without its 300 ms settling
// waits: attributes, sync, image read, conversion, PNG file.
void BM_screenshot_step_760x560(benchmark::State &state)
{
    fill_back_buffer(RenderMode::retained);
    Display *d = bench_win.display;
    std::string path = temp_dir + "/shot.png", error;
    for (auto _ : state) {
        XWindowAttributes a;
        XGetWindowAttributes(d, bench_win.window, &a);
        XSync(d, False);
        std::vector<uint8_t> rgb;
        bool any = false;
        if (!read_window_rgb(d, bench_win.window, a.width, a.height, rgb, any, error) ||
            !write_png(path, a.width, a.height, rgb.data(), error))
            state.SkipWithError(error.c_str());
    }
}

void register_benchmarks()
{
    benchmark::RegisterBenchmark("redraw/warm", BM_redraw_warm)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("expose/retained", BM_expose_retained)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("expose/dirty_full", BM_expose_dirty_full)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("expose/dirty_200x100", BM_expose_dirty_200x100)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("expose/immediate", BM_expose_immediate)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("rasterize/button_160x34", BM_rasterize_button_160x34)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("rasterize/text_view_720x360", BM_rasterize_text_view_720x360)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("blend/button_160x34", BM_blend_button_160x34)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("blend/text_view_720x360", BM_blend_text_view_720x360)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("png/760x560", BM_write_png_760x560)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("png/1920x1080", BM_write_png_1920x1080)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("capture/convert_760x560", BM_capture_convert_760x560)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("capture/screenshot_step_760x560", BM_screenshot_step_760x560)->Unit(benchmark::kMicrosecond);
}

// ---- child: the first frame with cold caches ----

int first_frame_child()
{
    init_bench_process();
    BenchWindow win;
    if (!open_bench_window(win))
        return 1;
    double t0 = now_us();
    full_redraw_synced(win.display); // colours, widths and sprites all missing
    double cold = now_us() - t0;
    drain_events(win.display);
    // The first Expose finds no buffer; its redraw creates one.
    present_expose(win.display, win.window, 0, 0, 0, 0);
    full_redraw_synced(win.display);
    std::vector<double> warm;
    for (int i = 0; i < 15; i++) {
        drain_events(win.display);
        double t = now_us();
        full_redraw_synced(win.display);
        warm.push_back(now_us() - t);
    }
    printf("%.1f %.1f\n", cold, median(warm));
    return 0;
}

// ---- child: X requests with replies, per phase ----

struct Phase {
    std::string name;
    ReplyCounts delta;
};

ReplyCounts minus(const ReplyCounts &a, const ReplyCounts &b)
{
    ReplyCounts d;
    for (int i = 0; i < 256; i++) {
        d.requests[i] = a.requests[i] - b.requests[i];
        d.replies[i] = a.replies[i] - b.replies[i];
        d.errors[i] = a.errors[i] - b.errors[i];
    }
    return d;
}

const int op_get_window_attributes = 3, op_get_geometry = 14, op_get_input_focus = 43,
          op_get_image = 73;

// Each phase ends with the relay's barrier, one XSync (a GetInputFocus round
// trip of the benchmark's own), which is taken out of the phase's count.
template <typename F> Phase measure_phase(ReplyCounter &c, Display *d, const char *name, F f)
{
    XSync(d, False);
    ReplyCounts before = snapshot_counts(c);
    f();
    XSync(d, False);
    Phase p{name, minus(snapshot_counts(c), before)};
    p.delta.replies[op_get_input_focus]--;
    p.delta.requests[op_get_input_focus]--;
    return p;
}

unsigned long total(const unsigned long (&v)[256])
{
    unsigned long t = 0;
    for (unsigned long x : v)
        t += x;
    return t;
}

std::string replies_text(const ReplyCounts &c)
{
    std::string s;
    for (int op = 0; op < 256; op++)
        if (c.replies[op])
            s += (s.empty() ? "" : ", ") + request_name(op) + " " + std::to_string(c.replies[op]);
    return s.empty() ? "none" : s;
}

int count_replies_child()
{
    const char *server = getenv("DISPLAY");
    ReplyCounter counter;
    std::string error;
    if (!server || !start_reply_counter(counter, server, error)) {
        fprintf(stderr, "count: %s\n", error.c_str());
        return 1;
    }
    setenv("DISPLAY", counter.display.c_str(), 1);
    init_bench_process();
    BenchWindow win;
    if (!open_bench_window(win))
        return 1;
    Display *d = win.display;
    Window w = win.window;
    std::vector<Phase> phases;
    phases.push_back(measure_phase(counter, d, "first frame (cold caches)", [&] { redraw_all(); }));
    phases.push_back(measure_phase(counter, d, "first Expose (no buffer yet: full redraw)", [&] {
        if (!present_expose(d, w, 0, 0, 760, 560))
            redraw_all();
    }));
    phases.push_back(measure_phase(counter, d, "warm full redraw", [&] { redraw_all(); }));
    Phase warm = phases.back();
    phases.push_back(measure_phase(counter, d, "Expose, retained", [&] {
        render_mode() = RenderMode::retained;
        present_expose(d, w, 0, 0, 760, 560);
    }));
    phases.push_back(measure_phase(counter, d, "Expose, dirty (200 x 100)", [&] {
        render_mode() = RenderMode::dirty;
        present_expose(d, w, 40, 200, 200, 100);
    }));
    phases.push_back(measure_phase(counter, d, "Expose, immediate (full redraw)", [&] {
        render_mode() = RenderMode::immediate;
        if (!present_expose(d, w, 0, 0, 760, 560))
            redraw_all();
    }));
    XCloseDisplay(d);
    stop_reply_counter(counter);

    printf("| phase | requests | requests with replies | replies by request |\n"
           "|---|---:|---:|---|\n");
    for (const Phase &p : phases)
        printf("| %s | %lu | %lu | %s |\n", p.name.c_str(), total(p.delta.requests),
               total(p.delta.replies), replies_text(p.delta).c_str());
    // Required in a warm redraw: one image read per rounded panel, and the
    // back buffer's XGetWindowAttributes, which Xlib sends as two requests
    // (GetWindowAttributes and GetGeometry).
    unsigned long panels = warm.delta.replies[op_get_image];
    unsigned long required = panels + (warm.delta.replies[op_get_window_attributes] ? 2 : 0);
    unsigned long all = total(warm.delta.replies);
    printf("\nA warm full redraw: %lu requests with replies; required %lu (%lu rounded-panel "
           "image reads + the back buffer's attributes, GetWindowAttributes + GetGeometry); "
           "beyond those: %lu",
           all, required, panels, all - required);
    unsigned long geo = warm.delta.replies[op_get_geometry] -
                        (warm.delta.replies[op_get_window_attributes] ? 1 : 0);
    printf(" (GetGeometry %lu, GetInputFocus %lu, other %lu).\n", geo,
           warm.delta.replies[op_get_input_focus],
           all - required - geo - warm.delta.replies[op_get_input_focus]);
    printf("VERDICT_REPLIES %lu\n", all - required);
    return 0;
}

// ---- parent ----

struct Median {
    double real = 0; // in `unit`
    std::string unit;
};

// The medians of Google Benchmark's JSON output: one object per line group,
// keys on their own lines.
std::map<std::string, Median> read_medians(const std::string &path)
{
    std::map<std::string, Median> out;
    std::ifstream in(path);
    std::string line, name, aggregate, unit;
    double real = 0;
    auto value = [](const std::string &l) {
        size_t c = l.find(':');
        std::string v = l.substr(c + 1);
        v.erase(0, v.find_first_not_of(" \""));
        v.erase(v.find_last_not_of(" \",") + 1);
        return v;
    };
    while (std::getline(in, line)) {
        if (line.find("\"name\":") != std::string::npos)
            name = value(line);
        else if (line.find("\"aggregate_name\":") != std::string::npos)
            aggregate = value(line);
        else if (line.find("\"real_time\":") != std::string::npos)
            real = atof(value(line).c_str());
        else if (line.find("\"time_unit\":") != std::string::npos) {
            unit = value(line);
            if (aggregate == "median") {
                std::string base = name.substr(0, name.rfind("_median"));
                out[base] = Median{real, unit};
            }
            aggregate.clear();
        }
    }
    return out;
}

std::string run_child(const char *self, const char *mode)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl(self, self, mode, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "";
}

const char *verdict(bool met) { return met ? "**met**" : "**missed**"; }

double us(const std::map<std::string, Median> &m, const std::string &name)
{
    auto it = m.find(name);
    if (it == m.end())
        return NAN;
    double f = it->second.unit == "ns" ? 1e-3 : it->second.unit == "ms" ? 1e3 : 1;
    return it->second.real * f;
}

void write_markdown(FILE *md, const std::vector<double> &cold, const std::vector<double> &warm,
                    const std::string &replies, const std::map<std::string, Median> &m)
{
    double cold_us = median(cold), warm_child_us = median(warm);
    double redraw = us(m, "redraw/warm");
    fprintf(md, "### The window\n\n");
    fprintf(md, "First frame with cold caches: %zu fresh processes, each timing its first "
                "`redraw_all` + `XSync` and then 15 warm ones in the same process.\n\n",
            cold.size());
    fprintf(md, "| figure | median |\n|---|---:|\n");
    fprintf(md, "| first frame, cold caches (per process) | %.0f us |\n", cold_us);
    fprintf(md, "| warm full redraw, same processes | %.0f us |\n", warm_child_us);
    const char *rows[][2] = {
        {"redraw/warm", "warm full redraw (retained mode; includes the back-buffer refresh)"},
        {"expose/retained", "Expose from the back buffer, retained (whole window)"},
        {"expose/dirty_full", "Expose from the back buffer, dirty (whole window)"},
        {"expose/dirty_200x100", "Expose from the back buffer, dirty (200 x 100)"},
        {"expose/immediate", "Expose answered by a full redraw, immediate"},
        {"rasterize/button_160x34", "rasterize_shape, button 160 x 34 (sprite 208 x 82)"},
        {"rasterize/text_view_720x360", "rasterize_shape, text view 720 x 360 (sprite 768 x 408)"},
        {"blend/button_160x34", "one rounded panel on the window, button (cached sprite)"},
        {"blend/text_view_720x360", "one rounded panel on the window, text view (cached sprite)"},
    };
    for (auto &r : rows)
        fprintf(md, "| %s | %.1f us |\n", r[1], us(m, r[0]));
    double rb = us(m, "rasterize/button_160x34") * 1e3 / (208.0 * 82);
    double rt = us(m, "rasterize/text_view_720x360") * 1e3 / (768.0 * 408);
    double bb = us(m, "blend/button_160x34") * 1e3 / (208.0 * 82);
    double bt = us(m, "blend/text_view_720x360") * 1e3 / (768.0 * 408);
    fprintf(md, "\nGrowth: rasterising costs %.1f ns per sprite pixel for the button and %.1f for "
                "the text view (the interior shortcut pays off on the large panel); putting a "
                "panel on the window costs %.1f and %.1f ns per sprite pixel.\n",
            rb, rt, bb, bt);
    double ed = us(m, "expose/dirty_full"), es = us(m, "expose/dirty_200x100");
    fprintf(md, "A dirty Expose of 200 x 100 costs %.1f us against %.1f us for the whole "
                "760 x 560 window.\n\n",
            es, ed);
    std::string shown = replies.substr(0, replies.find("VERDICT_REPLIES "));
    fprintf(md, "X requests with replies, counted by the relay (bench/x_reply_counter.h): "
                "a process of its own connects through it, and each phase ends with one "
                "XSync, whose GetInputFocus is left out of the count.\n\n%s\n",
            shown.c_str());
    double er = us(m, "expose/retained"), ei = us(m, "expose/immediate");
    fprintf(md, "Goals:\n\n");
    fprintf(md, "- window: warm full redraw at most 1/10 of the cold first frame: %.0f us / %.0f us = "
                "%.3f (same processes), %s; against the in-process median %.0f us: %.3f\n",
            warm_child_us, cold_us, warm_child_us / cold_us, verdict(warm_child_us / cold_us <= 0.1),
            redraw, redraw / cold_us);
    fprintf(md, "- window: Expose from the back buffer at most 1/10 of a full redraw: retained %.3f, "
                "dirty (whole window) %.3f, dirty (200 x 100) %.3f of the immediate-mode "
                "Expose (%.0f us), %s\n",
            er / ei, ed / ei, es / ei, ei, verdict(er / ei <= 0.1 && ed / ei <= 0.1));
    size_t v = replies.find("VERDICT_REPLIES ");
    long beyond = v == std::string::npos ? -1 : atol(replies.c_str() + v + 16);
    fprintf(md, "- window: a warm full redraw makes no X request with a reply beyond those required: "
                "%ld beyond, %s\n\n",
            beyond, verdict(beyond == 0));

    double p1 = us(m, "png/760x560"), p2 = us(m, "png/1920x1080");
    double raw1 = 560.0 * (1 + 3 * 760), raw2 = 1080.0 * (1 + 3 * 1920);
    double conv = us(m, "capture/convert_760x560"), shot = us(m, "capture/screenshot_step_760x560");
    fprintf(md, "### The PNG path\n\n| figure | median | rate |\n|---|---:|---:|\n");
    fprintf(md, "| write_png 760 x 560 (%.0f raw bytes) | %.0f us | %.1f MB/s |\n", raw1, p1, raw1 / p1);
    fprintf(md, "| write_png 1920 x 1080 (%.0f raw bytes) | %.0f us | %.1f MB/s |\n", raw2, p2, raw2 / p2);
    fprintf(md, "| capture conversion of a 760 x 560 image | %.0f us | %.1f ns/pixel |\n", conv,
            conv * 1e3 / (760.0 * 560));
    fprintf(md, "| screenshot step after the waits, 760 x 560 | %.0f us | |\n\n", shot);
    fprintf(md, "Goals:\n\n- PNG: write_png at least 100 MB/s of raw image data: %.1f and %.1f MB/s, "
                "%s\n",
            raw1 / p1, raw2 / p2, verdict(raw1 / p1 >= 100 && raw2 / p2 >= 100));
    fprintf(md, "- PNG: screenshot step after its waits under 100 ms for the default window: "
                "%.1f ms, %s\n\n",
            shot / 1e3, verdict(shot < 100e3));
}

// The private server must not outlive an interrupted run.
pid_t xvfb_pid = -1;

void stop_server_and_exit(int sig)
{
    if (xvfb_pid > 0)
        kill(xvfb_pid, SIGTERM);
    _exit(128 + sig);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--first-frame") == 0)
        return first_frame_child();
    if (argc == 2 && strcmp(argv[1], "--count-replies") == 0)
        return count_replies_child();

    std::string markdown = "/dev/stdout";
    int cold_runs = 7;
    std::vector<char *> args{argv[0]};
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--markdown") == 0 && i + 1 < argc)
            markdown = argv[++i];
        else if (strcmp(argv[i], "--cold-runs") == 0 && i + 1 < argc)
            cold_runs = std::max(1, atoi(argv[++i]));
        else
            args.push_back(argv[i]);
    }
    XvfbServer server;
    std::string error;
    if (!start_xvfb(server, error)) {
        fprintf(stderr, "window bench: %s\n", error.c_str());
        return 1;
    }
    xvfb_pid = server.pid;
    signal(SIGINT, stop_server_and_exit);
    signal(SIGTERM, stop_server_and_exit);
    setenv("DISPLAY", server.display.c_str(), 1);
    temp_dir = make_temp_dir();

    std::vector<double> cold, warm;
    for (int i = 0; i < cold_runs; i++) {
        double c = 0, w = 0;
        if (sscanf(run_child(argv[0], "--first-frame").c_str(), "%lf %lf", &c, &w) == 2) {
            cold.push_back(c);
            warm.push_back(w);
        }
    }
    std::string replies = run_child(argv[0], "--count-replies");

    init_bench_process();
    if (!open_bench_window(bench_win)) {
        fprintf(stderr, "window bench: cannot open %s\n", server.display.c_str());
        stop_xvfb(server);
        return 1;
    }
    std::string json = temp_dir + "/results.json";
    std::string out_flag = "--benchmark_out=" + json;
    static char out_format[] = "--benchmark_out_format=json";
    static char reps[] = "--benchmark_repetitions=5";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    static char min_time[] = "--benchmark_min_time=0.2";
    std::vector<char *> full{args[0], &out_flag[0], out_format, reps, aggregates, min_time};
    full.insert(full.end(), args.begin() + 1, args.end()); // the caller's flags win
    int n = int(full.size());
    benchmark::Initialize(&n, full.data());
    register_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    FILE *md = fopen(markdown.c_str(), "w");
    if (md) {
        write_markdown(md, cold, warm, replies, read_medians(json));
        fclose(md);
    }
    XCloseDisplay(bench_win.display);
    stop_xvfb(server);
    remove_tree(temp_dir);
    return md ? 0 : 1;
}
