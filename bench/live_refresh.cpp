// What the window's live refresh costs and how fast it answers while a scan
// runs: the real killrank binary on a private Xvfb with a crowd of idle
// children, once on the bare server and once framed by openbox (a real
// window manager: focus, reparenting and its own drawing in between). For
// each it measures (1) how long after Return (which starts a scan) a Tab is
// drawn: the time from the XTest Tab until the scan button's pixels change
// (its focus ring), and (2) the CPU time the window spends per minute at
// idle, refreshing every 2 s, from /proc/PID/stat, in slices of 10 s.
// Prints a Markdown section. Start reading at measure_setting.
//
//   killrank_live_refresh --killrank BIN [--procs 10000] [--seconds 60] [--rounds 10]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/idle_procs.h"
#include "tests/x11/xvfb.h"

namespace {

double now_seconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// utime + stime of `pid`, seconds.
double cpu_seconds(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::vector<std::string> fields;
    size_t i = close + 2;
    while (i < stat.size()) {
        size_t sp = stat.find(' ', i);
        if (sp == std::string::npos)
            sp = stat.size();
        fields.push_back(stat.substr(i, sp - i));
        i = sp + 1;
    }
    if (fields.size() < 13)
        return -1;
    // Fields 14 and 15 of stat; the list starts at field 3.
    return (atof(fields[11].c_str()) + atof(fields[12].c_str())) / sysconf(_SC_CLK_TCK);
}

pid_t spawn_window(const std::string &bin, const std::string &display)
{
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("PANELKIT_THEME");
        execl(bin.c_str(), bin.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

Window find_named(Display *d, Window w, const char *name)
{
    char *have = nullptr;
    if (XFetchName(d, w, &have) && have) {
        bool same = strcmp(have, name) == 0;
        XFree(have);
        if (same)
            return w;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; i++)
            found = find_named(d, children[i], name);
        if (children)
            XFree(children);
    }
    return found;
}

// The pixels of a rectangle of the window.
std::vector<unsigned long> region_pixels(Display *d, Window w, int x, int y, int width, int height)
{
    std::vector<unsigned long> out;
    XImage *image = XGetImage(d, w, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
        return out;
    for (int yy = 0; yy < height; yy++)
        for (int xx = 0; xx < width; xx++)
            out.push_back(XGetPixel(image, xx, yy));
    XDestroyImage(image);
    return out;
}

// The scan button's pixels, 20..180 x 82..116.
std::vector<unsigned long> button_pixels(Display *d, Window w)
{
    return region_pixels(d, w, 20, 82, 160, 34);
}

// The status line's pixels, 20..740 x 124..146: "; scanning..." while a
// scan runs, the scan's figures once its report is shown.
std::vector<unsigned long> status_pixels(Display *d, Window w)
{
    return region_pixels(d, w, 20, 124, 720, 22);
}

void key(Display *d, KeySym sym, KeySym modifier = NoSymbol)
{
    if (modifier != NoSymbol)
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, modifier), True, 0);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), True, 0);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), False, 0);
    if (modifier != NoSymbol)
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, modifier), False, 0);
    XSync(d, False);
}

// Seconds from `from` until `now()` differs from `before`; -1 after `limit` s.
template <typename Pixels>
double until_changed(const Pixels &now, const std::vector<unsigned long> &before, double from,
                     double limit = 5)
{
    while (now_seconds() - from < limit) {
        if (now() != before)
            return now_seconds() - from;
        usleep(500);
    }
    return -1;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double slowest(const std::vector<double> &v)
{
    return v.empty() ? -1 : *std::max_element(v.begin(), v.end());
}

double fastest(const std::vector<double> &v)
{
    return v.empty() ? -1 : *std::min_element(v.begin(), v.end());
}

// Whether `w` sits in a frame of the manager's (its parent is not the root).
bool reparented(Display *d, Window w)
{
    Window root, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n))
        return false;
    if (children)
        XFree(children);
    return parent != root;
}

// openbox on `display`, up once it frames a probe window; -1 when it is
// missing or does not come up within 10 s.
pid_t start_openbox(Display *d, const std::string &display)
{
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        setenv("DISPLAY", display.c_str(), 1);
        execlp("openbox", "openbox", "--sm-disable", static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return -1;
    Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    XMapWindow(d, probe);
    XSync(d, False);
    bool up = false;
    for (int i = 0; i < 500 && !up; i++) {
        up = reparented(d, probe);
        if (!up)
            usleep(20000);
    }
    XDestroyWindow(d, probe);
    XSync(d, False);
    if (!up) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// Windows come and go while the tree is walked; their errors are normal.
int ignore_x_error(Display *, XErrorEvent *) { return 0; }

// What one setting measured.
struct Figures {
    std::string setting;
    bool ran = false;
    std::vector<double> tab;          // seconds from the Tab to its drawing, one per round
    std::vector<double> report_shown; // seconds from Return (the Tab right after) to the report
    int drawn_during_scan = 0;        // rounds whose Tab showed before the scan's report
    std::vector<double> cpu_slices;   // CPU seconds per minute of each slice at idle
    double cpu_per_minute = -1;       // over the whole idle time
    long fewest_procs = -1, most_procs = -1; // processes in /proc at the slices' ends
    std::string error;
};

// Tab after Return, `rounds` times, with the focus back on the entry after
// each; the first round after the window's first scan is shown. The scan's
// report is waited for too: the status line changes when it is shown.
void measure_tab(Display *d, Window w, int rounds, Figures &f)
{
    auto button = [&] { return button_pixels(d, w); };
    auto status = [&] { return status_pixels(d, w); };
    sleep(3); // the first scan shown
    for (int r = 0; r < rounds; r++) {
        std::vector<unsigned long> before = button();
        key(d, XK_Return); // the entry's activation: a scan starts
        double sent = now_seconds();
        key(d, XK_Tab);
        double t = until_changed(button, before, sent);
        if (t >= 0)
            f.tab.push_back(t);
        // Still scanning when the Tab showed: the report changes the status later.
        double shown = until_changed(status, status(), sent + t, 3);
        if (t >= 0 && shown >= 0) {
            f.drawn_during_scan++;
            f.report_shown.push_back(t + shown);
        }
        std::vector<unsigned long> focused = button();
        key(d, XK_Tab, XK_Shift_L); // back to the entry
        until_changed(button, focused, now_seconds());
        sleep(1);
    }
}

// CPU per minute over `seconds`, in slices of up to 10 s.
void measure_idle_cpu(pid_t app, int seconds, Figures &f)
{
    const int slice = std::min(seconds, 10);
    double cpu_start = cpu_seconds(app), t_start = now_seconds();
    for (int done = 0; slice > 0 && done + slice <= seconds; done += slice) {
        double cpu0 = cpu_seconds(app), t0 = now_seconds();
        sleep(static_cast<unsigned>(slice));
        double cpu1 = cpu_seconds(app), t1 = now_seconds();
        if (cpu0 >= 0 && cpu1 >= 0)
            f.cpu_slices.push_back((cpu1 - cpu0) * 60 / (t1 - t0));
        // Others' processes come and go on a shared machine: the scan's size with them.
        long procs = count_proc_processes();
        f.fewest_procs = f.fewest_procs < 0 ? procs : std::min(f.fewest_procs, procs);
        f.most_procs = std::max(f.most_procs, procs);
    }
    double cpu_end = cpu_seconds(app), t_end = now_seconds();
    if (cpu_start >= 0 && cpu_end >= 0 && t_end > t_start)
        f.cpu_per_minute = (cpu_end - cpu_start) * 60 / (t_end - t_start);
}

// One setting: a fresh Xvfb, openbox on it when `with_wm`, the window, the
// two measurements, and everything ended again.
Figures measure_setting(const std::string &bin, bool with_wm, int rounds, int seconds)
{
    Figures f;
    f.setting = with_wm ? "under openbox" : "bare Xvfb";
    XvfbServer server;
    if (!start_xvfb(server, f.error))
        return f;
    Display *d = XOpenDisplay(server.display.c_str());
    if (!d) {
        f.error = "cannot open " + server.display;
        stop_xvfb(server);
        return f;
    }
    XSetErrorHandler(ignore_x_error);
    pid_t wm = with_wm ? start_openbox(d, server.display) : 0;
    if (wm < 0) {
        f.error = "openbox did not start (scripts/deps.sh bench installs it)";
    } else {
        pid_t app = spawn_window(bin, server.display);
        Window w = 0;
        for (int i = 0; i < 500 && !w; i++) {
            w = find_named(d, DefaultRootWindow(d), "killrank - util_quadra");
            if (!w)
                usleep(10000);
        }
        // Framed and given the keyboard, as the manager does for a new window.
        for (int i = 0; w && with_wm && i < 500; i++) {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(d, &focus, &revert);
            if (reparented(d, w) && focus == w)
                break;
            usleep(10000);
        }
        if (w) {
            f.ran = true;
            measure_tab(d, w, rounds, f);
            measure_idle_cpu(app, seconds, f);
        } else {
            f.error = "the window did not appear";
        }
        kill(app, SIGTERM);
        waitpid(app, nullptr, 0);
    }
    if (wm > 0) {
        kill(wm, SIGTERM);
        waitpid(wm, nullptr, 0);
    }
    XCloseDisplay(d);
    stop_xvfb(server);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    std::string bin;
    long procs = 10000;
    int seconds = 60, rounds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--killrank")
            bin = argv[i + 1];
        else if (a == "--procs")
            procs = atol(argv[i + 1]);
        else if (a == "--seconds")
            seconds = atoi(argv[i + 1]);
        else if (a == "--rounds")
            rounds = atoi(argv[i + 1]);
    }
    if (bin.empty()) {
        fprintf(stderr, "usage: killrank_live_refresh --killrank BIN [--procs N] [--seconds S] "
                        "[--rounds R]\n");
        return 2;
    }
    std::string error, limits;
    procs = std::min(procs, idle_process_room(limits));
    IdleProcesses crowd;
    crowd.scores = IdleScores::distinct;
    if (!grow_idle_processes(crowd, static_cast<size_t>(procs), error))
        fprintf(stderr, "live_refresh: %s\n", error.c_str());
    const size_t children = crowd.pids.size();
    const long in_proc = count_proc_processes();
    std::vector<Figures> settings;
    for (bool with_wm : {false, true}) {
        settings.push_back(measure_setting(bin, with_wm, rounds, seconds));
        if (!settings.back().error.empty())
            fprintf(stderr, "live_refresh: %s: %s\n", settings.back().setting.c_str(),
                    settings.back().error.c_str());
    }
    end_idle_processes(crowd);

    printf("### The live window\n\n");
    printf("The window (`killrank`, no theme) on a private Xvfb, bare and framed by openbox, "
           "with %zu idle children (%ld processes in /proc), refreshing every 2 s. A Tab is "
           "pressed (XTest) right after the Return that starts a scan; it counts as drawn when "
           "the scan button's focus ring shows. The idle CPU is read from /proc/PID/stat over "
           "%d s, in slices of up to 10 s.\n\n",
           children, in_proc, seconds);
    printf("| setting | Tab drawn after Return: median; fastest; slowest (rounds) | "
           "the scan's report shown: median (rounds whose Tab came first) | "
           "CPU of the window per minute at idle: whole time; least and most slice | "
           "processes in /proc meanwhile |\n");
    printf("|---|---|---|---|---|\n");
    bool all_met = true;
    int status = 0;
    for (const Figures &f : settings) {
        if (!f.ran) {
            printf("| %s | not measured: %s | | | |\n", f.setting.c_str(), f.error.c_str());
            all_met = false;
            status = 1;
            continue;
        }
        printf("| %s | %.1f ms; %.1f ms; %.1f ms (%zu of %d) | %.0f ms (%d of %d) | "
               "%.2f s (%.1f%% of one core); %.2f s; %.2f s | %ld to %ld |\n",
               f.setting.c_str(), median(f.tab) * 1000, fastest(f.tab) * 1000,
               slowest(f.tab) * 1000, f.tab.size(), rounds, median(f.report_shown) * 1000,
               f.drawn_during_scan, rounds, f.cpu_per_minute,
               f.cpu_per_minute / 60 * 100, fastest(f.cpu_slices), slowest(f.cpu_slices),
               f.fewest_procs, f.most_procs);
        all_met = all_met && f.tab.size() == static_cast<size_t>(rounds) && slowest(f.tab) < 0.050;
        if (f.tab.size() != static_cast<size_t>(rounds))
            status = 1;
    }
    printf("\n- live window: Tab drawn within 50 ms after Return at %ld processes, bare and under "
           "openbox (slowest of %d each): **%s**\n\n",
           in_proc, rounds, all_met ? "met" : "missed");
    return status;
}
