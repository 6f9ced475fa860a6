// What the window's live refresh costs and how fast it answers while a scan
// runs: the real killrank binary on a private Xvfb with a crowd of idle
// children. It measures (1) the CPU time the window spends per minute at
// idle, refreshing every 2 s, from /proc/PID/stat, and (2) how long after
// Return (which starts a scan) a Tab is drawn: the time from the XTest Tab
// until the scan button's pixels change (its focus ring). Prints a Markdown
// section.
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

// The scan button's pixels, 20..180 x 82..116.
std::vector<unsigned long> button_pixels(Display *d, Window w)
{
    std::vector<unsigned long> out;
    XImage *image = XGetImage(d, w, 20, 82, 160, 34, AllPlanes, ZPixmap);
    if (!image)
        return out;
    for (int y = 0; y < 34; y++)
        for (int x = 0; x < 160; x++)
            out.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return out;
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

// Seconds until the button's pixels differ from `before`; -1 after 5 s.
double until_changed(Display *d, Window w, const std::vector<unsigned long> &before, double from)
{
    while (now_seconds() - from < 5) {
        if (button_pixels(d, w) != before)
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
    XvfbServer server;
    if (!start_xvfb(server, error)) {
        fprintf(stderr, "live_refresh: %s\n", error.c_str());
        end_idle_processes(crowd);
        return 1;
    }
    Display *d = XOpenDisplay(server.display.c_str());
    pid_t app = spawn_window(bin, server.display);
    Window w = 0;
    for (int i = 0; i < 500 && !w; i++) {
        w = find_named(d, DefaultRootWindow(d), "killrank - util_quadra");
        if (!w)
            usleep(10000);
    }
    int status = 1;
    if (d && w) {
        sleep(3); // the first scan shown
        // (2) Tab right after Return, with the focus back on the entry each round.
        std::vector<double> tab;
        for (int r = 0; r < rounds; r++) {
            std::vector<unsigned long> before = button_pixels(d, w);
            key(d, XK_Return); // the entry's activation: a scan starts
            double sent = now_seconds();
            key(d, XK_Tab);
            double t = until_changed(d, w, before, sent);
            if (t >= 0)
                tab.push_back(t);
            std::vector<unsigned long> focused = button_pixels(d, w);
            key(d, XK_Tab, XK_Shift_L); // back to the entry
            until_changed(d, w, focused, now_seconds());
            sleep(1);
        }
        // (1) CPU per minute at idle.
        double cpu0 = cpu_seconds(app), t0 = now_seconds();
        sleep(static_cast<unsigned>(seconds));
        double cpu1 = cpu_seconds(app), t1 = now_seconds();
        double per_minute = (cpu1 - cpu0) * 60 / (t1 - t0);
        printf("### The live window\n\n");
        printf("The window (`killrank` on a private Xvfb, no theme) with %ld idle children "
               "(%ld processes in /proc), refreshing every 2 s.\n\n",
               static_cast<long>(crowd.pids.size()), count_proc_processes());
        printf("| figure | value |\n|---|---|\n");
        printf("| CPU time of the window per minute at idle | %.2f s (%.1f%% of one core) |\n",
               per_minute, per_minute / 60 * 100);
        printf("| Tab drawn after Return (median of %zu; slowest) | %.1f ms; %.1f ms |\n",
               tab.size(), median(tab) * 1000,
               tab.empty() ? -1.0 : *std::max_element(tab.begin(), tab.end()) * 1000);
        printf("\n- Tab drawn within 50 ms after Return at %ld processes (slowest of %zu): **%s**\n\n",
               count_proc_processes(), tab.size(),
               !tab.empty() && *std::max_element(tab.begin(), tab.end()) < 0.050 ? "met"
                                                                                  : "missed");
        status = tab.size() == static_cast<size_t>(rounds) ? 0 : 1;
    } else {
        fprintf(stderr, "live_refresh: the window did not appear\n");
    }
    kill(app, SIGTERM);
    waitpid(app, nullptr, 0);
    if (d)
        XCloseDisplay(d);
    stop_xvfb(server);
    end_idle_processes(crowd);
    return status;
}
