// Idle children for the scan benchmarks; see idle_procs.h.
#include "bench/idle_procs.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Head-room left for everyone else on the machine (other users' builds,
// the X servers of parallel test runs).
constexpr long safety_margin = 1024;

long read_long_file(const char *path, long fallback)
{
    FILE *f = fopen(path, "r");
    if (!f)
        return fallback;
    char text[64] = {0};
    long value = fallback;
    if (fgets(text, sizeof text, f)) {
        if (strncmp(text, "max", 3) == 0)
            value = fallback;
        else
            value = strtol(text, nullptr, 10);
    }
    fclose(f);
    return value;
}

// Threads of every process ("running/total" in /proc/loadavg): pid_max,
// threads-max and RLIMIT_NPROC all count threads, not processes.
long threads_now()
{
    FILE *f = fopen("/proc/loadavg", "r");
    if (!f)
        return 0;
    double a, b, c;
    long running = 0, total = 0;
    int got = fscanf(f, "%lf %lf %lf %ld/%ld", &a, &b, &c, &running, &total);
    fclose(f);
    return got == 5 ? total : 0;
}

void keep_tightest(long candidate, const char *name, long &room, std::string &limits)
{
    if (candidate < room) {
        room = candidate;
        limits = name;
    }
}

// The adjustment of child `index` (raising one's own is always allowed).
// The tied crowd sits at the top of the scale, so that no other crowd on a
// shared machine (another benchmark's, at 1000, 999, ...) ranks above it and
// leaves its ties undecided.
int adj_of(IdleScores scores, size_t index)
{
    if (scores == IdleScores::tied)
        return 1000;
    return index < 1000 ? 1000 - static_cast<int>(index) : 0;
}

[[noreturn]] void idle_child(pid_t parent, int adj)
{
    // Die with the benchmark even if it is killed before it can end us.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(0);
    prctl(PR_SET_NAME, "kr-idle");
    int fd = open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[16];
        int n = snprintf(text, sizeof text, "%d\n", adj);
        (void)!write(fd, text, static_cast<size_t>(n));
        close(fd);
    }
    syscall(SYS_close_range, 3U, ~0U, 0U);
    for (;;)
        pause();
}

} // namespace

long idle_process_room(std::string &limits)
{
    const long used = threads_now();
    long room = 1L << 30;
    limits = "none";
    keep_tightest(read_long_file("/proc/sys/kernel/pid_max", room) - used, "pid_max", room,
                  limits);
    keep_tightest(read_long_file("/proc/sys/kernel/threads-max", room) - used, "threads-max",
                  room, limits);
    rlimit nproc{};
    if (getrlimit(RLIMIT_NPROC, &nproc) == 0 && nproc.rlim_cur != RLIM_INFINITY)
        keep_tightest(static_cast<long>(nproc.rlim_cur) - used, "ulimit -u", room, limits);
    const char *cgroups[] = {"/sys/fs/cgroup/pids.max", "/sys/fs/cgroup/pids/pids.max"};
    for (const char *path : cgroups) {
        long max = read_long_file(path, room + used);
        keep_tightest(max - used, "pids cgroup", room, limits);
    }
    room -= safety_margin;
    return room > 0 ? room : 0;
}

bool grow_idle_processes(IdleProcesses &set, size_t count, std::string &error)
{
    const pid_t self = getpid();
    fflush(nullptr); // children never return, but keep buffered output single
    while (set.pids.size() < count) {
        int adj = adj_of(set.scores, set.pids.size());
        pid_t pid = fork();
        if (pid == 0)
            idle_child(self, adj);
        if (pid < 0) {
            error = std::string("fork: ") + strerror(errno);
            return false;
        }
        set.pids.push_back(pid);
    }
    return true;
}

void end_idle_processes(IdleProcesses &set)
{
    for (pid_t pid : set.pids)
        kill(pid, SIGKILL);
    for (pid_t pid : set.pids)
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    set.pids.clear();
}

long count_proc_processes()
{
    DIR *dir = opendir("/proc");
    if (!dir)
        return 0;
    long n = 0;
    while (dirent *e = readdir(dir))
        n += e->d_name[0] >= '0' && e->d_name[0] <= '9';
    closedir(dir);
    return n;
}
