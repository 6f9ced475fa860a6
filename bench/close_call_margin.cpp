// How far apart may two processes' badness be and the kernel still kill the
// smaller one? Runs many memory cgroup OOMs (root, a memory controller)
// with two processes whose memory differs by a chosen number of pages and
// counts how often the kernel's victim is the one with more badness as read
// from /proc just before the push. Prints one line per gap; the close-call
// margin (close_call_pages in ranking/badness.h) comes from these figures.
// Usage: killrank_close_call_margin [RUNS] [GAP_PAGES...]
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ranking/memcg.h"

namespace {

bool write_text(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

// VmRSS + VmSwap + VmPTE of a process, in pages; -1 when gone.
long badness_pages(pid_t pid)
{
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    long kb = 0;
    while (fgets(line, sizeof line, f))
        if (!strncmp(line, "VmRSS:", 6) || !strncmp(line, "VmSwap:", 7) ||
            !strncmp(line, "VmPTE:", 6))
            kb += strtol(strchr(line, ':') + 1, nullptr, 10);
    fclose(f);
    return kb * 1024 / sysconf(_SC_PAGESIZE);
}

// A child in `dir` touching `kb` kB, then waiting; the pipe says when.
pid_t start(const std::string &dir, long kb, int &ready)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (!write_text(dir + "/cgroup.procs", std::to_string(getpid())))
            _exit(3);
        for (long done = 0; done < kb; done += 1024) {
            long step = std::min(1024L, kb - done);
            char *p = static_cast<char *>(malloc(static_cast<size_t>(step) * 1024));
            if (!p)
                _exit(5);
            memset(p, 0x5a, static_cast<size_t>(step) * 1024);
        }
        if (write(fds[1], "r", 1) != 1)
            _exit(6);
        for (;;)
            pause();
    }
    close(fds[1]);
    ready = fds[0];
    return pid;
}

bool wait_ready(int fd)
{
    char c;
    bool ok = read(fd, &c, 1) == 1;
    close(fd);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    int runs = argc > 1 ? atoi(argv[1]) : 20;
    std::vector<long> gaps;
    for (int i = 2; i < argc; i++)
        gaps.push_back(atol(argv[i]));
    if (gaps.empty())
        gaps = {0, 4, 8, 16, 32, 64, 128, 256};
    MemcgMount mount;
    std::string error, own;
    if (!find_memcg_mount("/proc/self/mountinfo", mount, error) ||
        mount.version == CgroupVersion::none ||
        !read_process_memcg("/proc/self/cgroup", mount.version, own)) {
        fprintf(stderr, "no memory cgroup controller\n");
        return 1;
    }
    std::string dir = memcg_dir(mount, own) + "/killrank-margin-" + std::to_string(getpid());
    if (mkdir(dir.c_str(), 0755) != 0) {
        fprintf(stderr, "mkdir %s: %s\n", dir.c_str(), strerror(errno));
        return 1;
    }
    const long page_kb = sysconf(_SC_PAGESIZE) / 1024;
    write_text(dir + (mount.version == CgroupVersion::v1 ? "/memory.limit_in_bytes" : "/memory.max"),
               std::to_string(200LL << 20));
    printf("gap_pages runs bigger_killed smaller_killed min_read_gap max_read_gap\n");
    for (long gap : gaps) {
        int bigger = 0, smaller = 0;
        long min_read = 1L << 40, max_read = -(1L << 40);
        for (int run = 0; run < runs; run++) {
            // Alternate which of the two joins first: on equal badness the
            // kernel's walk order decides.
            long kb_a = 90 * 1024 + gap * page_kb, kb_b = 90 * 1024;
            int ra = -1, rb = -1, rc = -1;
            pid_t first = start(dir, run % 2 ? kb_b : kb_a, ra);
            wait_ready(ra);
            pid_t second = start(dir, run % 2 ? kb_a : kb_b, rb);
            wait_ready(rb);
            pid_t a = run % 2 ? second : first, b = run % 2 ? first : second;
            long read_gap = badness_pages(a) - badness_pages(b);
            min_read = std::min(min_read, read_gap);
            max_read = std::max(max_read, read_gap);
            pid_t pusher = start(dir, 40 * 1024, rc);
            pid_t victim = 0;
            for (int waited = 0; waited < 30000 && victim == 0; waited += 5) {
                int status;
                for (pid_t p : {a, b})
                    if (waitpid(p, &status, WNOHANG) == p)
                        victim = p;
                if (!victim)
                    usleep(5000);
            }
            // With the gap read as the truth, the predicted one is the bigger.
            pid_t predicted = read_gap >= 0 ? a : b;
            if (victim == predicted)
                bigger++;
            else if (victim)
                smaller++;
            for (pid_t p : {a, b, pusher})
                if (p != victim) {
                    kill(p, SIGKILL);
                    waitpid(p, nullptr, 0);
                }
            close(rc);
        }
        printf("%9ld %4d %13d %14d %12ld %12ld\n", gap, runs, bigger, smaller, min_read, max_read);
        fflush(stdout);
    }
    for (int i = 0; i < 200 && rmdir(dir.c_str()) != 0 && errno == EBUSY; i++)
        usleep(10000);
    return 0;
}
