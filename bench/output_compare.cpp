// What the machine-readable outputs, the other views and the console log's
// counts cost, as whole processes beside the plain table: `killrank -n 10`,
// the same with `--logging` (its sample row counts states and threads from
// the ranking's own walk, which then reads every status), `--json -n 10`,
// `--prometheus FILE -n 10` (the ranking plus every limited memory cgroup,
// and who acts first), `--headroom -n 10` (every actor that can kill: a walk
// for the rankings, one reading only names), `--why -n 10` and
// `--cgroups -n 10`. At each count a crowd of idle children is grown
// first; the commands run in rotating order, round after round, and each run
// is timed from fork to reaping (user, system time and peak memory from
// wait4). Prints a Markdown section with medians and ratios to the table.
//
//   killrank_output_compare --killrank BIN [--counts 0,2000,10000] [--runs 9]
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/idle_procs.h"

namespace {

enum Command { table, logging, json, prometheus, headroom, why, cgroups, command_count };
const char *const command_names[command_count] = {
    "`killrank -n 10`",           "`killrank --logic run --logging FILE -n 10`",
    "`killrank --json -n 10`",     "`killrank --prometheus FILE -n 10`",
    "`killrank --headroom -n 10`", "`killrank --why -n 10`",
    "`killrank --cgroups -n 10`"};

struct Sample {
    double wall_ms = 0, cpu_ms = 0;
    long maxrss_kb = 0;
};

double now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double tv_ms(const timeval &tv) { return tv.tv_sec * 1e3 + tv.tv_usec / 1e3; }

// One timed run with standard output and error on /dev/null; a failed run
// is never timed as fast.
bool run_once(Command c, const std::string &bin, const std::string &dir, Sample &s)
{
    std::string log = dir + "/console.csv", prom = dir + "/killrank.prom";
    std::vector<const char *> argv;
    if (c == table)
        argv = {bin.c_str(), "-n", "10"};
    else if (c == logging)
        argv = {bin.c_str(), "--logic", "run", "--logging", log.c_str(), "-n", "10"};
    else if (c == json)
        argv = {bin.c_str(), "--json", "-n", "10"};
    else if (c == headroom)
        argv = {bin.c_str(), "--headroom", "-n", "10"};
    else if (c == why)
        argv = {bin.c_str(), "--why", "-n", "10"};
    else if (c == cgroups)
        argv = {bin.c_str(), "--cgroups", "-n", "10"};
    else
        argv = {bin.c_str(), "--prometheus", prom.c_str(), "-n", "10"};
    argv.push_back(nullptr);
    double start = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        unsetenv("DISPLAY");
        execv(argv[0], const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    while (pid > 0 && wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    s.wall_ms = now_ms() - start;
    s.cpu_ms = tv_ms(ru.ru_utime) + tv_ms(ru.ru_stime);
    s.maxrss_kb = ru.ru_maxrss;
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Stats {
    double wall = 0, cpu = 0, rss = 0;
};

// Every view within 1.3 x the table's wall time (the log's row is no view).
std::string string_verdicts(long processes, const Stats (&st)[command_count])
{
    std::string out;
    for (int k = 0; k < command_count; k++) {
        if (k == table || k == logging)
            continue;
        double ratio = st[k].wall / st[table].wall;
        char line[256];
        snprintf(line, sizeof line, "- views (%ld): %s at most 1.3 x the table: %.2f, %s\n",
                 processes, command_names[k], ratio,
                 ratio <= 1.3 ? "**met**" : "**missed**");
        out += line;
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    std::string bin;
    std::vector<long> counts{0, 2000, 10000};
    int runs = 9, warmup = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        if (key == "--killrank") {
            bin = argv[i + 1];
        } else if (key == "--runs") {
            runs = atoi(argv[i + 1]);
        } else if (key == "--counts") {
            counts.clear();
            for (char *p = argv[i + 1]; *p;) {
                counts.push_back(strtol(p, &p, 10));
                if (*p == ',')
                    p++;
            }
        }
    }
    if (bin.empty() || runs < 1) {
        fprintf(stderr, "usage: killrank_output_compare --killrank BIN [--counts 0,2000,10000] "
                        "[--runs N]\n");
        return 2;
    }
    char dir_template[] = "/tmp/killrank-output-bench-XXXXXX";
    if (!mkdtemp(dir_template)) {
        perror("mkdtemp");
        return 1;
    }
    std::string dir = dir_template;
    std::string limits;
    long room = idle_process_room(limits);
    IdleProcesses idle;
    printf("### The outputs and the console log's counts\n\n");
    printf("%d runs of each command per count (after %d warm-up round), in rotating order; "
           "medians. The console log's file grows by one row a run; the metrics file is "
           "replaced.\n\n",
           runs, warmup);
    printf("| processes | command | wall ms | user+sys ms | peak RSS KiB | wall / table |\n");
    printf("|---:|---|---:|---:|---:|---:|\n");
    int status = 0;
    std::vector<std::string> verdicts;
    for (long extra : counts) {
        std::string error;
        if (extra > room || !grow_idle_processes(idle, static_cast<size_t>(extra), error)) {
            printf("\n(%ld idle children not possible here: %s)\n", extra,
                   error.empty() ? limits.c_str() : error.c_str());
            break;
        }
        long processes = count_proc_processes();
        std::vector<Sample> samples[command_count];
        bool ok = true;
        for (int round = 0; ok && round < warmup + runs; round++) {
            for (int k = 0; ok && k < command_count; k++) {
                Command c = static_cast<Command>((round + k) % command_count);
                Sample s;
                ok = run_once(c, bin, dir, s);
                if (!ok)
                    fprintf(stderr, "output_compare: %s failed\n", command_names[c]);
                if (round >= warmup)
                    samples[c].push_back(s);
            }
        }
        if (!ok) {
            status = 1;
            break;
        }
        Stats st[command_count];
        for (int k = 0; k < command_count; k++) {
            std::vector<double> wall, cpu, rss;
            for (const Sample &s : samples[k]) {
                wall.push_back(s.wall_ms);
                cpu.push_back(s.cpu_ms);
                rss.push_back(static_cast<double>(s.maxrss_kb));
            }
            st[k] = {median(wall), median(cpu), median(rss)};
        }
        for (int k = 0; k < command_count; k++)
            printf("| %ld | %s | %.2f | %.2f | %.0f | %.2f |\n", processes, command_names[k],
                   st[k].wall, st[k].cpu, st[k].rss, st[k].wall / st[table].wall);
        if (extra > 0)
            verdicts.push_back(string_verdicts(processes, st));
    }
    printf("\n");
    for (const std::string &v : verdicts)
        printf("%s", v.c_str());
    end_idle_processes(idle);
    unlink((dir + "/console.csv").c_str());
    unlink((dir + "/killrank.prom").c_str());
    rmdir(dir.c_str());
    return status;
}
