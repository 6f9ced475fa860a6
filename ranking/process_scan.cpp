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
#include <functional>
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

// Open failures other than "no such process" mean the file is there but
// refused (hidepid, permissions, a broken tree): such a process was not read.
bool refused(int err) { return err != ENOENT && err != ESRCH && err != ENOTDIR; }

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
int32_t read_int_file(const PidPath &path, bool &unreadable)
{
    char io[4096];
    FILE *f = open_with_buffer(path, io, sizeof io);
    if (!f) {
        unreadable = unreadable || refused(errno);
        return 0;
    }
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

// A "Key:<blanks>number" field of a status line; false when malformed.
bool status_number(const char *line, size_t key_len, long &value)
{
    char *end = nullptr;
    errno = 0;
    long v = strtol(line + key_len, &end, 10);
    if (end == line + key_len || errno == ERANGE)
        return false;
    value = v;
    return true;
}

// "VmRSS: %ld" of the last VmRSS line (kernel threads have none and keep 0),
// and on the way the other figures the kernel's badness needs. The whole
// file is read as before; the extra fields cost a few comparisons per line.
void read_status(const PidPath &path, long &rss_kb, ProcessMemory &mem, bool &unreadable)
{
    char io[4096];
    FILE *f = open_with_buffer(path, io, sizeof io);
    if (!f) {
        unreadable = unreadable || refused(errno);
        return;
    }
    char line[512];
    while (fgets(line, sizeof line, f)) {
        if (line[0] == 'V' && line[1] == 'm') {
            long v = 0;
            if (strncmp(line, "VmRSS:", 6) == 0) {
                if (status_number(line, 6, v))
                    rss_kb = mem.rss_kb = v;
            } else if (strncmp(line, "VmSwap:", 7) == 0) {
                if (status_number(line, 7, v))
                    mem.swap_kb = v;
            } else if (strncmp(line, "VmPTE:", 6) == 0) {
                if (status_number(line, 6, v))
                    mem.pte_kb = v;
            }
        } else if (strncmp(line, "State:", 6) == 0) {
            const char *c = line + 6;
            while (*c == ' ' || *c == '\t')
                c++;
            mem.state = *c >= 'A' && *c <= 'Z' ? *c : '?';
        } else if (strncmp(line, "PPid:", 5) == 0) {
            long v = 0;
            if (status_number(line, 5, v) && v >= 0 && v <= INT32_MAX)
                mem.ppid = static_cast<int32_t>(v);
        } else if (strncmp(line, "Threads:", 8) == 0) {
            long v = 0;
            if (status_number(line, 8, v) && v >= 0 && v <= INT32_MAX)
                mem.threads = static_cast<int32_t>(v);
        }
    }
    fclose(f);
    // A status file without a State line is not one the kernel wrote.
    if (mem.state == '\0')
        mem.state = '?';
}

void read_process(const std::string &root, const char *name, ScannedProcess &p)
{
    ProcessEntry &e = p.entry;
    memset(&e, 0, sizeof e);
    p.memory = ProcessMemory{};
    p.unreadable = false;
    e.pid = atoi_clamped(name);
    read_comm(pid_file(root, e.pid, "comm"), e.comm);
    e.oom_score = read_int_file(pid_file(root, e.pid, "oom_score"), p.unreadable);
    e.oom_score_adj = read_int_file(pid_file(root, e.pid, "oom_score_adj"), p.unreadable);
    read_status(pid_file(root, e.pid, "status"), e.rss_kb, p.memory, p.unreadable);
}

int scale_override = -1; // -1: ask the kernel
int cached_scale = -1;   // uname's answer once asked

} // namespace

bool scan_each_process(const std::string &proc_root,
                       const std::function<void(const ScannedProcess &)> &each)
{
    DIR *dir = opendir(proc_root.c_str());
    if (!dir)
        return false;
    ScannedProcess p;
    while (struct dirent *d = readdir(dir)) {
        // Only the first character is tested: it drops self, thread-self,
        // sys and the other non-process names.
        if (!isdigit(static_cast<unsigned char>(d->d_name[0])))
            continue;
        read_process(proc_root, d->d_name, p);
        each(p);
    }
    closedir(dir);
    return true;
}

bool scan_processes(std::vector<ProcessEntry> &out, const std::string &proc_root)
{
    // procfs counts its processes in the root's link count: room for all of
    // them at once keeps the vector from doubling (and copying) its way up.
    struct stat st;
    if (stat(proc_root.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_nlink < (1u << 20))
        out.reserve(out.size() + st.st_nlink);
    return scan_each_process(proc_root, [&out](const ScannedProcess &p) { out.push_back(p.entry); });
}

int64_t read_start_ticks(const std::string &proc_root, int32_t pid)
{
    PidPath path = pid_file(proc_root, pid, "stat");
    char io[4096];
    FILE *f = open_with_buffer(path, io, sizeof io);
    if (!f)
        return -1;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    // The name in parentheses may hold anything, also ") ": the fields
    // start after the last ')'. starttime is field 22, the 20th after it.
    const char *at = strrchr(buf, ')');
    if (!at)
        return -1;
    at++;
    for (int field = 3; field < 22 && at; field++) {
        while (*at == ' ')
            at++;
        at = strchr(at, ' ');
    }
    if (!at)
        return -1;
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(at, &end, 10);
    if (end == at || errno == ERANGE || v < 0)
        return -1;
    return v;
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

int kernel_scale_override() { return scale_override; }

int32_t classic_oom_score(int32_t oom_score, bool doubled)
{
    if (!doubled)
        return oom_score;
    long long v = static_cast<long long>(oom_score) * 3 / 2 - 1000;
    return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}
