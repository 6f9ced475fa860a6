// The Markdown sections of the window benchmark: figures, growth and the
// verdicts against the goals; see window_bench.h.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "bench/window_bench.h"

namespace {

using Medians = std::map<std::string, Median>;

// A comparison with NaN is false, so a goal whose benchmark did not run comes out as missed.
const char *verdict(bool met) { return met ? "**met**" : "**missed**"; }

// A median in microseconds; NaN when the benchmark did not run.
double us(const Medians &m, const std::string &name)
{
    auto it = m.find(name);
    if (it == m.end())
        return NAN;
    // Factor to microseconds: 2.5 ms becomes 2500, 800 ns becomes 0.8. Any other unit passes
    // unscaled.
    double f = it->second.unit == "ns" ? 1e-3 : it->second.unit == "ms" ? 1e3 : 1;
    return it->second.real * f;
}

// The value of a `"key": value,` line of the JSON output.
std::string json_value(const std::string &line)
{
    // Cuts at the first colon, so colons inside the value survive. A line `"name":
    // "redraw/warm_median",` yields redraw/warm_median once quotes, spaces and the comma are
    // trimmed. An empty value yields an empty string.
    std::string v = line.substr(line.find(':') + 1);
    v.erase(0, v.find_first_not_of(" \""));
    v.erase(v.find_last_not_of(" \",") + 1);
    return v;
}

// The opening quote is part of the search, so "name" does not match a line with "aggregate_name".
// The colon must follow the closing quote directly.
bool has_key(const std::string &line, const char *key)
{
    return line.find(std::string("\"") + key + "\":") != std::string::npos;
}

// Sprite sizes: every rounded panel gets a 24-pixel pad on each side.
const double button_sprite = 208.0 * 82, text_view_sprite = 768.0 * 408;

// The first two rows come from the child processes, the rest from the benchmark's JSON medians.
// Each child reports the median of its own warm redraws, so the warm row is a median of medians.
void window_table(FILE *md, const ChildFigures &c, const Medians &m)
{
    fprintf(md, "First frame with cold caches: %zu fresh processes, each timing its first "
                "`redraw_all` + `XSync` and then 15 warm ones in the same process.\n\n",
            c.cold_us.size());
    fprintf(md, "| figure | median |\n|---|---:|\n");
    fprintf(md, "| first frame, cold caches (per process) | %.0f us |\n", median(c.cold_us));
    fprintf(md, "| warm full redraw, same processes | %.0f us |\n", median(c.warm_us));
    // Left is the key looked up in the medians, right the label printed. A key must equal the
    // benchmark's name without its "_median" suffix; otherwise its row shows NaN.
    static const char *const rows[][2] = {
        {"redraw/warm", "warm full redraw (retained mode; into the frame, shown with one copy)"},
        {"expose/retained", "Expose from the frame, retained (whole window)"},
        {"expose/dirty_full", "Expose from the frame, dirty (whole window)"},
        {"expose/dirty_200x100", "Expose from the frame, dirty (200 x 100)"},
        {"expose/immediate", "Expose answered by a full redraw, immediate"},
        {"rasterize/button_160x34", "rasterize_shape, button 160 x 34 (sprite 208 x 82)"},
        {"rasterize/text_view_720x360", "rasterize_shape, text view 720 x 360 (sprite 768 x 408)"},
        {"blend/button_160x34", "one rounded panel on the frame, button (cached sprite)"},
        {"blend/text_view_720x360", "one rounded panel on the frame, text view (cached sprite)"},
    };
    for (const auto &r : rows)
        fprintf(md, "| %s | %.1f us |\n", r[1], us(m, r[0]));
}

// Divides each time by the sprite's area, padding included, so that panels of different size
// compare directly. The button's sprite has 208 x 82 = 17056 pixels, so 170.56 us would be 10 ns
// per pixel.
void window_growth(FILE *md, const Medians &m)
{
    fprintf(md, "\nGrowth: rasterising costs %.1f ns per sprite pixel for the button and %.1f "
                "for the text view (the interior shortcut pays off on the large panel); putting "
                "a panel on the frame costs %.1f and %.1f ns per sprite pixel.\n",
            us(m, "rasterize/button_160x34") * 1e3 / button_sprite,
            us(m, "rasterize/text_view_720x360") * 1e3 / text_view_sprite,
            us(m, "blend/button_160x34") * 1e3 / button_sprite,
            us(m, "blend/text_view_720x360") * 1e3 / text_view_sprite);
    fprintf(md, "A dirty Expose of 200 x 100 costs %.1f us against %.1f us for the whole "
                "760 x 560 window.\n\n",
            us(m, "expose/dirty_200x100"), us(m, "expose/dirty_full"));
}

void reply_table(FILE *md, const std::string &replies)
{
    // Without the marker, find returns npos and substr keeps the whole text. Only an empty result
    // is reported as a failed run.
    std::string shown = replies.substr(0, replies.find("VERDICT_REPLIES "));
    fprintf(md, "X requests with replies, counted by the relay (bench/x_reply_counter.h): "
                "a process of its own connects through it, and each phase ends with one "
                "XSync, whose GetInputFocus is left out of the count.\n\n%s\n",
            shown.empty() ? "(the counting run failed)\n" : shown.c_str());
}

void window_goals(FILE *md, const ChildFigures &c, const Medians &m)
{
    double cold = median(c.cold_us), warm = median(c.warm_us), redraw = us(m, "redraw/warm");
    double er = us(m, "expose/retained"), ed = us(m, "expose/dirty_full");
    double es = us(m, "expose/dirty_200x100"), ei = us(m, "expose/immediate");
    fprintf(md, "Goals:\n\n");
    // The verdict uses the cold and warm figures of the same child processes; the in-process
    // median is printed for comparison only. For example, 900 us against 12000 us is 0.075 and
    // meets the goal.
    fprintf(md, "- window: warm full redraw at most 1/10 of the cold first frame: %.0f us / "
                "%.0f us = %.3f (same processes), %s; against the in-process median %.0f us: "
                "%.3f\n",
            warm, cold, warm / cold, verdict(warm / cold <= 0.1), redraw, redraw / cold);
    // All three ratios are printed, but the verdict rests on the two whole-window ones.
    fprintf(md, "- window: Expose from the frame at most 1/10 of a full redraw: retained "
                "%.3f, dirty (whole window) %.3f, dirty (200 x 100) %.3f of the immediate-mode "
                "Expose (%.0f us), %s\n",
            er / ei, ed / ei, es / ei, ei, verdict(er / ei <= 0.1 && ed / ei <= 0.1));
    size_t v = c.replies.find("VERDICT_REPLIES ");
    // 16 is the length of the marker with its trailing space, so atol starts at the number. A
    // missing marker gives -1, which fails the test for 0 and counts as missed.
    long beyond = v == std::string::npos ? -1 : atol(c.replies.c_str() + v + 16);
    fprintf(md, "- window: a warm full redraw makes no X request with a reply beyond those "
                "required: %ld beyond, %s\n\n",
            beyond, verdict(beyond == 0));
}

void png_section(FILE *md, const Medians &m)
{
    double p1 = us(m, "png/760x560"), p2 = us(m, "png/1920x1080");
    // Each row is one filter byte plus 3 bytes per pixel, the layout png_raw_rows builds: 560 x
    // 2281 = 1277360 bytes for the smaller image. Computed in double, like the rates below.
    double raw1 = 560.0 * (1 + 3 * 760), raw2 = 1080.0 * (1 + 3 * 1920);
    double conv = us(m, "capture/convert_760x560");
    double shot = us(m, "capture/screenshot_step_760x560");
    fprintf(md, "### The PNG path\n\n| figure | median | rate |\n|---|---:|---:|\n");
    // Bytes per microsecond equal megabytes (10^6 bytes) per second, so the quotient needs no
    // factor: 1277360 bytes in 10000 us are 127.7 MB/s.
    fprintf(md, "| write_png 760 x 560 (%.0f raw bytes) | %.0f us | %.1f MB/s |\n", raw1, p1,
            raw1 / p1);
    fprintf(md, "| write_png 1920 x 1080 (%.0f raw bytes) | %.0f us | %.1f MB/s |\n", raw2, p2,
            raw2 / p2);
    fprintf(md, "| capture conversion of a 760 x 560 image | %.0f us | %.1f ns/pixel |\n", conv,
            conv * 1e3 / (760.0 * 560));
    fprintf(md, "| screenshot step after the waits, 760 x 560 | %.0f us | |\n\n", shot);
    fprintf(md, "Goals:\n\n- PNG: write_png at least 100 MB/s of raw image data: %.1f and "
                "%.1f MB/s, %s\n",
            raw1 / p1, raw2 / p2, verdict(raw1 / p1 >= 100 && raw2 / p2 >= 100));
    // `shot` is in microseconds, so the limit of 100 ms is written 100e3 and the printed figure is
    // divided by 1e3.
    fprintf(md, "- PNG: screenshot step after its waits under 100 ms for the default window: "
                "%.1f ms, %s\n\n",
            shot / 1e3, verdict(shot < 100e3));
}

} // namespace

// Takes the vector by value, because sorting would otherwise reorder the caller's samples. An even
// count averages the middle two: 1, 2, 3, 10 give 2.5. The empty case must return first, since `n
// / 2 - 1` would wrap.
double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Google Benchmark writes one key per line; an object's time_unit comes
// after its name, aggregate_name and real_time.
std::map<std::string, Median> read_medians(const std::string &json_path)
{
    // Scans line by line and keeps the latest name, aggregate and time until time_unit completes
    // the entry, so it depends on that key order. An unreadable file gives an empty map, and us()
    // then returns NaN for each name.
    std::map<std::string, Median> out;
    std::ifstream in(json_path);
    std::string line, name, aggregate;
    double real = 0;
    while (std::getline(in, line)) {
        if (has_key(line, "name"))
            name = json_value(line);
        else if (has_key(line, "aggregate_name"))
            aggregate = json_value(line);
        else if (has_key(line, "real_time"))
            real = atof(json_value(line).c_str());
        else if (has_key(line, "time_unit")) {
            // Other aggregates and single runs are passed over. The suffix is cut from the name,
            // so "redraw/warm_median" is stored as "redraw/warm", the form the tables look up.
            if (aggregate == "median")
                out[name.substr(0, name.rfind("_median"))] = Median{real, json_value(line)};
            // An entry without an aggregate_name would otherwise inherit "median" from the one
            // before and be stored as a median.
            aggregate.clear();
        }
    }
    return out;
}

// Writes the sections in reading order to a file the caller opened and still has to close. Missing
// figures print as NaN and do not stop the report.
void write_window_report(FILE *md, const ChildFigures &children, const Medians &medians)
{
    fprintf(md, "### The window\n\n");
    window_table(md, children, medians);
    window_growth(md, medians);
    reply_table(md, children.replies);
    window_goals(md, children, medians);
    png_section(md, medians);
}
