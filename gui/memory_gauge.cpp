// The memory gauge; see memory_gauge.h. Each bar is a field box with its
// caption on the first line, its figure on the second and a 4-pixel strip
// along its bottom filled to the reading's share.
#include "gui/memory_gauge.h"

#include <algorithm>

#include "base/text.h"
#include "render/panels.h"
#include "render/themes.h"

namespace {

const int bar_gap = 4;  // between two bars
const int inset = 4;    // text from a bar's left and right edges
const int strip = 3;    // the filled strip's height, 3 above the bar's bottom
const int strip_gap = 3;
// Baselines of the caption and the figure below the bar's top: 12 apart,
// which keeps the figure's digits clear of the caption's descenders and the
// figure above the strip.
const int caption_baseline = 13, figure_baseline = 25;
const char widest_figure[] = "9999 GiB";

double share_of(long long part, long long whole)
{
    if (part < 0 || whole <= 0)
        return 0;
    return std::min(1.0, static_cast<double>(part) / static_cast<double>(whole));
}

void draw_bar(MemoryGauge &g, const WidgetStyle &style, const GaugeReading &r, int x1, int x2)
{
    Widget box = g.w;
    box.x1 = x1;
    box.x2 = x2;
    box.focused = false;
    Rgb fill = theme_color_or(PaletteSlot::surface, Rgb{255, 255, 255});
    draw_field_box(box, style, fill, fill, fill);
    Display *d = g.w.display;
    if (style.font) {
        XSetFont(d, g.w.gc, style.font->fid);
        set_foreground_rgb(g.w, theme_color_or(PaletteSlot::foreground, Rgb{20, 20, 20}));
        std::string caption = r.caption;
        XDrawString(d, g.w.window, g.w.gc, x1 + inset, g.w.y1 + caption_baseline, caption.data(),
                    static_cast<int>(caption.size()));
        XDrawString(d, g.w.window, g.w.gc, x1 + inset, g.w.y1 + figure_baseline,
                    r.figure.data(), static_cast<int>(r.figure.size()));
    }
    int inner = x2 - x1 - 2 * inset;
    int filled = static_cast<int>(inner * r.fraction + 0.5);
    int top = g.w.y2 - strip_gap - strip;
    set_foreground_rgb(g.w, theme_color_or(PaletteSlot::muted, Rgb{200, 200, 200}));
    XFillRectangle(d, g.w.window, g.w.gc, x1 + inset, top, inner, strip);
    if (filled > 0) {
        set_foreground_rgb(g.w, theme_color_or(PaletteSlot::accent, Rgb{60, 120, 200}));
        XFillRectangle(d, g.w.window, g.w.gc, x1 + inset, top, filled, strip);
    }
}

} // namespace

MemoryGauge &memory_gauge()
{
    static MemoryGauge gauge;
    return gauge;
}

SampleShare &window_samples()
{
    static SampleShare *share = new SampleShare; // the detached worker may outlive exit's destructors
    return *share;
}

std::string gauge_size(long long kb)
{
    if (kb < 0)
        return "-";
    double mib = kb / 1024.0, gib = mib / 1024.0;
    if (gib < 1)
        return string_printf("%.0f MiB", mib);
    if (gib < 99.95)
        return string_printf("%.1f GiB", gib);
    return string_printf("%.0f GiB", gib);
}

void gauge_readings(const MemorySample &sample, GaugeReading (&out)[gauge_bars])
{
    const MeminfoFigures &m = sample.meminfo;
    out[0] = GaugeReading{"avail", gauge_size(m.mem_available_kb),
                          share_of(m.mem_available_kb, m.mem_total_kb)};
    if (m.swap_total_kb == 0)
        out[1] = GaugeReading{"swap", "no swap", 0};
    else
        out[1] = GaugeReading{"swap", gauge_size(m.swap_free_kb),
                              share_of(m.swap_free_kb, m.swap_total_kb)};
    const PressureLine &some = sample.pressure.some;
    if (sample.pressure_read && some.present)
        out[2] = GaugeReading{"psi", string_printf("%.2f%%", some.avg10),
                              std::min(1.0, std::max(0.0, some.avg10 / 100.0))};
    else
        out[2] = GaugeReading{"psi", "-", 0};
}

int gauge_min_width()
{
    WidgetStyle style = memory_gauge().w.style();
    int figure = text_width(style.font, widest_figure);
    return gauge_bars * (figure + 2 * inset) + (gauge_bars - 1) * bar_gap;
}

void draw_memory_gauge(MemoryGauge &g)
{
    if (!g.w.visible || g.w.width() <= 0)
        return;
    WidgetStyle style = g.w.style();
    GaugeReading readings[gauge_bars];
    if (g.has_sample) {
        gauge_readings(g.sample, readings);
    } else {
        gauge_readings(MemorySample(), readings);
        for (GaugeReading &r : readings)
            r.figure = "...";
    }
    int width = (g.w.width() - (gauge_bars - 1) * bar_gap) / gauge_bars;
    for (int i = 0; i < gauge_bars; i++) {
        int x1 = g.w.x1 + i * (width + bar_gap);
        int x2 = i == gauge_bars - 1 ? g.w.x2 : x1 + width;
        draw_bar(g, style, readings[i], x1, x2);
    }
}
