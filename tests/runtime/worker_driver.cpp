// A minimal window-mode program for the worker tests: one window of a
// single colour and its frame, the background services started the way the
// window set-up starts them, and an event loop that only waits. Options:
//   --screenshot P  --logging P  --interval S  --quiet
//   --pixel RRGGBB       window and frame colour
//   --unmapped           never map the window
//   --no-frame           never draw a frame
//   --frame-after-ms N   draw the frame N ms after start instead of at once
//   --exit-after-ms N    return from main after N ms, as a closed window does
//   --starve-thread      limit the address space so that the worker thread
//                        cannot get its stack (thread creation fails)
#include <X11/Xlib.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "render/frame.h"
#include "runtime/options.h"
#include "runtime/worker.h"

namespace {

struct DriverArgs {
    unsigned long pixel = 0x3366CC;
    bool unmapped = false;
    bool no_frame = false;
    long frame_after_ms = 0;
    bool starve_thread = false;
    long exit_after_ms = 0;
};

bool parse(int argc, char **argv, CommonOptions &options, DriverArgs &args)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--quiet")
            options.verbosity = -1;
        else if (a == "--unmapped")
            args.unmapped = true;
        else if (a == "--no-frame")
            args.no_frame = true;
        else if (a == "--starve-thread")
            args.starve_thread = true;
        else if (!has_value)
            return false;
        else if (a == "--screenshot")
            options.screenshot = argv[++i];
        else if (a == "--logging")
            options.logging = argv[++i];
        else if (a == "--interval")
            options.interval = strtod(argv[++i], nullptr);
        else if (a == "--pixel")
            args.pixel = strtoul(argv[++i], nullptr, 16);
        else if (a == "--frame-after-ms")
            args.frame_after_ms = atol(argv[++i]);
        else if (a == "--exit-after-ms")
            args.exit_after_ms = atol(argv[++i]);
        else
            return false;
    }
    return true;
}

// Lowers the soft address-space limit to what is mapped now plus a little:
// enough for the log file, not for a new thread's stack. Returns the old limit.
rlimit starve_address_space()
{
    rlimit old;
    getrlimit(RLIMIT_AS, &old);
    unsigned long pages = 0;
    if (FILE *f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%lu", &pages) != 1)
            pages = 0;
        fclose(f);
    }
    rlimit low = old;
    low.rlim_cur = pages * sysconf(_SC_PAGESIZE) + (2 << 20);
    setrlimit(RLIMIT_AS, &low);
    return old;
}

} // namespace

int main(int argc, char **argv)
{
    alarm(30); // a worker that never ends the process fails the test instead of hanging it
    XInitThreads();
    DriverArgs args;
    CommonOptions options;
    if (!parse(argc, argv, options, args)) {
        fprintf(stderr, "worker_driver: bad arguments\n");
        return 64;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "worker_driver: no display\n");
        return 65;
    }
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 240, 180, 0,
                                        0, args.pixel);
    // Lives to the end of the process, as the worker reads it.
    static Frame frame;
    init_frame(frame, display, window, 240, 180, DefaultDepth(display, DefaultScreen(display)),
               args.pixel);
    // The log's app name and columns as the window set-up passes killrank's.
    const AppDeclaration app{"killrank", "", "", {}, {"mem_available_kb", "mem_free_kb", "swap_free_kb"}};
    const WorkerSettings settings = worker_settings(options, app);
    if (args.starve_thread) {
        rlimit old = starve_address_space();
        start_background_services(display, &frame.shared, settings);
        setrlimit(RLIMIT_AS, &old);
    } else {
        start_background_services(display, &frame.shared, settings);
    }
    if (!args.unmapped)
        XMapWindow(display, window);
    XFlush(display);
    if (!args.no_frame) {
        usleep(useconds_t(args.frame_after_ms) * 1000);
        begin_frame(frame); // the clear is the whole picture
        end_frame(frame);
    }
    if (args.exit_after_ms > 0) {
        usleep(useconds_t(args.exit_after_ms) * 1000);
        if (!background_services_running())
            XCloseDisplay(display);
        return 0;
    }
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
    }
}
