// The kernel's badness and oom_score formulas (mm/oom_kill.c, fs/proc/base.c)
// in user space; see badness.h. All arithmetic is in signed 64-bit pages, as
// the kernel's long on a 64-bit machine.
#include "ranking/badness.h"

#include "ranking/meminfo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns the figures of one process into the badness the kernel would compare, and that into the
// score it would report on either scale. Control runs from oom_badness to oom_score_from_badness;
// weigh_scale_evidence compares those predictions with reported scores, and decide_scale turns the
// votes into a scale. apply_reported_zero may afterwards mark a process as never picked, so it has
// to run before is_close_call, which depends on that mark. Nothing is kept between calls: the
// votes live in the caller's ScaleEvidence.
const char *never_picked_text(NeverPicked why)
{
    switch (why) {
    case NeverPicked::none:
        return "";
    case NeverPicked::adj_min:
        return "adj -1000";
    case NeverPicked::no_memory_map:
        return "kernel thread";
    case NeverPicked::machine_init:
        return "machine init";
    case NeverPicked::exiting:
        return "exiting";
    case NeverPicked::unknown:
        return "unreadable";
    case NeverPicked::vfork_child:
        return "vfork child";
    case NeverPicked::kernel_zero:
        return "the kernel reports 0";
    }
    return "";
}

int64_t kb_to_pages(long kb, long page_size)
{
    // An unknown figure (-1) must not take anything off the sum. A part page is dropped: 10 kB
    // with 4096-byte pages gives 10240 / 4096 = 2.
    if (kb <= 0 || page_size <= 0)
        return 0;
    return static_cast<int64_t>(kb) * 1024 / page_size;
}

Badness oom_badness(const BadnessInput &in, int64_t total_pages)
{
    Badness b;
    const ProcessMemory &m = in.memory;
    if (m.state == '\0') {
        b.never = NeverPicked::unknown;
        return b;
    }
    // The order decides which reason is given when several apply: a zombie has no Vm lines either,
    // so its state is tested before the missing rss.
    if (in.pid == 1 && in.initial_pid_namespace)
        b.never = NeverPicked::machine_init;
    else if (m.state == 'Z' || m.state == 'X')
        b.never = NeverPicked::exiting;
    else if (m.rss_kb < 0)
        b.never = NeverPicked::no_memory_map;
    else if (in.oom_score_adj <= -1000)
        b.never = NeverPicked::adj_min;
    else
        b.never = NeverPicked::none;
    // Filled in for never-picked processes too, except an unreadable one, which returned above
    // with zeros.
    b.memory_pages = kb_to_pages(m.rss_kb, in.page_size) + kb_to_pages(m.swap_kb, in.page_size) +
                     kb_to_pages(m.pte_kb, in.page_size);
    b.adj_pages = static_cast<int64_t>(in.oom_score_adj) * (total_pages / 1000);
    b.points = b.memory_pages + b.adj_pages;
    return b;
}

int32_t oom_score_from_badness(const Badness &b, int64_t total_pages, ScoreScale scale)
{
    if (b.never != NeverPicked::none || total_pages <= 0)
        return 0;
    // For 50000 points of 1000000 pages the doubled scale gives (1000 + 50) * 2 / 3 = 700, the
    // classic one 50.
    if (scale == ScoreScale::doubled)
        return static_cast<int32_t>((1000 + b.points * 1000 / total_pages) * 2 / 3);
    // Before 5.9 the badness was unsigned and a killable task scored at
    // least 1 point before the scaling.
    int64_t points = b.points > 0 ? b.points : 1;
    return static_cast<int32_t>(points * 1000 / total_pages);
}

int64_t thousandths_of(int64_t pages, int64_t total_pages)
{
    if (total_pages <= 0)
        return 0;
    // Adding half the divisor before dividing rounds to the nearest, and working on the magnitude
    // makes both signs round alike. 5100 of 51200 gives 10251200 / 102400 = 100.
    int64_t magnitude = ((pages < 0 ? -pages : pages) * 2000 + total_pages) / (2 * total_pages);
    return pages < 0 ? -magnitude : magnitude;
}

bool read_memory_totals(const std::string &meminfo_path, long page_size, MemoryTotals &out,
                        std::string &error, MeminfoFigures *figures)
{
    MeminfoFigures m;
    bool read = read_meminfo(meminfo_path, m, error);
    if (figures)
        *figures = m;
    if (!read)
        return false;
    if (m.mem_total_kb <= 0 || page_size <= 0) {
        error = meminfo_path + ": no MemTotal";
        // The read itself succeeded, so errno says nothing useful until it is set here.
        errno = ENOENT;
        return false;
    }
    out.ram_pages = m.mem_total_kb * 1024 / page_size;
    out.swap_pages = m.swap_total_kb > 0 ? m.swap_total_kb * 1024 / page_size : 0;
    return true;
}

void weigh_scale_evidence(ScaleEvidence &ev, int32_t reported, const Badness &b,
                          int64_t total_pages)
{
    if (reported > 1000) {
        ev.doubled_votes++;
        return;
    }
    // A never-picked process is predicted as 0 on both scales, so its score cannot tell them
    // apart.
    if (b.never != NeverPicked::none || total_pages <= 0)
        return;
    // Memory can change between the reads of oom_score and status: a few
    // points of slack, far below the 666 that separates the scales for
    // ordinary processes.
    auto near = [reported](int32_t predicted) { return std::abs(reported - predicted) <= 3; };
    bool doubled = near(oom_score_from_badness(b, total_pages, ScoreScale::doubled));
    bool classic = near(oom_score_from_badness(b, total_pages, ScoreScale::classic));
    if (doubled && !classic)
        ev.doubled_votes++;
    else if (classic && !doubled)
        ev.classic_votes++;
}

ScoreScale decide_scale(const ScaleEvidence &ev, bool release_says_doubled)
{
    if (ev.doubled_votes > ev.classic_votes)
        return ScoreScale::doubled;
    if (ev.classic_votes > ev.doubled_votes)
        return ScoreScale::classic;
    return release_says_doubled ? ScoreScale::doubled : ScoreScale::classic;
}

void apply_reported_zero(Badness &b, int32_t reported, int32_t predicted, bool shares_parent_mm)
{
    // A prediction of 0 already agrees with a reported 0, and a reason found earlier is kept
    // because it says more than the bare report.
    if (b.never != NeverPicked::none || reported != 0 || predicted <= 0)
        return;
    b.never = shares_parent_mm ? NeverPicked::vfork_child : NeverPicked::kernel_zero;
}

bool is_close_call(const Badness &first, const Badness &row)
{
    if (first.never != NeverPicked::none || row.never != NeverPicked::none)
        return false;
    int64_t gap = first.points - row.points;
    return (gap < 0 ? -gap : gap) <= close_call_pages;
}
