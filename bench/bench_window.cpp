// Window set-up for the benchmarks; see bench_window.h.
#include "bench/bench_window.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "app/apply_options.h"
#include "gui/layout.h"
#include "gui/main_window.h"
#include "runtime/options.h"

namespace {

const AppDeclaration bench_app{"killrank", "bench", "", {}, {}};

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
    const char *argv[] = {"killrank", "--theme", "github-dark"};
    parse_common_options(3, argv, bench_app, common_options());
    apply_common_options(common_options());
}

bool open_bench_window(BenchWindow &win)
{
    MainWindow main;
    if (!create_main_window(main, common_options(), bench_app))
        return false;
    show_example_quietly();
    XSync(main.display, False); // no window manager on the private server: mapped now
    drain_events(main.display);
    win = BenchWindow{main.display, main.screen, main.window, main.gc};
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
