// --history: what already died. The OOM kills in the kernel log, newest
// first, one row each (TIME, KIND, DOMAIN, VICTIM, RSS, ADJ, ASKED BY,
// GROUP); with --why the replay of each report's task dump; with --json one
// object (written by json_history in report/machine_output.h). Start with
// report_history, which reads; history_table formats what was read.
// No X header may be included anywhere under report/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ranking/kernel_log.h"
#include "ranking/oom_report.h"
#include "report/console.h"

// Everything one history view shows.
struct HistoryView {
    OomHistory history;
    std::string source;          // where the log was read ("/dev/kmsg", "syslog(2)")
    int lost = 0;                // records overwritten while reading
    int64_t boot_usec = 0;       // wall-clock microseconds at boot
    int64_t oom_kills_total = -1; // /proc/vmstat oom_kill; -1 unreadable
    ReplayTotals totals;         // what the replays rank with
};

// Where a history run reads; the real places by default.
struct HistoryPlaces {
    KernelLogSource log;
    std::string vmstat = "/proc/vmstat";
    std::string meminfo = "/proc/meminfo";
    bool boot_given = false;     // use boot_usec instead of the clocks (tests)
    int64_t boot_usec = 0;
    long page_size = 0;          // 0: sysconf(_SC_PAGESIZE)
    // The totals of meminfo as a ranking of the same run read them (pages of
    // page_size); then meminfo is not read again.
    const MemoryTotals *totals = nullptr;
};

// Reads the log, the kill count and the totals. False with the error line
// (exit code 1) when the log cannot be read.
bool read_history(const HistoryPlaces &places, HistoryView &view, std::string &error);

// "2026-12-24T15:50:36Z" for a wall-clock time in microseconds (one-second
// resolution, as the CSV logs write it); "?" for a negative stamp.
std::string iso_utc(int64_t wall_usec);

// The wall-clock time of a monotonic stamp; -1 when the stamp is unknown.
int64_t wall_usec_of(const HistoryView &view, int64_t usec);

// How a history view is shown: the console words that shape it.
struct HistoryShape {
    int top = 10;
    bool why = false;  // --why: the replay lines under each row
    bool json = false; // --json: the object instead of the table
    bool wide = false; // --wide: the victim's user, unit or container, command line
};

// The table: a header and up to `top` kills, newest first; with `why` the
// replay lines under each row; then the partial count and the last line,
// from when the log goes back. With `wide` each row ends with the victim's
// USER (its uid's name, one lookup per distinct uid), the UNIT/CONTAINER of
// its memory cgroup and the command line, "-" as the process is gone.
std::string history_table(const HistoryView &view, int top, bool why, bool wide = false);

// --history [--why] [-n N] [--json] [--wide] as a console run: the table or
// the JSON object into run.out, or the error line and exit code 1.
void report_history(ConsoleRun &run, const HistoryShape &shape, const HistoryPlaces &places);

// The newest kill of each domain (the memory cgroup that ran out, or "-"
// with the kind for the others), for the Prometheus file.
struct LastOomKill {
    std::string domain;       // oom_memcg path, "-" when the OOM was not a cgroup's
    OomKind kind = OomKind::unknown;
    double timestamp_seconds = 0; // wall clock, seconds since the epoch
};
std::vector<LastOomKill> last_kill_per_domain(const HistoryView &view);

// The help lines of --history.
void history_help(std::string &out);
