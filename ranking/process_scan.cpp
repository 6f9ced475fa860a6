// The /proc scan, the ranking order and the risk labels; see process_scan.h.
// Every per-process read tolerates a process that has exited since the
// directory was listed: the field simply keeps its zero.
#include "ranking/process_scan.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include "base/text.h"

static_assert(sizeof(ProcessEntry::comm) == 256, "comm holds 255 characters and a NUL");

namespace {

// "<root>/<pid>/<name>" into a fixed buffer: no allocation per file.
struct PidPath {
    char text[512];
};

PidPath pid_file(const std::string &root, int32_t pid, const char *name)
{
    PidPath p;
    snprintf(p.text, sizeof p.text, "%s/%d/%s", root.c_str(), pid, name);
    return p;
}

// fopen with a caller's buffer: stdio then neither allocates one nor asks
// fstat for a block size, and the whole of a /proc file (status is about
// 1.5 KiB) comes in one read.
FILE *open_with_buffer(const PidPath &path, char *buf, size_t size)
{
    FILE *f = fopen(path.text, "r");
    if (f)
        setvbuf(f, buf, _IOFBF, size);
    return f;
}

void read_comm(const PidPath &path, char (&comm)[256])
{
    char io[4096];
    FILE *f = open_with_buffer(path, io, sizeof io);
    if (!f)
        return;
    if (fgets(comm, sizeof comm, f)) {
        size_t n = strlen(comm);
        if (n > 0 && comm[n - 1] == '\n')
            comm[n - 1] = '\0';
    } else {
        comm[0] = '\0';
    }
    fclose(f);
}

// A decimal int as "%d" reads it (leading blanks, sign, digits, rest
// ignored), but a value outside the int range counts as malformed: 0.
int32_t read_int_file(const PidPath &path)
{
    char io[4096];
    FILE *f = open_with_buffer(path, io, sizeof io);
    if (!f)
        return 0;
    // One line: fgets stops at the newline, so no read is spent on end of file.
    char buf[64] = {0};
    if (!fgets(buf, sizeof buf, f))
        buf[0] = '\0';
    fclose(f);
    char *end = nullptr;
    errno = 0;
    long v = strtol(buf, &end, 10);
    if (end == buf || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return 0;
    return static_cast<int32_t>(v);
}

// "VmRSS: %ld" of the last VmRSS line; kernel threads have none and keep 0.
long read_rss_kb(const PidPath &path)
{
    char io[4096];
    FILE *f = open_with_buffer(path, io, sizeof io);
    if (!f)
        return 0;
    long rss = 0;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "VmRSS:", 6) != 0)
            continue;
        char *end = nullptr;
        errno = 0;
        long v = strtol(line + 6, &end, 10);
        if (end != line + 6 && errno != ERANGE)
            rss = v;
    }
    fclose(f);
    return rss;
}

ProcessEntry read_entry(const std::string &root, const char *name)
{
    ProcessEntry e;
    memset(&e, 0, sizeof e);
    e.pid = atoi_clamped(name);
    read_comm(pid_file(root, e.pid, "comm"), e.comm);
    e.oom_score = read_int_file(pid_file(root, e.pid, "oom_score"));
    e.oom_score_adj = read_int_file(pid_file(root, e.pid, "oom_score_adj"));
    e.rss_kb = read_rss_kb(pid_file(root, e.pid, "status"));
    return e;
}

int scale_override = -1; // -1: ask the kernel
int cached_scale = -1;   // uname's answer once asked

} // namespace

bool scan_processes(std::vector<ProcessEntry> &out, const std::string &proc_root)
{
    DIR *dir = opendir(proc_root.c_str());
    if (!dir)
        return false;
    // procfs counts its processes in the root's link count: room for all of
    // them at once keeps the vector from doubling (and copying) its way up.
    struct stat st;
    if (fstat(dirfd(dir), &st) == 0 && st.st_nlink < (1u << 20))
        out.reserve(out.size() + st.st_nlink);
    while (struct dirent *d = readdir(dir)) {
        // Only the first character is tested: it drops self, thread-self,
        // sys and the other non-process names.
        if (!isdigit(static_cast<unsigned char>(d->d_name[0])))
            continue;
        out.push_back(read_entry(proc_root, d->d_name));
    }
    closedir(dir);
    return true;
}

void rank_entries(std::vector<ProcessEntry> &entries)
{
    std::sort(entries.begin(), entries.end(),
              [](const ProcessEntry &a, const ProcessEntry &b) { return a.oom_score > b.oom_score; });
}

const char *risk_label(int32_t oom_score)
{
    if (oom_score > 499)
        return "FIRST TO DIE";
    if (oom_score > 199)
        return "high";
    if (oom_score > 49)
        return "medium";
    return "low";
}

bool kernel_release_uses_doubled_scale(const std::string &release)
{
    int major = 0, minor = 0;
    if (sscanf(release.c_str(), "%4d.%4d", &major, &minor) != 2)
        return false; // unknown: keep the classic reading
    return major > 5 || (major == 5 && minor >= 9);
}

bool kernel_uses_doubled_scale()
{
    if (scale_override >= 0)
        return scale_override == 1;
    if (cached_scale < 0) {
        struct utsname u;
        cached_scale = uname(&u) == 0 && kernel_release_uses_doubled_scale(u.release) ? 1 : 0;
    }
    return cached_scale == 1;
}

void set_kernel_scale_override(int doubled)
{
    scale_override = doubled < 0 ? -1 : (doubled ? 1 : 0);
    if (doubled < 0)
        cached_scale = -1;
}

int32_t classic_oom_score(int32_t oom_score, bool doubled)
{
    if (!doubled)
        return oom_score;
    long long v = static_cast<long long>(oom_score) * 3 / 2 - 1000;
    return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}
