// Reading the kernel log; see kernel_log.h. /dev/kmsg hands out one record
// per read(2), starting at the oldest record still in the ring buffer for a
// fresh descriptor; EAGAIN (non-blocking) means the reader caught up, EPIPE
// that records were overwritten under it.
#include "ranking/kernel_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/klog.h>
#include <unistd.h>

namespace {

// Collects kernel log records from /dev/kmsg or, when that cannot be opened, from syslog(2), and
// reads the OOM kill counter of a vmstat file. Both log sources end up as LogRecord values:
// read_kmsg passes what one read returns to parse_kmsg_record, while read_syslog fetches the whole
// text at once for parse_syslog_text to split into lines. read_kernel_log chooses between them and
// explains a failure of both. The parsers work on plain strings and share take_number, which moves
// its pointer past the digits it used.
bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Valid only after is_hex. Setting bit 0x20 makes a letter lower case: 'F' becomes 'f', and
    // 'f' - 'a' + 10 = 15.
    return (c | 0x20) - 'a' + 10;
}

// /dev/kmsg writes bytes below 0x20, from 0x7f, and the backslash itself
// as \xNN.
std::string unescape_kmsg(const char *p, size_t n)
{
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; i++) {
        // Decoded text is not scanned again, so \x5cx41 yields a backslash followed by x41. An
        // escape cut short by the end stays as written.
        if (p[i] == '\\' && i + 3 < n && p[i + 1] == 'x' && is_hex(p[i + 2]) &&
            is_hex(p[i + 3])) {
            out += static_cast<char>(hex_value(p[i + 2]) * 16 + hex_value(p[i + 3]));
            i += 3;
        } else {
            out += p[i];
        }
    }
    return out;
}

// Digits at `p` up to `end`, into `v`; false without any digit.
bool take_number(const char *&p, const char *end, uint64_t &v)
{
    const char *start = p;
    v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        // Stops before the next step could wrap around: once this test has passed, v * 10 + 9
        // still fits.
        if (v > (UINT64_MAX - 9) / 10)
            return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        p++;
    }
    return p != start;
}

int64_t timespec_usec(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

using EachRecord = std::function<void(const LogRecord &)>;

// A record kept, or handed to `each` when there is one.
void take_record(LogRecord &&r, KernelLog &out, const EachRecord &each)
{
    if (each)
        each(r);
    else
        out.records.push_back(std::move(r));
}

bool read_kmsg(const std::string &path, KernelLog &out, int &open_errno, const EachRecord &each)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        open_errno = errno;
        return false;
    }
    // A record is at most 8 KiB (older kernels) or 2 KiB with its
    // dictionary; a larger buffer is never refused.
    std::string buf(16384, '\0');
    std::string raw; // one record's bytes, its room reused from record to record
    for (;;) {
        ssize_t n = read(fd, &buf[0], buf.size());
        if (n < 0) {
            if (errno == EPIPE) {
                out.lost++;
                continue;
            }
            if (errno == EINTR)
                continue;
            break; // EAGAIN: the end of the buffer; anything else ends the read too
        }
        if (n == 0)
            break;
        LogRecord r;
        raw.assign(buf, 0, static_cast<size_t>(n));
        if (parse_kmsg_record(raw, r))
            take_record(std::move(r), out, each);
    }
    close(fd);
    out.source = path;
    return true;
}

bool read_syslog(KernelLog &out, int &read_errno, const EachRecord &each)
{
    int size = klogctl(10 /* SYSLOG_ACTION_SIZE_BUFFER */, nullptr, 0);
    if (size <= 0) {
        read_errno = size < 0 ? errno : ENODATA;
        return false;
    }
    std::string buf(static_cast<size_t>(size), '\0');
    int n = klogctl(3 /* SYSLOG_ACTION_READ_ALL */, &buf[0], size);
    if (n < 0) {
        read_errno = errno;
        return false;
    }
    buf.resize(static_cast<size_t>(n));
    for (LogRecord &r : parse_syslog_text(buf))
        take_record(std::move(r), out, each);
    out.source = "syslog(2)";
    return true;
}

} // namespace

bool parse_kmsg_record(const std::string &raw, LogRecord &out)
{
    const char *p = raw.data();
    const char *end = p + raw.size();
    const char *semi = static_cast<const char *>(memchr(p, ';', raw.size()));
    if (!semi)
        return false;
    uint64_t prio = 0, seq = 0, usec = 0;
    // The position is checked against semi before each separator is read, so header parsing never
    // runs into the text. "30,5,1200,-;hi" gives level 30 & 7 = 6, facility 30 >> 3 = 3, seq 5 and
    // usec 1200.
    if (!take_number(p, semi, prio) || p >= semi || *p++ != ',' || !take_number(p, semi, seq) ||
        p >= semi || *p++ != ',' || !take_number(p, semi, usec) || p >= semi || *p++ != ',' ||
        p >= semi || prio > 1023)
        return false; // facilities end at 23: a larger value is not the kernel's header
    char flag = *p;
    const char *text = semi + 1;
    // The message ends at the first newline; dictionary lines follow it.
    const char *nl = static_cast<const char *>(memchr(text, '\n', static_cast<size_t>(end - text)));
    const char *text_end = nl ? nl : end;
    // Written only after the header has passed, so a refused record leaves the caller's value
    // untouched.
    out = LogRecord();
    out.seq = seq;
    out.usec = usec > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(usec);
    out.level = static_cast<int>(prio & 7);
    out.facility = static_cast<int>(prio >> 3);
    // Before 4.9 a fragment that continues the record before it says '+'.
    out.continuation = flag == '+';
    out.text = unescape_kmsg(text, static_cast<size_t>(text_end - text));
    return true;
}

std::vector<LogRecord> parse_syslog_text(const std::string &text)
{
    std::vector<LogRecord> records;
    size_t pos = 0;
    uint64_t line_no = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t stop = nl == std::string::npos ? text.size() : nl;
        std::string line = text.substr(pos, stop - pos);
        pos = stop + 1;
        LogRecord r;
        r.seq = line_no++;
        const char *p = line.c_str();
        const char *end = p + line.size();
        uint64_t prio = 0;
        // p may have moved past the '<' even when this test fails, so the other branch takes its
        // text from line, not from p.
        if (*p == '<' && (p++, take_number(p, end, prio)) && prio <= 1023 && p < end &&
            *p == '>') {
            p++;
            r.level = static_cast<int>(prio & 7);
            r.facility = static_cast<int>(prio >> 3);
            // "[%5lu.%06lu] "
            const char *q = p;
            // q runs ahead on trial and p follows only once the whole stamp matches, so a message
            // that merely starts with '[' keeps it. "[   12.345678] " gives 12 * 1000000 + 345678
            // = 12345678.
            if (q < end && *q == '[') {
                q++;
                while (q < end && *q == ' ')
                    q++;
                uint64_t secs = 0, frac = 0;
                const char *frac_start = nullptr;
                // Exactly six digits are required because frac is added as microseconds: "12.5"
                // would otherwise count as 5 of them.
                if (take_number(q, end, secs) && q < end && *q == '.' &&
                    (frac_start = ++q, take_number(q, end, frac)) && q - frac_start == 6 &&
                    q < end && *q == ']') {
                    q++;
                    if (q < end && *q == ' ')
                        q++;
                    if (secs < static_cast<uint64_t>(INT64_MAX / 1000000 - 1))
                        r.usec = static_cast<int64_t>(secs * 1000000 + frac);
                    p = q;
                }
            }
            r.text.assign(p, static_cast<size_t>(end - p));
        } else {
            // A line without a valid priority, an empty one included, is kept whole and marked as
            // continuing the one before it.
            r.continuation = true;
            r.text = line;
        }
        if (line.empty() && nl == std::string::npos)
            break;
        records.push_back(std::move(r));
    }
    return records;
}

bool read_kernel_log(const KernelLogSource &src, KernelLog &out, std::string &error,
                     bool &denied, const std::function<void(const LogRecord &)> &each)
{
    out = KernelLog();
    denied = false;
    int kmsg_errno = 0, syslog_errno = 0;
    if (read_kmsg(src.kmsg_path, out, kmsg_errno, each))
        return true;
    if (src.try_syslog && read_syslog(out, syslog_errno, each))
        return true;
    auto refused = [](int e) { return e == EPERM || e == EACCES; };
    denied = refused(kmsg_errno) && (!src.try_syslog || refused(syslog_errno));
    error = src.kmsg_path + ": " + strerror(kmsg_errno);
    if (src.try_syslog)
        error += std::string(", syslog(2): ") + strerror(syslog_errno);
    return false;
}

// Added to a time since boot, this gives wall-clock time: at 1000 s real and 300 s monotonic the
// result is 700 s, so a record at 100 s falls at 800 s. Setting the system clock changes later
// results.
int64_t boot_time_usec() { return timespec_usec(CLOCK_REALTIME) - timespec_usec(CLOCK_MONOTONIC); }

bool read_vmstat_oom_kills(const std::string &vmstat_path, int64_t &count, std::string &error)
{
    FILE *f = fopen(vmstat_path.c_str(), "r");
    if (!f) {
        error = vmstat_path + ": " + strerror(errno);
        return false;
    }
    char line[256];
    bool found = false;
    while (fgets(line, sizeof line, f)) {
        // The space after the name keeps longer counter names that begin alike from matching.
        if (strncmp(line, "oom_kill ", 9) == 0) {
            char *end = nullptr;
            long long v = strtoll(line + 9, &end, 10);
            // count is written only for a number that is present and not negative; otherwise the
            // caller's value stays as it was.
            if (end != line + 9 && v >= 0) {
                count = v;
                found = true;
            }
            break;
        }
    }
    fclose(f);
    if (!found)
        error = vmstat_path + ": no oom_kill line";
    return found;
}
