// The kernel's own badness of a process (what the OOM killer compares) and the
// oom_score it reports from it. Start with oom_badness, then
// oom_score_from_badness; ScaleEvidence decides which score scale the running
// kernel reports. No X header may be included anywhere under ranking/.
#pragma once

#include <cstdint>
#include <string>

#include "ranking/meminfo.h"

// The memory of one process as the OOM killer counts it, read from the
// status file the scan already opens. -1 keeps "unknown" apart from zero:
// a process without a memory map (kernel thread, zombie) has no Vm lines.
struct ProcessMemory {
    long rss_kb = -1;   // VmRSS, kB (file, anonymous and shared resident pages)
    long swap_kb = -1;  // VmSwap, kB (swapped-out anonymous pages)
    long pte_kb = -1;   // VmPTE, kB (page tables)
    char state = '\0';  // first letter of State: R, S, D, Z, X, ...; '\0' unknown
    int32_t ppid = -1;  // PPid; -1 unknown
};

// Why the kernel never picks a process; `none` means it can be picked.
enum class NeverPicked : uint8_t {
    none,
    adj_min,        // oom_score_adj -1000
    no_memory_map,  // kernel thread, or memory already released
    machine_init,   // pid 1 of the machine's first pid namespace
    exiting,        // zombie or dead
    unknown,        // the status file could not be read: nothing to judge by
    vfork_child,    // between vfork and exec: shares its parent's memory map
    kernel_zero,    // the kernel reports oom_score 0 where the formula gives more
};

// Short text for a NeverPicked value: "adj -1000", "kernel thread",
// "machine init", "exiting", "unreadable", "vfork child", "the kernel
// reports 0"; "" for none.
const char *never_picked_text(NeverPicked why);

// The badness of one process for a given total (kernel's oom_badness).
// Fields are in pages; `points` is what the kernel compares, valid only when
// `never` is none.
struct Badness {
    NeverPicked never = NeverPicked::unknown;
    int64_t memory_pages = 0; // resident + swapped + page-table pages
    int64_t adj_pages = 0;    // oom_score_adj * (total_pages / 1000), signed
    int64_t points = 0;       // memory_pages + adj_pages
};

// What oom_badness needs besides the total.
struct BadnessInput {
    ProcessMemory memory;
    int32_t pid = 0;
    int32_t oom_score_adj = 0;
    bool initial_pid_namespace = true; // the /proc tree shows the machine's own pids
    long page_size = 4096;             // bytes, from sysconf
};

// The kernel's formula: never-picked cases first, then
// pages(rss + swap + pte) + adj * (total_pages / 1000), integer division first.
Badness oom_badness(const BadnessInput &in, int64_t total_pages);

// The score scale a kernel reports oom_score on.
enum class ScoreScale : uint8_t {
    classic, // before 5.9: badness * 1000 / total, killable floored at 1; 0..1000
    doubled, // 5.9 on: (1000 + badness * 1000 / total) * 2 / 3; 0..2000
};

// The oom_score the kernel would report for `b` with `total_pages` as the
// total (RAM + swap machine-wide, the cgroup's total for a cgroup OOM).
// Never-picked processes score 0 on both scales.
int32_t oom_score_from_badness(const Badness &b, int64_t total_pages, ScoreScale scale);

// Memory thousandths and adjustment thousandths of the total, as --why shows
// them: rounded to the nearest, halves away from zero, so that an adjustment
// of +100 reads +100 even where the kernel's whole-page steps make it a hair
// under (5100 of 51200 pages). The scores themselves keep the kernel's
// divisions toward zero.
int64_t thousandths_of(int64_t pages, int64_t total_pages);

// RAM + swap in pages, from MemTotal and SwapTotal (kB) of a meminfo file.
// False with an error text when the file or MemTotal cannot be read.
struct MemoryTotals {
    int64_t ram_pages = 0;  // MemTotal
    int64_t swap_pages = 0; // SwapTotal; 0 when the line is missing
    int64_t total_pages() const { return ram_pages + swap_pages; }
};
// `figures`, when given, gets every line read (also when MemTotal is missing).
bool read_memory_totals(const std::string &meminfo_path, long page_size, MemoryTotals &out,
                        std::string &error, MeminfoFigures *figures = nullptr);

// Evidence, process by process, for the scale the running kernel reports:
// a score above 1000 only exists on the doubled scale; otherwise a score that
// matches one scale's prediction (within rounding) and not the other's is a
// vote for that scale.
struct ScaleEvidence {
    int doubled_votes = 0;
    int classic_votes = 0;
};
void weigh_scale_evidence(ScaleEvidence &ev, int32_t reported, const Badness &b,
                          int64_t total_pages);
// The scale the votes show; the release string decides a tie (also no votes).
ScoreScale decide_scale(const ScaleEvidence &ev, bool release_says_doubled);

// The memory pages of a status figure in kB (pages = kB * 1024 / page size);
// an unknown (-1) figure counts 0.
int64_t kb_to_pages(long kb, long page_size);

// The kernel skips some processes the formula cannot see as skipped (a vfork
// child before its exec, a victim whose memory is already being reaped) and
// then reports oom_score 0 for them. A reported 0 where the formula predicts
// more on the scale `scale` (against the machine's total) means the kernel
// never picks the process; `shares_parent_mm` says whether it is a vfork
// child. `b` is left alone when the report and the formula agree.
void apply_reported_zero(Badness &b, int32_t reported, int32_t predicted, bool shares_parent_mm);

// Rows whose badness lies within this many pages of the first pickable row
// are a close call: between the prediction and the kill, reclaim swaps
// pages out and the kernel's per-CPU counters (up to 64 pages a thread) are
// folded in, so their order is not known. Chosen from measurement (see
// README: close calls).
constexpr int64_t close_call_pages = 64;

// `row` is a close call against `first` (the first pickable row): both
// pickable and their badness at most close_call_pages apart.
bool is_close_call(const Badness &first, const Badness &row);
