// The /proc walk, its parsers (one per file), the ranking order and the risk
// labels; see process_scan.h. Start at walk_processes, then read_fields.
// Every file is opened relative to the open root ("<pid>/<name>": one path
// walk of two components, cheaper than a descriptor per process directory,
// which costs two more system calls) and read with one read(2) into a stack
// buffer: procfs hands a whole small file to the first read, and a short
// read means the end, so no read is spent finding it. No stdio here.
#include "ranking/process_scan.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

static_assert(sizeof(ProcessEntry::comm) == 256, "comm holds 255 characters and a NUL");

namespace {

// The kernel writes at most 64 bytes of name; a file shorter than the
// buffer was read whole.
constexpr size_t int_file_size = 64;
constexpr size_t stat_file_size = 1024;
constexpr size_t status_chunk = 4096;

// "<pid>/<name>" into a fixed buffer: no allocation per file. The walk
// keeps the last pid's "<pid>/", as a process's files are read in a row.
struct RelativePath {
    char text[128];
};

RelativePath pid_file(ProcessWalk &walk, int32_t pid, const char *name)
{
    if (pid != walk.prefix_pid || walk.prefix_len == 0) {
        char digits[16];
        size_t n = 0;
        unsigned v = static_cast<unsigned>(pid);
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && n < 15);
        for (size_t i = 0; i < n; i++)
            walk.prefix[i] = digits[n - 1 - i];
        walk.prefix[n] = '/';
        walk.prefix_len = n + 1;
        walk.prefix_pid = pid;
    }
    RelativePath p;
    memcpy(p.text, walk.prefix, walk.prefix_len);
    char *at = p.text + walk.prefix_len;
    size_t len = strnlen(name, sizeof p.text - walk.prefix_len - 1);
    memcpy(at, name, len);
    at[len] = '\0';
    return p;
}

// How an open or read failure counts for a process.
enum class Outcome { read, vanished, refused, failed };

Outcome outcome_of(int err)
{
    switch (err) {
    case ENOENT:
    case ESRCH:
    case ENOTDIR:
        return Outcome::vanished; // exited (and reaped) since the listing
    case EMFILE:
    case ENFILE:
    case ENOMEM:
        return Outcome::failed;   // nothing more can be read: the run cannot be trusted
    default:
        return Outcome::refused;  // there but refused (hidepid, permissions, LSM)
    }
}

// Applies a failure to the process and the walk; false for every outcome
// but `read`.
bool note(ProcessWalk &walk, ScannedProcess &p, Outcome o, int err)
{
    switch (o) {
    case Outcome::read:
        return true;
    case Outcome::vanished:
        if (!p.vanished)
            walk.vanished++;
        p.vanished = true;
        return false;
    case Outcome::refused:
        if (!p.unreadable)
            walk.unreadable++;
        p.unreadable = true;
        return false;
    case Outcome::failed:
        walk.failure = err;
        return false;
    }
    return false;
}

// A refusal that says nothing of the process's figures (its cgroup file):
// the process keeps its row; only a vanish or a failure of the walk counts.
Outcome softened(Outcome o, bool refusal_counts)
{
    return o == Outcome::refused && !refusal_counts ? Outcome::read : o;
}

// One read of up to size - 1 bytes of "<pid>/<name>", NUL-terminated; -1
// with the outcome noted on failure.
ssize_t read_small(ProcessWalk &walk, ScannedProcess &p, const char *name, char *buf,
                   size_t size, bool refusal_counts = true)
{
    RelativePath path = pid_file(walk, p.entry.pid, name);
    int fd = openat(walk.dir_fd, path.text, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        note(walk, p, softened(outcome_of(errno), refusal_counts), errno);
        return -1;
    }
    ssize_t n = read(fd, buf, size - 1);
    int err = errno;
    close(fd);
    if (n < 0) {
        note(walk, p, softened(outcome_of(err), refusal_counts), err);
        return -1;
    }
    buf[n] = '\0';
    return n;
}

// A decimal number as strtol reads it: leading white space, an optional
// sign, digits, the rest ignored. False for no digits or a value beyond
// long (strtol's ERANGE). By hand: strtol's locale and errno cost more than
// the kernel's answer is long.
bool parse_decimal(const char *s, long &value)
{
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        s++;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+')
        s++;
    if (*s < '0' || *s > '9')
        return false;
    unsigned long v = 0;
    const unsigned long limit = negative ? 0UL - static_cast<unsigned long>(LONG_MIN)
                                         : static_cast<unsigned long>(LONG_MAX);
    const unsigned long cutoff = limit / 10, last_digit = limit % 10;
    for (; *s >= '0' && *s <= '9'; s++) {
        unsigned digit = static_cast<unsigned>(*s - '0');
        if (v > cutoff || (v == cutoff && digit > last_digit))
            return false;
        v = v * 10 + digit;
    }
    value = negative ? static_cast<long>(0UL - v) : static_cast<long>(v);
    return true;
}

// A decimal int as "%d" reads it (leading blanks, sign, digits, rest
// ignored), but a value outside the int range counts as malformed: 0.
int32_t parse_int_text(const char *buf)
{
    long v = 0;
    if (!parse_decimal(buf, v) || v < INT32_MIN || v > INT32_MAX)
        return 0;
    return static_cast<int32_t>(v);
}

int32_t read_int_field(ProcessWalk &walk, ScannedProcess &p, const char *name)
{
    char buf[int_file_size];
    if (read_small(walk, p, name, buf, sizeof buf) < 0)
        return 0;
    return parse_int_text(buf);
}

// A "Key:<blanks>number" field of a status line; false when malformed.
bool status_number(const char *line, size_t key_len, long &value)
{
    return parse_decimal(line + key_len, value);
}

// The status lines the walk knows, in the kernel's order.
enum StatusLine : uint32_t {
    line_state = 1u << 0,
    line_ppid = 1u << 1,
    line_uid = 1u << 2,
    line_rss = 1u << 3,
    line_pte = 1u << 4,
    line_swap = 1u << 5,
    line_threads = 1u << 6,
    line_name = 1u << 7,
};

uint32_t status_lines_for(uint32_t fields)
{
    uint32_t lines = 0;
    if (fields & field_status_memory)
        lines |= line_state | line_ppid | line_rss | line_pte | line_swap;
    if (fields & (field_status_threads | field_tasks))
        lines |= line_state | line_threads;
    if (fields & field_status_uid)
        lines |= line_uid;
    if (fields & field_status_name)
        lines |= line_name;
    return lines;
}

// The first four bytes of a line as one number, to pick its key with one
// comparison; built byte by byte, so the same on either byte order.
constexpr uint32_t key4(const char *s)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(s[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}

// `line` continues with `rest` (a literal, the key's colon included) after
// its first four bytes.
template <size_t N>
bool key_rest(const char *line, const char (&rest)[N])
{
    return memcmp(line + 4, rest, N - 1) == 0;
}

// The Name line's value (after "Name:"): the kernel writes a tab, then the
// name with a newline as backslash-n and a backslash doubled, nothing else
// escaped; undone, it is the name's bytes as comm holds them.
void unescape_status_name(const char *text, size_t len, ScannedProcess &p)
{
    size_t at = len > 0 && text[0] == '\t' ? 1 : 0, out = 0;
    for (; at < len && out + 1 < sizeof p.status_name; at++) {
        char c = text[at];
        if (c == '\\' && at + 1 < len && (text[at + 1] == 'n' || text[at + 1] == '\\'))
            c = text[++at] == 'n' ? '\n' : '\\';
        p.status_name[out++] = c;
    }
    p.status_name[out] = '\0';
    p.has_status_name = true;
}

// One status line of `len` bytes, followed by its newline or a NUL;
// returns the line it was. A status file has some forty lines before the
// last one wanted, so the key is picked by its first four bytes at once.
uint32_t parse_status_line(const char *line, size_t len, uint32_t wanted, ScannedProcess &p)
{
    long v = 0;
    ProcessMemory &mem = p.memory;
    if (len < 5)
        return 0;
    switch (key4(line)) {
    case key4("VmRS"):
        if (!(wanted & line_rss) || len < 6 || !key_rest(line, "S:"))
            return 0;
        if (status_number(line, 6, v))
            p.entry.rss_kb = mem.rss_kb = v;
        return line_rss;
    case key4("VmSw"):
        if (!(wanted & line_swap) || len < 7 || !key_rest(line, "ap:"))
            return 0;
        if (status_number(line, 7, v))
            mem.swap_kb = v;
        return line_swap;
    case key4("VmPT"):
        if (!(wanted & line_pte) || len < 6 || !key_rest(line, "E:"))
            return 0;
        if (status_number(line, 6, v))
            mem.pte_kb = v;
        return line_pte;
    case key4("Stat"):
        if (!(wanted & line_state) || len < 6 || !key_rest(line, "e:"))
            return 0;
        {
            const char *c = line + 6;
            while (*c == ' ' || *c == '\t')
                c++;
            mem.state = *c >= 'A' && *c <= 'Z' ? *c : '?';
        }
        return line_state;
    case key4("PPid"):
        if (!(wanted & line_ppid) || !key_rest(line, ":"))
            return 0;
        if (status_number(line, 5, v) && v >= 0 && v <= INT32_MAX)
            mem.ppid = static_cast<int32_t>(v);
        return line_ppid;
    case key4("Uid:"):
        if (!(wanted & line_uid))
            return 0;
        if (status_number(line, 4, v) && v >= 0 && v <= UINT32_MAX)
            p.uid = v;
        return line_uid;
    case key4("Thre"):
        if (!(wanted & line_threads) || len < 8 || !key_rest(line, "ads:"))
            return 0;
        if (status_number(line, 8, v) && v >= 0 && v <= INT32_MAX)
            p.threads = static_cast<int32_t>(v);
        return line_threads;
    case key4("Name"):
        if (!(wanted & line_name) || !key_rest(line, ":"))
            return 0;
        unescape_status_name(line + 5, len - 5, p);
        return line_name;
    default:
        return 0;
    }
}

// The thread count is wanted for field_tasks only to find a zombie main
// thread's live threads: once State shows a live main thread, the walk
// stops at VmSwap, five lines earlier.
bool threads_only_for_zombie(uint32_t fields)
{
    return (fields & field_tasks) && !(fields & field_status_threads);
}

// Parses whole lines of buf[0, len), NUL-terminated; returns the bytes used (the start of an
// unfinished last line unless `at_end`). `seen` gathers the lines met; `wanted` loses
// line_threads when `zombie_only` and the main thread is no zombie.
size_t parse_status_lines(char *buf, size_t len, bool at_end, uint32_t &wanted, bool zombie_only,
                          uint32_t &seen, ScannedProcess &p)
{
    const char *at = buf, *stop = buf + len;
    while (at < stop && (seen & wanted) != wanted) {
        const char *nl = static_cast<const char *>(memchr(at, '\n', static_cast<size_t>(stop - at)));
        if (!nl && !at_end)
            break;
        // Every field parser stops at the newline (or the NUL after the text).
        const char *end = nl ? nl : stop;
        uint32_t line = parse_status_line(at, static_cast<size_t>(end - at), wanted, p);
        seen |= line;
        if (line == line_state && zombie_only && p.memory.state != 'Z')
            wanted &= ~line_threads;
        at = nl ? nl + 1 : stop;
    }
    return static_cast<size_t>(at - buf);
}

// The status lines of `fields`, stopping after the last one wanted; a line
// longer than the buffer is skipped.
bool read_status(ProcessWalk &walk, ScannedProcess &p, const char *name, uint32_t fields)
{
    RelativePath path = pid_file(walk, p.entry.pid, name);
    int fd = openat(walk.dir_fd, path.text, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return note(walk, p, outcome_of(errno), errno);
    uint32_t wanted = status_lines_for(fields), seen = 0;
    const bool zombie_only = threads_only_for_zombie(fields);
    char buf[status_chunk + 1];
    size_t kept = 0;
    int err = 0;
    for (;;) {
        size_t ask = status_chunk - kept;
        ssize_t n = read(fd, buf + kept, ask);
        if (n < 0) {
            err = errno;
            break;
        }
        size_t len = kept + static_cast<size_t>(n);
        buf[len] = '\0';
        bool at_end = static_cast<size_t>(n) < ask;
        size_t used = parse_status_lines(buf, len, at_end, wanted, zombie_only, seen, p);
        if (at_end || (seen & wanted) == wanted)
            break;
        kept = len - used;
        if (kept == status_chunk) // one line fills the buffer: skip it
            kept = 0;
        memmove(buf, buf + used, kept);
    }
    close(fd);
    if (err != 0)
        return note(walk, p, outcome_of(err), err);
    // A status file without a State line is not one the kernel wrote.
    if ((wanted & line_state) && p.memory.state == '\0')
        p.memory.state = '?';
    return true;
}

// Offers each thread of process `pid` other than its leader to `take`, in
// listing order, until it answers true; true when one did. A thread that
// exits or refuses meanwhile leaves the walk's counts alone.
bool each_other_thread(ProcessWalk &walk, int32_t pid, const std::function<bool(int32_t)> &take)
{
    RelativePath path = pid_file(walk, pid, "task");
    int fd = openat(walk.dir_fd, path.text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    alignas(8) char ents[4096];
    long n;
    bool found = false;
    while (!found && (n = syscall(SYS_getdents64, fd, ents, sizeof ents)) > 0) {
        for (long off = 0; off < n && !found;) {
            auto *e = reinterpret_cast<dirent64 *>(ents + off);
            off += e->d_reclen;
            int32_t tid = static_cast<int32_t>(strtol(e->d_name, nullptr, 10));
            if (tid <= 0 || tid == pid)
                continue;
            long vanished = walk.vanished, unreadable = walk.unreadable;
            found = take(tid);
            walk.vanished = vanished;
            walk.unreadable = unreadable;
        }
    }
    close(fd);
    return found;
}

// The main thread exited but others live on: the memory is theirs (the
// kernel takes the first thread that still has a memory map). Reads the
// status of the first other thread that shows Vm lines.
void read_live_thread_memory(ProcessWalk &walk, ScannedProcess &p)
{
    each_other_thread(walk, p.entry.pid, [&](int32_t tid) {
        char name[64];
        snprintf(name, sizeof name, "task/%d/status", tid);
        ScannedProcess thread{};
        thread.entry.pid = p.entry.pid;
        if (!read_status(walk, thread, name, field_status_memory) || thread.memory.rss_kb < 0)
            return false;
        p.memory.rss_kb = p.entry.rss_kb = thread.memory.rss_kb;
        p.memory.swap_kb = thread.memory.swap_kb;
        p.memory.pte_kb = thread.memory.pte_kb;
        p.memory_tid = tid;
        return true;
    });
}

} // namespace

bool read_thread_cgroup(ProcessWalk &walk, ScannedProcess &p)
{
    if (p.memory_tid == 0)
        return false;
    bool was_vanished = p.vanished, was_unreadable = p.unreadable;
    long vanished = walk.vanished, unreadable = walk.unreadable;
    char name[48];
    snprintf(name, sizeof name, "task/%d/cgroup", static_cast<int>(p.memory_tid));
    ssize_t n = read_small(walk, p, name, walk.cgroup_text, sizeof walk.cgroup_text, false);
    walk.vanished = vanished;
    walk.unreadable = unreadable;
    p.vanished = was_vanished;
    p.unreadable = was_unreadable;
    if (n < 0)
        return false;
    p.memcg = parse_cgroup_memcg(walk.cgroup_text, static_cast<size_t>(n), walk.memcg_version);
    return true;
}

namespace {

void reset(ScannedProcess &p, int32_t pid)
{
    memset(&p.entry, 0, sizeof p.entry);
    p.entry.pid = pid;
    p.memory = ProcessMemory{};
    p.threads = -1;
    p.uid = -1;
    p.start_ticks = -1;
    p.memory_tid = 0;
    p.status_name[0] = '\0';
    p.has_status_name = false;
    p.fields = 0;
    p.unreadable = false;
    p.vanished = false;
    p.memcg = std::string_view();
}

int32_t pid_of(const char *name)
{
    long long v = 0;
    for (const char *c = name; *c >= '0' && *c <= '9'; c++)
        v = std::min<long long>(v * 10 + (*c - '0'), INT32_MAX);
    return static_cast<int32_t>(v);
}

// Atomic: the window ranks on a thread of its own while its tests set the
// override on the main thread.
std::atomic<int> scale_override{-1}; // -1: ask the kernel
std::atomic<int> cached_scale{-1};   // the release's answer once asked

} // namespace

ProcessWalk::~ProcessWalk()
{
    if (dir_fd >= 0)
        close(dir_fd);
}

void parse_comm_text(const char *text, size_t len, char (&comm)[256])
{
    len = std::min(len, sizeof comm - 1);
    memcpy(comm, text, len);
    // Only the final newline is the kernel's: a name may hold one itself.
    if (len > 0 && comm[len - 1] == '\n')
        len--;
    comm[len] = '\0';
}

void parse_status_text(const char *text, size_t len, uint32_t fields, ScannedProcess &p)
{
    std::string copy(text, len);
    uint32_t wanted = status_lines_for(fields), seen = 0;
    parse_status_lines(&copy[0], copy.size(), true, wanted, threads_only_for_zombie(fields), seen,
                       p);
    if ((wanted & line_state) && p.memory.state == '\0')
        p.memory.state = '?';
}

int64_t parse_stat_start(const char *text, size_t len, char (&comm)[256], bool want_name)
{
    const char *end = text + len;
    const char *open = static_cast<const char *>(memchr(text, '(', len));
    // The name in parentheses may hold anything, also ") ": the fields
    // start after the last ')'.
    const char *close_at = static_cast<const char *>(memrchr(text, ')', len));
    if (!open || !close_at || close_at < open)
        return -1;
    if (want_name)
        parse_comm_text(open + 1, static_cast<size_t>(close_at - open - 1), comm);
    // starttime is field 22, the 20th after the name.
    const char *at = close_at + 1;
    for (int field = 3; field < 22; field++) {
        while (at < end && *at == ' ')
            at++;
        while (at < end && *at != ' ')
            at++;
        if (at >= end)
            return -1;
    }
    while (at < end && *at == ' ')
        at++;
    if (at >= end || *at < '0' || *at > '9')
        return -1;
    long long v = 0;
    for (; at < end && *at >= '0' && *at <= '9'; at++) {
        if (v > (LLONG_MAX - 9) / 10)
            return -1;
        v = v * 10 + (*at - '0');
    }
    return v;
}

std::string_view parse_cgroup_memcg(const char *text, size_t len, CgroupVersion version)
{
    if (version == CgroupVersion::none)
        return {};
    std::string_view all(text, len);
    while (!all.empty()) {
        size_t nl = all.find('\n');
        std::string_view line = all.substr(0, nl);
        all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
        size_t a = line.find(':');
        size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
        if (b == std::string_view::npos)
            continue;
        std::string_view id = line.substr(0, a), controllers = line.substr(a + 1, b - a - 1);
        bool match = false;
        if (version == CgroupVersion::v2) {
            match = id == "0" && controllers.empty();
        } else {
            while (!controllers.empty() && !match) {
                size_t comma = controllers.find(',');
                match = controllers.substr(0, comma) == "memory";
                controllers = comma == std::string_view::npos ? std::string_view()
                                                               : controllers.substr(comma + 1);
            }
        }
        if (match)
            return line.substr(b + 1);
    }
    return {};
}

bool read_fields(ProcessWalk &walk, ScannedProcess &p, uint32_t fields)
{
    const uint32_t had = p.fields;
    uint32_t want = fields & ~had;
    // The name comes from stat when stat is read anyway: one file fewer.
    if ((want & field_comm) && (want & field_start))
        want &= ~field_comm;
    if (p.vanished || walk.failure != 0 || want == 0)
        return !p.vanished && walk.failure == 0;
    p.fields |= want;
    auto going = [&walk, &p] { return !p.vanished && walk.failure == 0; };
    if (want & field_oom_score)
        p.entry.oom_score = read_int_field(walk, p, "oom_score");
    if (going() && (want & field_oom_score_adj))
        p.entry.oom_score_adj = read_int_field(walk, p, "oom_score_adj");
    if (going() && (want & (status_fields | field_tasks))) {
        read_status(walk, p, "status", want);
        if ((want & field_tasks) && going() && p.memory.state == 'Z' && p.threads > 1 &&
            p.memory.rss_kb < 0)
            read_live_thread_memory(walk, p);
    }
    if (going() && (want & field_comm)) {
        char buf[sizeof p.entry.comm];
        ssize_t n = read_small(walk, p, "comm", buf, sizeof buf);
        if (n >= 0)
            parse_comm_text(buf, static_cast<size_t>(n), p.entry.comm);
    }
    if (going() && (want & field_start)) {
        char buf[stat_file_size];
        ssize_t n = read_small(walk, p, "stat", buf, sizeof buf);
        bool name = !(had & field_comm);
        if (n >= 0)
            p.start_ticks = parse_stat_start(buf, static_cast<size_t>(n), p.entry.comm, name);
        if (name)
            p.fields |= field_comm;
    }
    if (going() && (want & field_cgroup)) {
        // A leader that exited is in no cgroup any more ("/"); the threads
        // that live on, and the memory the kernel charges and ranks, still
        // are: the live thread's file answers for the process.
        char name[48] = "cgroup";
        if (p.memory_tid != 0)
            snprintf(name, sizeof name, "task/%d/cgroup", static_cast<int>(p.memory_tid));
        ssize_t n =
            read_small(walk, p, name, walk.cgroup_text, sizeof walk.cgroup_text, false);
        if (n >= 0)
            p.memcg = parse_cgroup_memcg(walk.cgroup_text, static_cast<size_t>(n),
                                         walk.memcg_version);
    }
    return going();
}

bool walk_processes(ProcessWalk &walk, const std::function<void(ScannedProcess &)> &each)
{
    if (walk.dir_fd < 0)
        walk.dir_fd = open(walk.proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (walk.dir_fd < 0)
        return false;
    alignas(8) char ents[32768];
    ScannedProcess p;
    for (;;) {
        long n = syscall(SYS_getdents64, walk.dir_fd, ents, sizeof ents);
        if (n < 0) {
            walk.failure = errno;
            return false;
        }
        if (n == 0)
            break;
        for (long off = 0; off < n;) {
            auto *e = reinterpret_cast<dirent64 *>(ents + off);
            off += e->d_reclen;
            // Only the first character is tested: it drops self, thread-self,
            // sys and the other non-process names.
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            walk.listed++;
            reset(p, pid_of(e->d_name));
            if (walk.preread && walk.preread->entry.pid == p.entry.pid) {
                p = *walk.preread; // then only what it lacks is read
                walk.unreadable += p.unreadable ? 1 : 0;
            }
            read_fields(walk, p, walk.fields);
            if (walk.failure != 0) {
                errno = walk.failure;
                return false;
            }
            if (!p.vanished)
                each(p);
            if (walk.failure != 0) {
                errno = walk.failure;
                return false;
            }
        }
    }
    return true;
}

bool scan_each_process(const std::string &proc_root,
                       const std::function<void(const ScannedProcess &)> &each)
{
    ProcessWalk walk;
    walk.proc_root = proc_root;
    walk.fields = field_comm | field_oom_score | field_oom_score_adj | field_status_memory;
    return walk_processes(walk, [&each](ScannedProcess &p) { each(p); });
}

bool scan_processes(std::vector<ProcessEntry> &out, const std::string &proc_root)
{
    // procfs counts its processes in the root's link count: room for all of
    // them at once keeps the vector from doubling (and copying) its way up.
    struct stat st;
    size_t before = out.size();
    if (stat(proc_root.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_nlink < (1u << 20))
        out.reserve(out.size() + st.st_nlink);
    bool ok = scan_each_process(proc_root, [&out](const ScannedProcess &p) {
        out.push_back(p.entry);
    });
    if (!ok && out.size() == before)
        return false;
    if (!ok) {
        int err = errno;
        out.resize(before);
        errno = err;
    }
    return ok;
}

int64_t read_start_ticks(const std::string &proc_root, int32_t pid)
{
    ProcessWalk walk;
    walk.proc_root = proc_root;
    walk.dir_fd = open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (walk.dir_fd < 0)
        return -1;
    ScannedProcess p{};
    reset(p, pid);
    return read_fields(walk, p, field_start) ? p.start_ticks : -1;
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

std::string kernel_release()
{
    struct utsname u;
    return uname(&u) == 0 ? u.release : "";
}

bool kernel_uses_doubled_scale()
{
    int forced = scale_override.load();
    if (forced >= 0)
        return forced == 1;
    if (cached_scale.load() < 0)
        cached_scale.store(kernel_release_uses_doubled_scale(kernel_release()) ? 1 : 0);
    return cached_scale.load() == 1;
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
