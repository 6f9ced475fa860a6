// Window set-up for the benchmarks; see bench_window.h.
#include "bench/bench_window.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "base/x_errors.h"
#include "gui/layout.h"
#include "gui/main_window.h"
#include "render/text_style.h"
#include "runtime/options.h"
#include "widgets/widget.h"

namespace {

StyleTable bench_styles; // the widgets keep a pointer to it

// The window's two styles, as gui/main_window.cpp adds them.
void add_window_styles(StyleTable &table)
{
    const char font[] = "-misc-fixed-medium-r-normal--13-*";
    add_style(table, "default", theme_color_or(PaletteSlot::surface, Rgb{225, 225, 225}),
              theme_color_or(PaletteSlot::pressed_fill, Rgb{120, 120, 120}),
              theme_color_or(PaletteSlot::foreground, Rgb{60, 60, 60}),
              theme_color_or(PaletteSlot::foreground, Rgb{20, 20, 20}), 6, 1, font);
    add_style(table, "dark", Rgb{45, 45, 48}, Rgb{20, 20, 22}, Rgb{200, 200, 200},
              Rgb{240, 240, 240}, 6, 1, font);
    for (size_t i = 0; i < table.styles.size(); i++)
        if (table.styles[i].name == "default")
            table.current = static_cast<int>(i);
}

// show_example echoes the report on standard output, as the window does.
void show_example_quietly()
{
    fflush(stdout);
    int saved = dup(1);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    show_example("mock data (launch)");
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null_fd);
}

} // namespace

void init_bench_process()
{
    XInitThreads();
    static const AppDeclaration app{"killrank", "bench", "", {}, {}};
    const char *argv[] = {"killrank", "--theme", "github-dark"};
    parse_common_options(3, argv, app, common_options());
}

bool open_bench_window(BenchWindow &win)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    install_x_error_trap();
    int screen = DefaultScreen(d);
    const CommonOptions &opts = common_options();
    WindowGeometry g = window_geometry(opts, DisplayWidth(d, screen), DisplayHeight(d, screen));
    Window w = XCreateSimpleWindow(d, RootWindow(d, screen), g.x, g.y, g.width, g.height, 1,
                                   BlackPixel(d, screen), window_background(d, screen, opts.theme));
    XStoreName(d, w, window_title);
    XSelectInput(d, w, window_event_mask);
    Atom wm_delete = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, w, &wm_delete, 1);
    XMapWindow(d, w);
    GC gc = DefaultGC(d, screen);
    bench_styles = StyleTable();
    bench_styles.display = d;
    bench_styles.window = w;
    bench_styles.screen = screen;
    bench_styles.gc = gc;
    add_window_styles(bench_styles);
    widget_context() = WidgetContext{d, screen, w, gc, &bench_styles};
    build_widgets();
    show_example_quietly();
    XSync(d, False); // no window manager on the private server: mapped now
    drain_events(d);
    win = BenchWindow{d, screen, w, gc};
    return true;
}

void drain_events(Display *display)
{
    XEvent event;
    while (XPending(display))
        XNextEvent(display, &event);
}

void full_redraw_synced(Display *display)
{
    redraw_all();
    XSync(display, False);
}
