// Whole-process comparison of one ranking of /proc at several process
// counts: `killrank -n 10`, the procps pipeline
// `ps -eo pid,comm,oom,oomadj,rss --sort=-oom | head -11`, and the floor
// program (killrank_scan_floor). At each count a crowd of idle children is
// grown first; the three commands then run in rotating order, round after
// round, so that drift on a shared machine hits all three alike. Each run is
// timed from fork to reaping; user and system time and peak resident memory
// come from wait4. Prints a Markdown section with medians, ratios and the
// verdicts; exit status 0 even when a goal is missed (the text says so).
//
// The crowd's scores are distinct (the top ones differ, so no tie decides
// what is shown) or tied (every child at one adjustment: the whole crowd
// ties at the top and the kernel's order among them is by age). Commands
// can be pinned to one processor (--cpu N) so that they do not wander.
//
//   killrank_scan_compare --killrank BIN --floor BIN [--counts 0,2000,10000]
//                         [--runs 11] [--warmup 2] [--crowd distinct|tied] [--cpu N]
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/idle_procs.h"

namespace {

struct Sample {
    double wall_ms = 0, user_ms = 0, sys_ms = 0;
    long maxrss_kb = 0;
};

struct Options {
    std::string killrank, floor;
    std::vector<long> counts{0, 2000, 10000};
    int runs = 11, warmup = 2;
    IdleScores crowd = IdleScores::tied;
    int cpu = -1; // pin every command to this processor; -1 no pinning
};

enum Tool { tool_killrank, tool_ps, tool_floor, tool_count };
const char *const tool_names[tool_count] = {"`killrank -n 10`", "ps pipeline", "floor"};

double now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double tv_ms(const timeval &tv) { return tv.tv_sec * 1e3 + tv.tv_usec / 1e3; }

// Child side: stdin from /dev/null, stdout to `out_fd`, stderr to /dev/null,
// no DISPLAY (killrank with arguments is the console tool anyway).
int pinned_cpu = -1;

[[noreturn]] void exec_with(int in_fd, int out_fd, const std::vector<const char *> &argv)
{
    if (pinned_cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(pinned_cpu, &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    int null_fd = open("/dev/null", O_RDWR);
    dup2(in_fd >= 0 ? in_fd : null_fd, 0);
    dup2(out_fd, 1);
    dup2(null_fd, 2);
    for (int fd = 3; fd < 64; fd++)
        close(fd);
    unsetenv("DISPLAY");
    execvp(argv[0], const_cast<char *const *>(argv.data()));
    _exit(127);
}

pid_t spawn(int in_fd, int out_fd, std::vector<const char *> argv)
{
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        exec_with(in_fd, out_fd, argv);
    return pid;
}

bool reap(pid_t pid, int &status, rusage &ru)
{
    while (wait4(pid, &status, 0, &ru) < 0)
        if (errno != EINTR)
            return false;
    return true;
}

std::string drain(int fd)
{
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, n);
    return text;
}

long count_lines(const std::string &text) { return std::count(text.begin(), text.end(), '\n'); }

// One timed run. The output goes through a pipe that is read afterwards (it
// is small: eleven lines) and checked for eleven lines, so that a tool that
// failed is never timed as fast.
bool run_tool(Tool tool, const Options &opt, Sample &s, std::string &error)
{
    int out[2], mid[2] = {-1, -1};
    if (pipe(out) != 0 || (tool == tool_ps && pipe(mid) != 0)) {
        error = std::string("pipe: ") + strerror(errno);
        return false;
    }
    double start = now_ms();
    pid_t a = -1, b = -1;
    if (tool == tool_killrank)
        a = spawn(-1, out[1], {opt.killrank.c_str(), "-n", "10"});
    else if (tool == tool_floor)
        a = spawn(-1, out[1], {opt.floor.c_str(), "-n", "10"});
    else {
        a = spawn(-1, mid[1], {"ps", "-eo", "pid,oom,oomadj,rss,comm", "--sort=-oom"});
        b = spawn(mid[0], out[1], {"head", "-11"});
        close(mid[0]);
        close(mid[1]);
    }
    close(out[1]);
    int status_a = 0, status_b = 0;
    rusage ru_a{}, ru_b{};
    bool ok = a > 0 && reap(a, status_a, ru_a);
    ok = ok && (b < 0 || reap(b, status_b, ru_b));
    s.wall_ms = now_ms() - start;
    std::string text = drain(out[0]);
    close(out[0]);
    s.user_ms = tv_ms(ru_a.ru_utime) + tv_ms(ru_b.ru_utime);
    s.sys_ms = tv_ms(ru_a.ru_stime) + tv_ms(ru_b.ru_stime);
    s.maxrss_kb = std::max(ru_a.ru_maxrss, ru_b.ru_maxrss);
    // ps may die of SIGPIPE once head has its eleven lines; that is normal.
    bool a_ok = WIFEXITED(status_a) && WEXITSTATUS(status_a) == 0;
    if (tool == tool_ps)
        a_ok = a_ok || (WIFSIGNALED(status_a) && WTERMSIG(status_a) == SIGPIPE);
    if (!ok || !a_ok || count_lines(text) != 11) {
        error = std::string(tool_names[tool]) + " failed (status " + std::to_string(status_a) +
                ", " + std::to_string(count_lines(text)) + " lines)";
        return false;
    }
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct ToolStats {
    double wall = 0, user = 0, sys = 0, rss_kb = 0, wall_min = 0, wall_max = 0;
    // The kernel charges user and system time by the tick that finds the
    // process in either mode (4 ms here), so one run's user time is 0, 4 or
    // 8 ms and the median of a few runs sits on a tick; the mean of the runs
    // is the fair estimate of a user time of a few milliseconds.
    double user_mean = 0;
};

ToolStats summarize(const std::vector<Sample> &samples)
{
    std::vector<double> wall, user, sys, rss;
    for (const Sample &s : samples) {
        wall.push_back(s.wall_ms);
        user.push_back(s.user_ms);
        sys.push_back(s.sys_ms);
        rss.push_back(static_cast<double>(s.maxrss_kb));
    }
    ToolStats t;
    t.wall = median(wall);
    t.user = median(user);
    t.sys = median(sys);
    t.rss_kb = median(rss);
    t.wall_min = *std::min_element(wall.begin(), wall.end());
    t.wall_max = *std::max_element(wall.begin(), wall.end());
    for (double u : user)
        t.user_mean += u / static_cast<double>(user.size());
    return t;
}

struct Level {
    long extra = 0, processes = 0; // idle children added, /proc entries seen
    ToolStats tools[tool_count];
    double calls_per_process[tool_count] = {0, 0, 0}; // strace -c -f; 0 not counted
};

// System calls of one run under `strace -f -c`, or 0 when strace is missing.
long count_system_calls(const std::vector<const char *> &command)
{
    char out[] = "/tmp/killrank-bench-strace-XXXXXX";
    int fd = mkstemp(out);
    if (fd < 0)
        return 0;
    close(fd);
    std::vector<const char *> argv{"strace", "-f", "-c", "-o", out};
    argv.insert(argv.end(), command.begin(), command.end());
    int null_fd = open("/dev/null", O_WRONLY);
    pid_t pid = spawn(-1, null_fd, argv);
    close(null_fd);
    int status = 0;
    rusage ru{};
    long calls = 0;
    if (pid > 0 && reap(pid, status, ru) && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        FILE *f = fopen(out, "r");
        char line[512];
        while (f && fgets(line, sizeof line, f)) {
            double pct = 0, seconds = 0;
            long usecs = 0, n = 0;
            char name[64];
            if (strstr(line, " total") &&
                sscanf(line, "%lf %lf %ld %ld %63s", &pct, &seconds, &usecs, &n, name) >= 4)
                calls = n;
        }
        if (f)
            fclose(f);
    }
    unlink(out);
    return calls;
}

bool measure_level(const Options &opt, Level &level, std::string &error)
{
    std::vector<Sample> samples[tool_count];
    for (int round = 0; round < opt.warmup + opt.runs; round++) {
        for (int k = 0; k < tool_count; k++) {
            Tool tool = static_cast<Tool>((round + k) % tool_count);
            Sample s;
            // A busy shared machine can fail one run (fork refused, a
            // process of the crowd not yet settled): it is tried again
            // twice and said on standard error; a third failure ends it.
            int tries = 0;
            while (!run_tool(tool, opt, s, error)) {
                fprintf(stderr, "scan: %s (try %d)\n", error.c_str(), tries + 1);
                if (++tries == 3)
                    return false;
            }
            if (round >= opt.warmup)
                samples[tool].push_back(s);
        }
    }
    for (int k = 0; k < tool_count; k++)
        level.tools[k] = summarize(samples[k]);
    long processes = std::max(1L, count_proc_processes());
    level.calls_per_process[tool_killrank] =
        static_cast<double>(count_system_calls({opt.killrank.c_str(), "-n", "10"})) / processes;
    level.calls_per_process[tool_floor] =
        static_cast<double>(count_system_calls({opt.floor.c_str(), "-n", "10"})) / processes;
    return true;
}

bool parse_args(int argc, char **argv, Options &opt)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i], value = argv[i + 1];
        if (key == "--killrank")
            opt.killrank = value;
        else if (key == "--floor")
            opt.floor = value;
        else if (key == "--runs")
            opt.runs = std::max(1, atoi(value.c_str()));
        else if (key == "--warmup")
            opt.warmup = std::max(0, atoi(value.c_str()));
        else if (key == "--cpu")
            opt.cpu = atoi(value.c_str());
        else if (key == "--crowd" && (value == "tied" || value == "distinct"))
            opt.crowd = value == "tied" ? IdleScores::tied : IdleScores::distinct;
        else if (key == "--counts") {
            opt.counts.clear();
            for (char *p = &value[0]; *p;) {
                opt.counts.push_back(strtol(p, &p, 10));
                if (*p == ',')
                    p++;
                else if (*p)
                    return false;
            }
        } else
            return false;
    }
    return argc % 2 == 1 && !opt.killrank.empty() && !opt.floor.empty() && !opt.counts.empty();
}

void print_level_table(const std::vector<Level> &levels)
{
    printf("| idle children | processes | command | wall ms (min..max) | user ms | sys ms | "
           "peak RSS KiB | us/process |\n|---:|---:|---|---:|---:|---:|---:|---:|\n");
    for (const Level &l : levels)
        for (int k = 0; k < tool_count; k++) {
            const ToolStats &t = l.tools[k];
            printf("| %ld | %ld | %s | %.2f (%.2f..%.2f) | %.2f | %.2f | %.0f | %.2f |\n", l.extra,
                   l.processes, tool_names[k], t.wall, t.wall_min, t.wall_max, t.user, t.sys,
                   t.rss_kb, t.wall * 1e3 / std::max(1L, l.processes));
        }
}

void print_ratio_table(const std::vector<Level> &levels)
{
    printf("\n| processes | killrank / ps (wall) | killrank / floor (wall) | "
           "killrank / floor (user+sys) |\n|---:|---:|---:|---:|\n");
    for (const Level &l : levels) {
        const ToolStats &k = l.tools[tool_killrank], &p = l.tools[tool_ps],
                        &f = l.tools[tool_floor];
        printf("| %ld | %.3f | %.3f | %.3f |\n", l.processes, k.wall / p.wall, k.wall / f.wall,
               (k.user + k.sys) / (f.user + f.sys));
    }
}

// Marginal cost: the extra wall time per extra process between two counts,
// which leaves out each command's fixed start-up cost.
void print_growth_table(const std::vector<Level> &levels)
{
    if (levels.size() < 2)
        return;
    printf("\nGrowth, marginal wall time per added process (us):\n\n| from | to |");
    for (int k = 0; k < tool_count; k++)
        printf(" %s |", tool_names[k]);
    printf("\n|---:|---:|---:|---:|---:|\n");
    for (size_t i = 1; i < levels.size(); i++) {
        const Level &a = levels[i - 1], &b = levels[i];
        double dp = std::max(1L, b.processes - a.processes);
        printf("| %ld | %ld |", a.processes, b.processes);
        for (int k = 0; k < tool_count; k++)
            printf(" %.2f |", (b.tools[k].wall - a.tools[k].wall) * 1e3 / dp);
        printf("\n");
    }
}

const char *verdict(bool met) { return met ? "**met**" : "**missed**"; }

// The goals are judged at every count with an idle crowd; flatness compares
// the per-process cost at the largest count with the one nearest to 2,000.
void print_verdicts(const std::vector<Level> &levels, const char *crowd)
{
    for (const Level &l : levels) {
        if (l.extra == 0)
            continue;
        const ToolStats &k = l.tools[tool_killrank], &f = l.tools[tool_floor];
        double vs_ps = k.wall / l.tools[tool_ps].wall, vs_floor = k.wall / f.wall;
        double user = f.user_mean > 0 ? k.user_mean / f.user_mean : 0;
        printf("\nGoals at %ld processes, %s crowd:\n\n", l.processes, crowd);
        printf("- scan (%s, %ld): wall time at most 1.15 x the floor: %.3f (min %.3f, max %.3f), "
               "%s\n",
               crowd, l.processes, vs_floor, k.wall_min / f.wall_min, k.wall_max / f.wall_max,
               verdict(vs_floor <= 1.15));
        printf("- scan (%s, %ld): wall time at most 0.5 x the ps pipeline: %.3f, %s\n", crowd,
               l.processes, vs_ps, verdict(vs_ps <= 0.5));
        printf("- scan (%s, %ld): user time at most 2 x the floor's (means of the runs; medians "
               "%.2f / %.2f ms): %.2f ms / %.2f ms = %.2f, %s\n",
               crowd, l.processes, k.user, f.user, k.user_mean, f.user_mean, user,
               verdict(f.user_mean > 0 && user <= 2));
        printf("- scan (%s, %ld): peak memory under 5 MiB: %.0f KiB = %.2f MiB, %s\n", crowd,
               l.processes, k.rss_kb, k.rss_kb / 1024, verdict(k.rss_kb < 5 * 1024));
        double kc = l.calls_per_process[tool_killrank], fc = l.calls_per_process[tool_floor];
        if (kc > 0 && fc > 0)
            printf("- scan (%s, %ld): system calls per process at most the floor's (strace -f "
                   "-c): %.2f against %.2f, %s\n",
                   crowd, l.processes, kc, fc, verdict(kc <= fc));
    }
    const Level &big = levels.back();
    const Level *mid = nullptr;
    for (const Level &l : levels)
        if (&l != &big && l.extra > 0 && (!mid || labs(l.extra - 2000) < labs(mid->extra - 2000)))
            mid = &l;
    if (!mid)
        return;
    const ToolStats &k = big.tools[tool_killrank];
    // Judged on processor time (user + system), which waiting for a busy
    // machine's processors does not inflate; wall time is shown beside it.
    const ToolStats &m = mid->tools[tool_killrank];
    double cpu_mid = (m.user + m.sys) / mid->processes, cpu_big = (k.user + k.sys) / big.processes;
    double wall_mid = m.wall / mid->processes, wall_big = k.wall / big.processes;
    printf("- scan (%s): cost per process flat from %ld to %ld processes (within 10 %%): "
           "processor time %.2f us -> %.2f us per process, x%.3f (wall %.2f us -> %.2f us, "
           "x%.3f), %s\n",
           crowd, mid->processes, big.processes, cpu_mid * 1e3, cpu_big * 1e3, cpu_big / cpu_mid,
           wall_mid * 1e3, wall_big * 1e3, wall_big / wall_mid, verdict(cpu_big / cpu_mid <= 1.10));
    printf("- scan (%s): peak memory flat from %ld to %ld processes (within 256 KiB): %.0f -> "
           "%.0f KiB, %s\n",
           crowd, mid->processes, big.processes, m.rss_kb, k.rss_kb,
           verdict(k.rss_kb - m.rss_kb <= 256));
}

} // namespace

int main(int argc, char **argv)
{
    Options opt;
    if (!parse_args(argc, argv, opt)) {
        fprintf(stderr, "usage: killrank_scan_compare --killrank BIN --floor BIN "
                        "[--counts 0,2000,10000] [--runs N] [--warmup N] "
                        "[--crowd distinct|tied] [--cpu N]\n");
        return 2;
    }
    pinned_cpu = opt.cpu;
    std::string limits;
    long room = idle_process_room(limits);
    IdleProcesses crowd;
    crowd.scores = opt.crowd;
    const char *crowd_name = opt.crowd == IdleScores::tied ? "tied" : "distinct";
    std::vector<Level> levels;
    std::string error;
    bool ok = true;
    printf("### The scan, %s crowd\n\n", crowd_name);
    for (long want : opt.counts) {
        long n = std::min(want, room);
        if (n < want)
            printf("Scaled %ld idle children down to %ld (limit: %s).\n\n", want, n,
                   limits.c_str());
        if (!grow_idle_processes(crowd, n, error)) {
            printf("Could start only %zu idle children: %s.\n\n", crowd.pids.size(),
                   error.c_str());
            n = static_cast<long>(crowd.pids.size());
        }
        usleep(200000); // let the new children settle into pause()
        Level level;
        level.extra = n;
        level.processes = count_proc_processes();
        if (!measure_level(opt, level, error)) {
            ok = false;
            break;
        }
        levels.push_back(level);
        fprintf(stderr, "scan: %ld processes measured\n", level.processes);
    }
    end_idle_processes(crowd);
    if (!ok) {
        printf("Measurement failed: %s\n", error.c_str());
        return 1;
    }
    printf("%d runs of each command per count (after %d warm-up rounds), in rotating order%s; "
           "medians.\n\n",
           opt.runs, opt.warmup,
           opt.cpu >= 0 ? (", pinned to processor " + std::to_string(opt.cpu)).c_str() : "");
    print_level_table(levels);
    print_ratio_table(levels);
    print_growth_table(levels);
    print_verdicts(levels, crowd_name);
    return 0;
}
