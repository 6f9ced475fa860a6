// The kernel's floor for one ranking of /proc: the same four files per
// process as killrank reads (comm, oom_score, oom_score_adj, status), read
// the cheapest way a program can, and the same table on standard output.
// It lists /proc with getdents64, opens each file relative to the process's
// directory (no path walk from /), reads into stack buffers with read(2),
// keeps small records, selects the top N with partial_sort and writes the
// table with one write(2). No stdio, no heap per process.
//
//   killrank_scan_floor [-n N]      (N defaults to 10, as killrank's)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace {

struct Row {
    int32_t pid, score, adj;
    long rss_kb;
    char comm[64]; // kernel worker names can exceed TASK_COMM_LEN
};

// Reads up to size - 1 bytes of dir/name, NUL-terminated; 0 bytes when the
// process is gone or the file is unreadable (the row keeps zeros).
ssize_t read_small(int dir, const char *name, char *buf, size_t size)
{
    int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        buf[0] = 0;
        return 0;
    }
    // procfs hands a whole small file to the first read (status is about
    // 1.5 KiB, VmRSS in its first half), so one read is all a file costs.
    ssize_t got = read(fd, buf, size - 1);
    if (got < 0)
        got = 0;
    close(fd);
    buf[got] = 0;
    return got;
}

long parse_long(const char *s)
{
    while (*s == ' ' || *s == '\t')
        s++;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+')
        s++;
    long v = 0;
    while (*s >= '0' && *s <= '9')
        v = v * 10 + (*s++ - '0');
    return negative ? -v : v;
}

long vm_rss(const char *status)
{
    const char *line = strstr(status, "\nVmRSS:");
    return line ? parse_long(line + 7) : 0;
}

void read_row(int proc, const char *name, Row &row)
{
    row = Row{};
    row.pid = static_cast<int32_t>(parse_long(name));
    int dir = openat(proc, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    char buf[4096];
    ssize_t n = read_small(dir, "comm", row.comm, sizeof row.comm);
    if (n > 0 && row.comm[n - 1] == '\n')
        row.comm[n - 1] = 0;
    if (read_small(dir, "oom_score", buf, 32))
        row.score = static_cast<int32_t>(parse_long(buf));
    if (read_small(dir, "oom_score_adj", buf, 32))
        row.adj = static_cast<int32_t>(parse_long(buf));
    if (read_small(dir, "status", buf, sizeof buf))
        row.rss_kb = vm_rss(buf);
    close(dir);
}

bool scan(std::vector<Row> &rows)
{
    int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return false;
    struct stat st;
    if (fstat(proc, &st) == 0) // procfs counts its processes in the link count
        rows.reserve(st.st_nlink);
    alignas(8) char ents[32768];
    for (;;) {
        long n = syscall(SYS_getdents64, proc, ents, sizeof ents);
        if (n <= 0)
            break;
        for (long off = 0; off < n;) {
            auto *e = reinterpret_cast<dirent64 *>(ents + off);
            off += e->d_reclen;
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            rows.emplace_back();
            read_row(proc, e->d_name, rows.back());
        }
    }
    close(proc);
    return true;
}

// Labels on the classic 0..1000 scale, as killrank shows them: kernels from
// 5.9 on report oom_score on a 0..2000 scale.
bool doubled_scale()
{
    utsname u;
    if (uname(&u) != 0)
        return false;
    int major = atoi(u.release);
    const char *dot = strchr(u.release, '.');
    int minor = dot ? atoi(dot + 1) : 0;
    return major > 5 || (major == 5 && minor >= 9);
}

const char *risk(int32_t score, bool doubled)
{
    if (doubled)
        score = score * 3 / 2 - 1000;
    if (score > 499)
        return "FIRST TO DIE";
    if (score >= 200)
        return "high";
    if (score >= 50)
        return "medium";
    return "low";
}

} // namespace

int main(int argc, char **argv)
{
    int top = 10;
    if (argc == 3 && strcmp(argv[1], "-n") == 0)
        top = atoi(argv[2]);
    else if (argc != 1) {
        static const char usage[] = "usage: killrank_scan_floor [-n N]\n";
        (void)!write(2, usage, sizeof usage - 1);
        return 2;
    }
    std::vector<Row> rows;
    if (!scan(rows)) {
        static const char msg[] = "killrank_scan_floor: cannot open /proc\n";
        (void)!write(2, msg, sizeof msg - 1);
        return 1;
    }
    size_t shown = std::min(rows.size(), static_cast<size_t>(std::max(top, 0)));
    std::partial_sort(rows.begin(), rows.begin() + shown, rows.end(),
                      [](const Row &a, const Row &b) { return a.score > b.score; });
    bool doubled = doubled_scale();
    std::vector<char> out(128 + shown * 128);
    size_t len = snprintf(out.data(), out.size(), "%-6s %-20s %5s %6s %10s  %s\n", "PID",
                          "COMMAND", "SCORE", "ADJ", "RSS kB", "RISK");
    for (size_t i = 0; i < shown; i++) {
        const Row &r = rows[i];
        len += snprintf(out.data() + len, out.size() - len, "%-6d %-20.20s %5d %+6d %10ld  %s\n",
                        r.pid, r.comm, r.score, r.adj, r.rss_kb, risk(r.score, doubled));
    }
    return write(1, out.data(), len) == static_cast<ssize_t>(len) ? 0 : 1;
}
