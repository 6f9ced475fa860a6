// The window benchmark program: the window's redraws and Exposes, the shape
// rasteriser, the capture and the PNG writer, against a private Xvfb that it
// starts and stops itself; the window uses the dark theme github-dark.
// In-process figures come from Google Benchmark (window_benchmarks.cpp); the
// first frame with cold caches and the count of X requests with replies need
// fresh processes, which are this program again in a child mode
// (window_probes.cpp). The Markdown section is written by window_report.cpp.
//
//   killrank_window_bench [--markdown FILE] [--cold-runs N] [benchmark flags]
//   killrank_window_bench --first-frame | --count-replies   (DISPLAY set)
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/window_bench.h"
#include "tests/x11/xvfb.h"

namespace {

// This program again in `mode`, with its standard output captured; empty
// when the child failed.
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

ChildFigures run_children(const char *self, int cold_runs)
{
    ChildFigures c;
    for (int i = 0; i < cold_runs; i++) {
        double cold = 0, warm = 0;
        if (sscanf(run_child(self, "--first-frame").c_str(), "%lf %lf", &cold, &warm) == 2) {
            c.cold_us.push_back(cold);
            c.warm_us.push_back(warm);
        }
    }
    c.replies = run_child(self, "--count-replies");
    return c;
}

// Medians of five repetitions, 0.2 s each at least, in a JSON file; flags
// given on the command line come later and win.
void run_benchmarks(char *program, const std::vector<char *> &extra, const std::string &json)
{
    std::string out_flag = "--benchmark_out=" + json;
    static char out_format[] = "--benchmark_out_format=json";
    static char reps[] = "--benchmark_repetitions=5";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    static char min_time[] = "--benchmark_min_time=0.2";
    std::vector<char *> args{program, &out_flag[0], out_format, reps, aggregates, min_time};
    args.insert(args.end(), extra.begin(), extra.end());
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    register_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

// The private server must not outlive an interrupted run.
pid_t xvfb_pid = -1;

void stop_server_and_exit(int sig)
{
    if (xvfb_pid > 0)
        kill(xvfb_pid, SIGTERM);
    _exit(128 + sig);
}

bool start_private_server(XvfbServer &server)
{
    std::string error;
    if (!start_xvfb(server, error)) {
        fprintf(stderr, "window bench: %s\n", error.c_str());
        return false;
    }
    xvfb_pid = server.pid;
    signal(SIGINT, stop_server_and_exit);
    signal(SIGTERM, stop_server_and_exit);
    setenv("DISPLAY", server.display.c_str(), 1);
    return true;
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
    std::vector<char *> extra;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--markdown") == 0 && i + 1 < argc)
            markdown = argv[++i];
        else if (strcmp(argv[i], "--cold-runs") == 0 && i + 1 < argc)
            cold_runs = std::max(1, atoi(argv[++i]));
        else
            extra.push_back(argv[i]);
    }
    XvfbServer server;
    if (!start_private_server(server))
        return 1;
    bench_temp_dir = make_temp_dir();
    ChildFigures children = run_children(argv[0], cold_runs);

    init_bench_process();
    bool ok = open_bench_window(bench_win);
    if (ok) {
        std::string json = bench_temp_dir + "/results.json";
        run_benchmarks(argv[0], extra, json);
        FILE *md = fopen(markdown.c_str(), "w");
        ok = md != nullptr;
        if (md) {
            write_window_report(md, children, read_medians(json));
            fclose(md);
        }
        XCloseDisplay(bench_win.display);
    } else {
        fprintf(stderr, "window bench: cannot open %s\n", server.display.c_str());
    }
    stop_xvfb(server);
    remove_tree(bench_temp_dir);
    return ok ? 0 : 1;
}
