// What the machine-readable outputs, the other views and the console log's
// counts cost, as whole processes beside the plain table: `killrank -n 10`,
// the same with `--logging` (its sample row counts states and threads from
// the ranking's own walk, which then reads every status), `--json -n 10`,
// `--prometheus FILE -n 10` (the ranking plus every limited memory cgroup,
// and who acts first), `--headroom -n 10` (every actor that can kill),
// `--why -n 10`, `--cgroups -n 10`, `--cgroup PATH -n 10` and `--history
// -n 10` (the kernel log's OOM kills). For `--cgroup PATH` a limited memory
// cgroup is made for the run (BenchCgroup: one idle child in it, removed at
// the end); the other views see it too, as they would any limited cgroup.
// At each count a crowd of idle children is grown first; the commands run
// in rotating order, round after round, and each run is timed from fork to
// reaping (user, system time and peak memory from wait4). Prints a Markdown
// section with medians, the range of the rounds and ratios to the table.
//
// The crowd's scores all tie unless --crowd distinct (IdleScores).
//
//   killrank_output_compare --killrank BIN [--counts 0,2000,10000] [--runs 9]
//                           [--crowd tied|distinct]
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/idle_procs.h"

namespace {

enum Command { table, logging, json, prometheus, headroom, why, cgroups, cgroup, history,
               command_count };
const char *const command_names[command_count] = {
    "`killrank -n 10`",           "`killrank --logic run --logging FILE -n 10`",
    "`killrank --json -n 10`",     "`killrank --prometheus FILE -n 10`",
    "`killrank --headroom -n 10`", "`killrank --why -n 10`",
    "`killrank --cgroups -n 10`",  "`killrank --cgroup PATH -n 10`",
    "`killrank --history -n 10`"};

// A limited memory cgroup for `--cgroup PATH`, made at the start and removed
// at the end, with one idle child of its own in it.
struct BenchCgroup {
    std::string dir;  // its directory, "" when none could be made
    std::string path; // as killrank names it (the cgroup path below the mount's root)
    pid_t child = -1;
    std::string why;  // why there is none
};

bool write_text(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

// The memory controller's mount (v1 "cgroup" with memory, else a cgroup2
// whose root hands memory to its children): mount point and root.
bool find_memory_mount(std::string &point, std::string &root, bool &v2)
{
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    bool have_v2 = false;
    std::string v2_point, v2_root;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string id, parent, dev, mroot, mpoint, word;
        f >> id >> parent >> dev >> mroot >> mpoint;
        while (f >> word && word != "-") {
        }
        std::string fstype, source, options;
        f >> fstype >> source >> options;
        if (fstype == "cgroup" && ("," + options + ",").find(",memory,") != std::string::npos) {
            point = mpoint, root = mroot, v2 = false;
            return true;
        }
        if (fstype == "cgroup2" && !have_v2) {
            std::ifstream sub(mpoint + "/cgroup.subtree_control");
            std::string controllers((std::istreambuf_iterator<char>(sub)),
                                    std::istreambuf_iterator<char>());
            if ((" " + controllers).find(" memory") != std::string::npos)
                have_v2 = true, v2_point = mpoint, v2_root = mroot;
        }
    }
    if (have_v2)
        point = v2_point, root = v2_root, v2 = true;
    return have_v2;
}

bool make_bench_cgroup(BenchCgroup &cg)
{
    std::string point, root;
    bool v2 = false;
    if (!find_memory_mount(point, root, v2)) {
        cg.why = "no memory cgroup controller that hands out limits";
        return false;
    }
    std::string name = "killrank-bench-" + std::to_string(getpid());
    std::string dir = point + "/" + name;
    if (mkdir(dir.c_str(), 0755) != 0) {
        cg.why = dir + ": " + strerror(errno);
        return false;
    }
    cg.dir = dir;
    cg.path = (root == "/" ? "" : root) + "/" + name;
    // 512 MiB: far above what the idle child uses, so nothing there is killed.
    if (!write_text(dir + (v2 ? "/memory.max" : "/memory.limit_in_bytes"), "536870912")) {
        cg.why = dir + ": the limit could not be set: " + strerror(errno);
        return false;
    }
    int ready[2];
    if (pipe(ready) != 0) {
        cg.why = std::string("pipe: ") + strerror(errno);
        return false;
    }
    cg.child = fork();
    if (cg.child == 0) {
        close(ready[0]);
        bool in = write_text(dir + "/cgroup.procs", "0");
        ssize_t ignored = write(ready[1], in ? "1" : "0", 1);
        (void)ignored;
        for (;;)
            pause();
    }
    close(ready[1]);
    char joined = '0';
    bool ok = cg.child > 0 && read(ready[0], &joined, 1) == 1 && joined == '1';
    close(ready[0]);
    if (!ok)
        cg.why = dir + ": the child could not join it";
    return ok;
}

// Ends the child and removes the cgroup; the kernel refuses the removal
// until the killed child is released, so it is tried for up to 10 s.
void remove_bench_cgroup(BenchCgroup &cg)
{
    if (cg.child > 0) {
        kill(cg.child, SIGKILL);
        waitpid(cg.child, nullptr, 0);
        cg.child = -1;
    }
    if (cg.dir.empty())
        return;
    for (int i = 0; i < 1000 && rmdir(cg.dir.c_str()) != 0 && errno == EBUSY; i++)
        usleep(10000);
    if (access(cg.dir.c_str(), F_OK) == 0)
        fprintf(stderr, "output_compare: %s is left (rmdir: %s)\n", cg.dir.c_str(),
                strerror(errno));
    cg.dir.clear();
}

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
bool run_once(Command c, const std::string &bin, const std::string &dir, const BenchCgroup &cg,
              Sample &s)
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
    else if (c == cgroup)
        argv = {bin.c_str(), "--cgroup", cg.path.c_str(), "-n", "10"};
    else if (c == history)
        argv = {bin.c_str(), "--history", "-n", "10"};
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
    double wall_min = 0, wall_max = 0;
    // The command's wall time over the table's of the same round: its
    // median, least and greatest.
    double ratio = 0, ratio_min = 0, ratio_max = 0;
    bool measured = false;
};

// Every view within 1.3 x the table's wall time (the log's row is no view),
// and its peak memory under 5 MiB.
std::string string_verdicts(long processes, const Stats (&st)[command_count])
{
    std::string out;
    for (int k = 0; k < command_count; k++) {
        if (k == table || k == logging || !st[k].measured)
            continue;
        char line[320];
        snprintf(line, sizeof line,
                 "- views (%ld): %s at most 1.3 x the table: %.2f (min %.2f, max %.2f), %s\n",
                 processes, command_names[k], st[k].ratio, st[k].ratio_min, st[k].ratio_max,
                 st[k].ratio <= 1.3 ? "**met**" : "**missed**");
        out += line;
    }
    for (int k = 0; k < command_count; k++) {
        if (k == logging || !st[k].measured)
            continue;
        char line[320];
        snprintf(line, sizeof line, "- views (%ld): %s peak memory under 5 MiB: %.0f KiB, %s\n",
                 processes, command_names[k], st[k].rss,
                 st[k].rss < 5 * 1024 ? "**met**" : "**missed**");
        out += line;
    }
    return out;
}

// Peak memory flat in the process count: within 256 KiB from the first
// crowd to the last.
std::string flat_verdicts(long first_processes, const Stats (&first)[command_count],
                          long last_processes, const Stats (&last)[command_count])
{
    std::string out;
    for (int k = 0; k < command_count; k++) {
        if (k == logging || !first[k].measured || !last[k].measured)
            continue;
        double growth = last[k].rss - first[k].rss;
        char line[320];
        snprintf(line, sizeof line,
                 "- views: %s peak memory flat from %ld to %ld processes (within 256 KiB): "
                 "%.0f -> %.0f KiB, %s\n",
                 command_names[k], first_processes, last_processes, first[k].rss, last[k].rss,
                 growth <= 256 ? "**met**" : "**missed**");
        out += line;
    }
    return out;
}

Stats stats_of(const std::vector<Sample> &samples, const std::vector<Sample> &tables)
{
    Stats st;
    std::vector<double> wall, cpu, rss, ratio;
    for (size_t i = 0; i < samples.size(); i++) {
        wall.push_back(samples[i].wall_ms);
        cpu.push_back(samples[i].cpu_ms);
        rss.push_back(static_cast<double>(samples[i].maxrss_kb));
        if (i < tables.size() && tables[i].wall_ms > 0)
            ratio.push_back(samples[i].wall_ms / tables[i].wall_ms);
    }
    if (wall.empty())
        return st;
    st.measured = true;
    st.wall = median(wall);
    st.cpu = median(cpu);
    st.rss = median(rss);
    st.wall_min = *std::min_element(wall.begin(), wall.end());
    st.wall_max = *std::max_element(wall.begin(), wall.end());
    if (!ratio.empty()) {
        st.ratio = median(ratio);
        st.ratio_min = *std::min_element(ratio.begin(), ratio.end());
        st.ratio_max = *std::max_element(ratio.begin(), ratio.end());
    }
    return st;
}

} // namespace

int main(int argc, char **argv)
{
    std::string bin;
    std::vector<long> counts{0, 2000, 10000};
    int runs = 9, warmup = 1;
    IdleScores scores = IdleScores::tied;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        if (key == "--crowd") {
            scores = std::string(argv[i + 1]) == "distinct" ? IdleScores::distinct
                                                            : IdleScores::tied;
        } else if (key == "--killrank") {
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
                        "[--runs N] [--crowd tied|distinct]\n");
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
    BenchCgroup cg;
    bool have_cgroup = make_bench_cgroup(cg);
    if (!have_cgroup)
        remove_bench_cgroup(cg);
    std::vector<Command> commands;
    for (int k = 0; k < command_count; k++)
        if (k != cgroup || have_cgroup)
            commands.push_back(static_cast<Command>(k));
    IdleProcesses idle;
    idle.scores = scores;
    printf("### The outputs and the console log's counts\n\n");
    printf("Idle children whose scores %s. ",
           scores == IdleScores::tied ? "all tie" : "differ (the first 1,000 at adj 1000, 999, ...)");
    printf("%d runs of each command per count (after %d warm-up round), in rotating order; "
           "medians, the range of the runs and of each run's ratio to the table's of the same "
           "round. The console log's file grows by one row a run; the metrics file is "
           "replaced. ",
           runs, warmup);
    if (have_cgroup)
        printf("`--cgroup PATH` ranks %s, a memory cgroup limited to 512 MiB made for these runs "
               "with one idle process in it (the other views see it as a limited cgroup "
               "too).\n\n",
               cg.path.c_str());
    else
        printf("`--cgroup PATH` is not measured: %s.\n\n", cg.why.c_str());
    printf("| processes | command | wall ms (min..max) | user+sys ms | peak RSS KiB | wall / table "
           "(min..max) |\n");
    printf("|---:|---|---:|---:|---:|---:|\n");
    int status = 0;
    std::vector<std::string> verdicts;
    long first_processes = 0, last_processes = 0;
    Stats first[command_count], last[command_count];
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
        size_t n = commands.size();
        for (int round = 0; ok && round < warmup + runs; round++) {
            for (size_t k = 0; ok && k < n; k++) {
                Command c = commands[(static_cast<size_t>(round) + k) % n];
                Sample s;
                ok = run_once(c, bin, dir, cg, s);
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
        for (int k = 0; k < command_count; k++)
            st[k] = stats_of(samples[k], samples[table]);
        for (Command k : commands)
            printf("| %ld | %s | %.2f (%.2f..%.2f) | %.2f | %.0f | %.2f (%.2f..%.2f) |\n",
                   processes, command_names[k], st[k].wall, st[k].wall_min, st[k].wall_max,
                   st[k].cpu, st[k].rss, st[k].ratio, st[k].ratio_min, st[k].ratio_max);
        if (extra > 0) {
            verdicts.push_back(string_verdicts(processes, st));
            if (first_processes == 0) {
                first_processes = processes;
                std::copy(std::begin(st), std::end(st), std::begin(first));
            }
            last_processes = processes;
            std::copy(std::begin(st), std::end(st), std::begin(last));
        }
    }
    printf("\n");
    for (const std::string &v : verdicts)
        printf("%s", v.c_str());
    if (last_processes > first_processes)
        printf("%s", flat_verdicts(first_processes, first, last_processes, last).c_str());
    end_idle_processes(idle);
    remove_bench_cgroup(cg);
    unlink((dir + "/console.csv").c_str());
    unlink((dir + "/killrank.prom").c_str());
    rmdir(dir.c_str());
    return status;
}
