// The memory gauge right of the button row: MemAvailable, free swap and
// memory pressure as three small bars with their figures, from the samples
// the background worker takes for the metrics log (runtime/metrics_log.h's
// SampleShare; the window reads no meminfo of its own). Start with
// gauge_readings (what each bar says), then draw_memory_gauge.
#pragma once

#include <X11/Xlib.h>
#include <string>

#include "runtime/metrics_log.h"
#include "widgets/widget.h"

// One bar: its caption, its figure and how full it is (0..1).
struct GaugeReading {
    const char *caption;
    std::string figure; // "12.3 GiB", "512 MiB", "0.12%"; "-" unknown, "no swap"
    double fraction = 0;
};

constexpr int gauge_bars = 3; // available memory, free swap, pressure

struct MemoryGauge {
    Widget w; // the gauge's box and the window's display, gc and styles
    bool has_sample = false; // no sample yet (or the example shown): the figures read "..."
    MemorySample sample;
};

// The window's gauge, process-wide like the widgets; build_widgets makes it.
MemoryGauge &memory_gauge();
// The share the worker publishes into; made once, never destroyed.
SampleShare &window_samples();

// "avail" MemAvailable of MemTotal, "swap" SwapFree of SwapTotal, "psi" the
// share of the last 10 s in which some task waited for memory.
void gauge_readings(const MemorySample &sample, GaugeReading (&out)[gauge_bars]);

// kB as the gauge shows it: "1023 MiB", "12.3 GiB", "512 GiB" (at most 8
// characters up to 9999 GiB).
std::string gauge_size(long long kb);

// The narrowest gauge whose bars keep every figure whole.
int gauge_min_width();

// The three bars in the gauge's box, side by side.
void draw_memory_gauge(MemoryGauge &gauge);
