// The OOM killer's reports in the kernel log, read back: one OomKill per
// kill, with the victim, the domain that ran out, who asked, the group kill
// and the task dump the kernel ranked; and the replay of that dump with
// killrank's badness. Start with parse_oom_reports (a pure function over the
// records of ranking/kernel_log.h), then replay_task_dump.
//
// The formats differ by kernel version, and the parser takes each piece by
// its own words rather than by a version number: the summary line
// "oom-kill:constraint=..." (4.19 on, printed in fragments that other
// messages may split), "Kill process N (name) score S or sacrifice child"
// (before 5.0), "Killed process N (name) total-vm:..." with shmem-rss (4.6
// on), UID (5.3 on), pgtables and oom_score_adj (5.10 on), and task dump
// columns named by their header line (nr_ptes before 4.15, rss_anon,
// rss_file and rss_shmem in 6.x). The log is outside input: a name may hold
// any bytes, and a report whose beginning or kill line is missing is counted
// as partial, never completed by guessing. One exception: the kernel prints a
// report's head at most ten times in five seconds, and later kills log their
// kill line alone; such a line is a kill all the same, listed with what it
// tells (headless) and nothing more.
// No X header may be included anywhere under ranking/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ranking/kernel_log.h"

// What ran out, from the summary's constraint.
enum class OomKind : uint8_t {
    unknown,   // an older report that does not say
    machine,   // CONSTRAINT_NONE: the whole machine
    memcg,     // CONSTRAINT_MEMCG: a memory cgroup's limit
    cpuset,    // CONSTRAINT_CPUSET
    mempolicy, // CONSTRAINT_MEMORY_POLICY
};

// "machine", "memcg", "cpuset", "mempolicy"; "?" for unknown.
const char *oom_kind_name(OomKind kind);

// One row of the task dump (vm.oom_dump_tasks); sizes in pages unless named.
struct TaskDumpRow {
    int32_t pid = 0;
    int64_t uid = -1;
    int32_t tgid = 0;
    int64_t total_vm = -1;       // pages
    int64_t rss = -1;            // pages: anonymous + file + shmem
    int64_t pgtables_bytes = -1; // bytes (4.15 on)
    int64_t pgtable_pages = -1;  // nr_ptes + nr_pmds, pages (before 4.15)
    int64_t swapents = -1;       // pages swapped out
    int32_t oom_score_adj = 0;
    std::string name;            // any bytes
};

// One kill, and the report that led to it.
struct OomKill {
    uint64_t seq = 0;              // the kill line's record
    int64_t usec = -1;             // its monotonic stamp, microseconds since boot; -1 none
    OomKind kind = OomKind::unknown;
    std::string domain;            // the memory cgroup that ran out; "" machine-wide or not said
    std::string task_memcg;        // the victim's memory cgroup; "" not said
    // The victim.
    int32_t pid = 0;
    std::string name;
    int64_t uid = -1;              // -1: not in the report
    int64_t total_vm_kb = -1, anon_rss_kb = -1, file_rss_kb = -1, shmem_rss_kb = -1;
    int64_t pgtables_kb = -1;      // from the kill line, else from the victim's dump row; -1 none
    bool adj_known = false;        // from the kill line, else from the dump row
    int32_t oom_score_adj = 0;
    int64_t score = -1;            // "score S" of the chosen task before 5.0; -1 none
    int32_t chosen_pid = 0;        // the task the kernel chose (summary, "Kill process"); 0 not said.
                                   // Before 5.0 a child of it could be killed in its place.
    // The task that invoked the OOM killer.
    std::string asked_by;
    int32_t asked_by_pid = -1;     // -1: no stack header with its PID
    int32_t asked_by_adj = 0;
    std::string gfp_mask;          // as printed, e.g. "0xcc0(GFP_KERNEL)"
    int order = -1;
    std::string message;           // the kill line's reason, e.g. "Memory cgroup out of memory"
    // memory.oom.group: the cgroup killed whole, and the others killed with the victim.
    std::string group;
    int group_killed = 0;
    // What the OOM reaper took back afterwards.
    bool reaped = false;
    // The memory cgroup's limits as the report shows them, kB; -1 not shown.
    int64_t limit_kb = -1;
    int64_t memsw_limit_kb = -1;   // v1 memory+swap
    int64_t swap_limit_kb = -1;    // v2 swap
    bool dump_seen = false;        // the task dump's header was there
    bool headless = false;         // only the kill line is in the log: no domain, asker or dump
    std::vector<TaskDumpRow> tasks;
};

struct OomHistory {
    std::vector<OomKill> kills; // in log order, oldest first
    int partial = 0;            // reports skipped: beginning, kill line or dump cut off
    int64_t earliest_usec = -1; // stamp of the oldest record read; -1 none
};

OomHistory parse_oom_reports(const std::vector<LogRecord> &records);

// The same parse record by record, so that a long log is never held whole:
// feed_oom_report every record in log order, then finish_oom_reports.
// parse_oom_reports is these two over a vector.
struct OomReportParse {
    OomHistory out;
    bool open = false;       // a report is being read
    OomKill report;          // its figures so far
    std::string summary;     // the summary line as its fragments arrive
    bool summary_open = false;
    std::string stats_memcg; // the cgroup of "Memory cgroup stats for ..."
    std::vector<std::string> columns;
    bool in_dump = false;
    bool cpuset_root = false, no_nodemask = false; // older reports: what the header says
    long last_kill = -1;     // index of the kill the group and reaper lines belong to
    bool group_open = false; // "Tasks in ... are going to be killed" seen for it
    int64_t group_usec = -1; // when; the group's kill lines follow within moments
};
void feed_oom_report(OomReportParse &st, const LogRecord &record);
OomHistory finish_oom_reports(OomReportParse &st);

// anon + file + shmem kB of the kill line; -1 when none of them is known.
int64_t resident_kb(const OomKill &kill);

// What the replay of a task dump ranks with.
struct ReplayTotals {
    long page_size = 4096;   // bytes per page of the machine that wrote the report
    int64_t ram_pages = 0;   // the machine's RAM, for a machine-wide report
    int64_t swap_pages = 0;  // the machine's swap
};

struct ReplayCandidate {
    TaskDumpRow row;
    int64_t badness = 0;     // pages: rss + swap + page tables + adj * total / 1000
    bool never = false;      // oom_score_adj -1000: never picked
};

enum class ReplayVerdict : uint8_t {
    none,    // no task dump to replay
    same,    // killrank's rule picks the process the kernel killed
    differs, // it picks another, or the victim is not where the rule would find it
};

struct Replay {
    ReplayVerdict verdict = ReplayVerdict::none;
    std::string why;                    // one sentence
    int64_t total_pages = 0;            // what the adjustment's share is of
    std::string total_from;             // "the cgroup's limit", "RAM + swap of this machine"
    std::vector<ReplayCandidate> ranked; // every pickable row, killrank's order
};

// Ranks the dump with killrank's badness (ranking/badness.h) and compares
// its first with the victim. Equal badness: the kernel keeps the later task
// in its walk, which the dump lists in the same order.
Replay replay_task_dump(const OomKill &kill, const ReplayTotals &totals);
