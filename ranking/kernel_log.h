// The kernel's log as records: read from /dev/kmsg (every record still in
// the ring buffer, without blocking), or where that cannot be opened through
// syslog(2), and the machine-wide OOM kill count of /proc/vmstat. Start with
// read_kernel_log; parse_kmsg_record and parse_syslog_text are the two
// formats, pure functions over text for tests and the fuzzer. The reports in
// the records are read by ranking/oom_report.h.
// No X header may be included anywhere under ranking/.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One message of the kernel log.
struct LogRecord {
    uint64_t seq = 0;        // sequence number (/dev/kmsg); the line's index for syslog(2)
    int64_t usec = -1;       // the kernel's monotonic stamp, microseconds since boot; -1 none
    int level = -1;          // 0 (emerg) .. 7 (debug); -1 unknown
    int facility = -1;       // 0 the kernel's own; 1 and up written from user space; -1 unknown
    bool continuation = false; // a fragment that continues the record before it
    std::string text;        // the message, any bytes, without the trailing newline
};

// /dev/kmsg: "prio,seq,usec,flags[,...];message" and dictionary lines
// starting with a space. \xNN escapes in the message are undone, so names
// come back as the bytes the kernel had. False for a record that does not
// have this form.
bool parse_kmsg_record(const std::string &raw, LogRecord &out);

// The text of syslog(2) SYSLOG_ACTION_READ_ALL: lines "<prio>[ secs.usecs] message";
// the stamp may be missing (printk.time off). Lines without "<prio>" continue
// the message before them. `seq` counts lines from 0.
std::vector<LogRecord> parse_syslog_text(const std::string &text);

// Where the log is read; every place is a parameter for tests.
struct KernelLogSource {
    std::string kmsg_path = "/dev/kmsg";
    bool try_syslog = true;  // fall back to syslog(2) when kmsg_path cannot be opened
};

struct KernelLog {
    std::vector<LogRecord> records; // oldest first
    std::string source;             // "/dev/kmsg" (the path read) or "syslog(2)"
    int lost = 0;                   // records overwritten while reading (EPIPE)
};

// Reads every record still in the ring buffer. False with an error text when
// neither source can be read; `denied` then says the kernel refused (EPERM
// or EACCES: kernel.dmesg_restrict for a user without CAP_SYSLOG).
// With `each`, every record is handed to it in log order instead of being
// kept in out.records, so that a long log is never held whole.
bool read_kernel_log(const KernelLogSource &src, KernelLog &out, std::string &error,
                     bool &denied,
                     const std::function<void(const LogRecord &)> &each = nullptr);

// Microseconds of the wall clock at boot as the log's stamps count it
// (CLOCK_REALTIME minus CLOCK_MONOTONIC, now): a stamp plus this is the
// record's wall-clock time.
int64_t boot_time_usec();

// The oom_kill line of a vmstat file: kills since boot, machine-wide and in
// every cgroup. False with an error text when the file cannot be read or has
// no such line (kernels before 4.13).
bool read_vmstat_oom_kills(const std::string &vmstat_path, int64_t &count, std::string &error);
