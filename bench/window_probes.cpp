// The two measurements that need a process of their own (see
// window_bench.h): the first frame with cold caches, and the X requests with
// replies of each phase, counted by the relay of x_reply_counter.h.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench/window_bench.h"
#include "bench/x_reply_counter.h"
#include "gui/layout.h"
#include "render/frame.h"
#include "render/render_mode.h"

namespace {

// Readings come from the monotonic clock, so only the difference of two means anything. 2 s and
// 500000 ns give 2000500.
double now_us()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

} // namespace

// Needs a process that has not drawn yet: the first redraw fills the caches, and a second call
// would time a warm frame as the cold one.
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
    full_redraw_synced(win.display);
    std::vector<double> warm;
    for (int i = 0; i < 15; i++) {
        // Drained before the clock is read, so that leftover events are not charged to the sample.
        drain_events(win.display);
        double t = now_us();
        full_redraw_synced(win.display);
        warm.push_back(now_us() - t);
    }
    printf("%.1f %.1f\n", cold, median(warm));
    return 0;
}

namespace {

struct Phase {
    std::string name;
    ReplyCounts delta;
};

// Needs `a` taken later than `b`: the relay only adds to its counters, so no difference falls
// below 0, where unsigned subtraction would wrap.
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
    // Pushes out requests still waiting in Xlib's buffer and waits for the server, so that earlier
    // work lands in `before` and not in this phase.
    XSync(d, False);
    ReplyCounts before = snapshot_counts(c);
    f();
    // Flushes what `f` left buffered. Its reply follows those to all earlier requests, and the
    // relay counts a message before passing it on, so the snapshot below holds the whole phase.
    XSync(d, False);
    Phase p{name, minus(snapshot_counts(c), before)};
    // Cannot wrap, since the closing XSync alone adds one. An `f` with one XSync of its own gives
    // 2 here and keeps 1.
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

} // namespace

int count_replies_child()
{
    // Read before DISPLAY is overwritten below: the relay must connect to the real server, not to
    // itself.
    const char *server = getenv("DISPLAY");
    ReplyCounter counter;
    std::string error;
    if (!server || !start_reply_counter(counter, server, error)) {
        fprintf(stderr, "count: %s\n", error.c_str());
        return 1;
    }
    // Has to precede opening the window, because a connection made under the old name would bypass
    // the relay.
    setenv("DISPLAY", counter.display.c_str(), 1);
    init_bench_process();
    BenchWindow win;
    if (!open_bench_window(win))
        return 1;
    Display *d = win.display;
    Frame &f = main_frame();
    std::vector<Phase> phases;
    phases.push_back(measure_phase(counter, d, "first frame (cold caches)", [&] { redraw_all(); }));
    phases.push_back(measure_phase(counter, d, "first Expose (from the first frame)", [&] {
        if (!present_expose(f, 0, 0, 760, 560))
            redraw_all();
    }));
    phases.push_back(measure_phase(counter, d, "warm full redraw", [&] { redraw_all(); }));
    // A copy, since the later push_back calls may move the vector's elements.
    Phase warm = phases.back();
    phases.push_back(measure_phase(counter, d, "Expose, retained", [&] {
        render_mode() = RenderMode::retained;
        present_expose(f, 0, 0, 760, 560);
    }));
    phases.push_back(measure_phase(counter, d, "Expose, dirty (200 x 100)", [&] {
        render_mode() = RenderMode::dirty;
        present_expose(f, 40, 200, 200, 100);
    }));
    phases.push_back(measure_phase(counter, d, "Expose, immediate (full redraw)", [&] {
        render_mode() = RenderMode::immediate;
        if (!present_expose(f, 0, 0, 760, 560))
            redraw_all();
    }));
    // Must come before stop_reply_counter, which joins the relay thread: that thread runs until
    // the connection closes, so the other order would hang.
    XCloseDisplay(d);
    stop_reply_counter(counter);

    printf("| phase | requests | requests with replies | replies by request |\n"
           "|---|---:|---:|---|\n");
    for (const Phase &p : phases)
        printf("| %s | %lu | %lu | %s |\n", p.name.c_str(), total(p.delta.requests),
               total(p.delta.replies), replies_text(p.delta).c_str());
    // Required in a warm redraw: one image read of the frame per rounded
    // panel, to blend over.
    unsigned long panels = warm.delta.replies[op_get_image];
    unsigned long required = panels;
    // Includes the image reads, so `all - required` cannot wrap. With 7 replies, 5 of them
    // GetImage, 2 are beyond the required ones.
    unsigned long all = total(warm.delta.replies);
    printf("\nA warm full redraw: %lu requests with replies; required %lu (%lu rounded-panel "
           "image reads of the frame); beyond those: %lu",
           all, required, panels, all - required);
    unsigned long geo = warm.delta.replies[op_get_geometry];
    printf(" (GetGeometry %lu, GetWindowAttributes %lu, GetInputFocus %lu, other %lu).\n", geo,
           warm.delta.replies[op_get_window_attributes], warm.delta.replies[op_get_input_focus],
           all - required - geo - warm.delta.replies[op_get_window_attributes] -
               warm.delta.replies[op_get_input_focus]);
    // window_goals finds this line by its exact spelling, and reply_table drops the text from here
    // on, so it has to stay last.
    printf("VERDICT_REPLIES %lu\n", all - required);
    return 0;
}

