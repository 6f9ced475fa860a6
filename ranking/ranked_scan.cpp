// Live rankings over one walk of /proc; see ranked_scan.h. Start at
// run_rankings: every public ranking is that one driver with a plan (the
// machine's or one cgroup's rows, the limited cgroups' first victims, the
// log's counts), in three steps: set_up, the walk (take_process for each
// process) and finish. TopRows keeps the best `top` rows in a heap whose
// root is the worst kept row, so memory stays bounded by the rows shown
// whatever the number of processes.
#include "ranking/ranked_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include "ranking/shared_mm.h"

namespace {

constexpr int64_t start_not_read = -2;

long page_size_of(const ScanPlaces &places)
{
    if (places.page_size > 0)
        return places.page_size;
    long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? p : 4096;
}

// What the walk feeds.
struct Plan {
    bool rows = false;        // the machine's or one cgroup's top rows
    bool cgroup_rows = false; // those rows are the cgroup `target`'s
    bool victims = false;     // every limited cgroup's first victim
    bool memcg_of_rows = false; // the memory cgroup of every kept row
    bool counts = false;      // the log's counts
};

// The first victim of every limited cgroup met so far. One record per
// cgroup met, limited or not, so each is read once.
struct CgroupVictims {
    std::map<std::string, CgroupRanking, std::less<>> seen;
    ScaleEvidence ev;
};

// The kept rows stay in their slots and the heap orders slot numbers: a row
// entering costs one move of its record (half a kilobyte with strings), its
// way up or down the heap none; in a tied crowd a row enters at almost
// every process.
struct TopRows {
    std::vector<RankedProcess> slots; // the kept rows, in no order
    std::vector<uint32_t> heap;       // slots' indices: a max-heap on "ranks after"
    size_t cap = 0;
    ScaleEvidence ev;
    RankedProcess &row(size_t at) { return slots[heap[at]]; }
    const RankedProcess &worst() const { return slots[heap[0]]; }
};

// Everything one run of the driver shares: set up once, fed by the walk.
struct Driver {
    Plan plan;
    ScanPlaces places;
    long page_size = 4096;
    bool initial_pid_namespace = false;
    ProcessWalk walk;
    ScannedProcess pid2; // read in the set-up, handed over when the walk meets it
    std::unordered_map<int32_t, int64_t> starts; // ages read after their process's turn
    std::unordered_map<int32_t, std::string> names; // names of shown rows, read once
    std::unordered_set<int32_t> gone_pids;          // shown rows whose process vanished
    std::unordered_set<int32_t> memcg_tried; // kept rows whose cgroup file the walk read
    int64_t machine_total = 0; // pages: RAM + swap
    int64_t rows_total = 0;    // what the rows are ranked against
    std::string target;        // the ranked cgroup (cgroup_rows)
    TopRows top;
    // With a cgroup's rows, the machine's too when asked (RankRequest::machine_top).
    TopRows machine_top;
    int machine_asked = 0;
    CgroupVictims victims;
    ProcessCounts counts;
    uint32_t full_fields = 0;  // what the plan reads of a process
    bool lazy = false;         // the walk reads the score first, the rest only if it may enter
    std::string meminfo_error; // the totals could not be read: the run fails after the walk
    int meminfo_errno = 0;
    ScoreScale scale_guess = ScoreScale::doubled; // before the walk's evidence: override or release
    bool live_proc = false;    // the machine's own /proc: its pids are ours for kcmp
    std::unordered_map<int32_t, int64_t> walk_order; // v2: pid -> where the memcg walk meets it
    std::vector<std::string> every_cgroup;  // the hierarchy's cgroups (victims): emptied ones stay
    int asked_top = 0;         // rows shown; the heap keeps one more for the close call
    std::vector<std::string> find_named;   // comm names listed in `named`
    std::vector<NamedProcess> named;
    std::string every_if_named;            // keep `every` when one of `named` is so called
    struct Met {
        EarlyoomCandidate c;
        uint32_t fields; // what the walk read of it
        bool named;      // c.comm is its name (else the status read after the walk gives it)
    };
    std::vector<Met> every; // every process met (every_if_named set), see gather_every
    bool every_wanted = false;   // a process named every_if_named runs: `every` is kept
    // The processes whose cgroup file the walk reads, sorted (list_cgroup_members);
    // when members_known is false, every process's where the plan needs cgroups.
    std::vector<int32_t> members;
    bool members_known = false;
};

// pid -> where the kernel's memcg walk from `top` meets it: a cgroup, then
// its children in creation order; in each, cgroup.procs order. The order
// within any subtree is the same as in the walk of that subtree alone. v1
// lists cgroup.procs by pid: the join order is unknown there, so no map.
void read_walk_order(Driver &d, const MemcgMount &mount, const std::string &top)
{
    d.walk_order.clear();
    if (mount.version != CgroupVersion::v2)
        return;
    std::vector<int32_t> pids;
    for (const std::string &path : memcg_subtree(mount, top)) {
        pids.clear();
        read_cgroup_procs(mount, path, pids);
        for (int32_t pid : pids)
            d.walk_order.emplace(pid, static_cast<int64_t>(d.walk_order.size()));
    }
}

int64_t walk_position_of(const Driver &d, int32_t pid)
{
    auto it = d.walk_order.find(pid);
    return it == d.walk_order.end() ? -1 : it->second;
}

// ---- the order --------------------------------------------------------

// The age of a kept row, read once per process per run.
int64_t start_of(Driver &d, RankedProcess &r)
{
    if (r.start_ticks != start_not_read)
        return r.start_ticks;
    auto it = d.starts.find(r.entry.pid);
    if (it == d.starts.end()) {
        ScannedProcess p{};
        p.entry.pid = r.entry.pid;
        p.fields = field_comm; // the name is kept already
        int64_t start = read_fields(d.walk, p, field_start) ? p.start_ticks : -1;
        if (p.vanished)
            r.gone = true;
        it = d.starts.emplace(r.entry.pid, start).first;
    }
    r.start_ticks = it->second;
    return r.start_ticks;
}

// Rows the first key and badness cannot order: only the walk position or
// the age can.
bool tie_needs_age(const RankedProcess &a, const RankedProcess &b)
{
    return a.order_key == b.order_key && a.badness.points == b.badness.points &&
           a.badness.never == NeverPicked::none && b.badness.never == NeverPicked::none &&
           (a.walk_position < 0 || b.walk_position < 0);
}

// The kernel's order among two rows: the first key, then badness, then, for
// equal badness, the one its walk meets later (it keeps the last of equals
// it meets): in a v2 cgroup OOM the later walk position, else the newer
// process (the task list runs oldest first), then the higher PID. A row
// whose process vanished after it was kept ranks last, to be dropped. This
// one reads nothing, so a sort can rely on it: ages not read count as -1.
bool ranks_before_read(const RankedProcess &a, const RankedProcess &b)
{
    if (a.gone != b.gone)
        return b.gone;
    if (a.order_key != b.order_key)
        return a.order_key > b.order_key;
    if (a.badness.points != b.badness.points)
        return a.badness.points > b.badness.points;
    // Among processes the kernel never picks the age decides nothing: no
    // file is read for them (kernel threads all tie at nothing).
    bool a_never = a.badness.never != NeverPicked::none;
    bool b_never = b.badness.never != NeverPicked::none;
    if (a_never || b_never)
        return a_never != b_never ? b_never : a.entry.pid > b.entry.pid;
    if (a.walk_position >= 0 && b.walk_position >= 0 && a.walk_position != b.walk_position)
        return a.walk_position > b.walk_position;
    int64_t sa = std::max<int64_t>(a.start_ticks, -1), sb = std::max<int64_t>(b.start_ticks, -1);
    if (sa != sb)
        return sa > sb;
    return a.entry.pid > b.entry.pid;
}

// The same order, with the ages read first where only they can decide.
bool ranks_before(Driver &d, RankedProcess &a, RankedProcess &b)
{
    if (tie_needs_age(a, b)) {
        start_of(d, a);
        start_of(d, b);
    }
    return ranks_before_read(a, b);
}

// ---- one process's rows -----------------------------------------------

RankedProcess ranked_from(const Driver &d, const ScannedProcess &p, int64_t total_pages)
{
    RankedProcess r;
    r.entry = p.entry;
    r.memory = p.memory;
    r.uid = p.uid;
    r.memory_tid = p.memory_tid;
    r.unreadable = p.unreadable;
    BadnessInput in;
    in.memory = p.memory;
    // The main thread exited, a live thread holds the memory: the kernel
    // ranks the process by it, zombie leader or not.
    if (p.memory_tid != 0 && (in.memory.state == 'Z' || in.memory.state == 'X'))
        in.memory.state = 'S';
    in.pid = p.entry.pid;
    in.oom_score_adj = p.entry.oom_score_adj;
    in.initial_pid_namespace = d.initial_pid_namespace;
    in.page_size = d.page_size;
    r.badness = oom_badness(in, total_pages);
    r.start_ticks = (p.fields & field_start) ? p.start_ticks : start_not_read;
    // oom_score is always against the machine's total: a reported 0 where
    // the formula gives more is the kernel skipping the process.
    if (r.badness.never == NeverPicked::none && p.entry.oom_score == 0 && d.machine_total > 0 &&
        !p.unreadable) {
        Badness whole = total_pages == d.machine_total ? r.badness : oom_badness(in, d.machine_total);
        int32_t predicted = oom_score_from_badness(whole, d.machine_total, d.scale_guess);
        bool vfork = predicted > 0 && d.live_proc && shares_parent_mm(p.entry.pid, p.memory.ppid);
        apply_reported_zero(r.badness, p.entry.oom_score, predicted, vfork);
    }
    return r;
}

// `parent_of` and `cgroup_record` are below; the first victims of the
// process's cgroups are the only rows made of it before its age is read.
std::string_view parent_of(std::string_view path);

void spread_age(Driver &d, const ScannedProcess &p)
{
    for (std::string_view path = p.memcg; !path.empty(); path = parent_of(path)) {
        auto it = d.victims.seen.find(path);
        if (it == d.victims.seen.end())
            continue;
        RankedProcess &first = it->second.first;
        if (it->second.has_first && first.entry.pid == p.entry.pid &&
            first.start_ticks == start_not_read) {
            first.start_ticks = p.start_ticks;
            memcpy(first.entry.comm, p.entry.comm, sizeof first.entry.comm);
            first.named = true;
        }
    }
}

// The candidate's age, read with its name from stat (one file instead of
// comm) when it ties with the row it is measured against.
void read_age_for_tie(Driver &d, ScannedProcess &p, RankedProcess &r)
{
    if (r.start_ticks != start_not_read)
        return;
    bool had = (p.fields & field_start) != 0;
    if (read_fields(d.walk, p, field_comm | field_start)) {
        r.start_ticks = p.start_ticks;
        memcpy(r.entry.comm, p.entry.comm, sizeof r.entry.comm);
        r.named = true;
        // Rows made of this process earlier in its turn get the age too, so
        // that no later comparison reads it again; nothing per process is
        // kept beyond its turn.
        if (!had)
            spread_age(d, p);
    }
}

// The candidate is kept: it needs its name now. False when it vanished.
// The candidate is kept: what of it was read goes with it. Its name waits
// until it is shown (name_shown_rows), unless stat gave it already.
bool complete_kept_row(Driver &d, ScannedProcess &p, RankedProcess &r)
{
    if (p.vanished)
        return false;
    if (p.fields & field_comm) {
        memcpy(r.entry.comm, p.entry.comm, sizeof r.entry.comm);
        r.named = true;
    } else if (p.has_status_name) { // comm's bytes; comm itself was opened by the killers' look-up
        memcpy(r.entry.comm, p.status_name, sizeof r.entry.comm);
        r.named = true;
    }
    if ((p.fields & field_start) && r.start_ticks == start_not_read)
        r.start_ticks = p.start_ticks;
    if (!p.memcg.empty())
        r.memcg.assign(p.memcg.data(), p.memcg.size());
    else if (p.fields & field_cgroup) // read, without a memory line or gone: not again
        d.memcg_tried.insert(p.entry.pid);
    return true;
}

void sift_up(Driver &d, TopRows &t, size_t i)
{
    while (i > 0) {
        size_t parent = (i - 1) / 2;
        if (!ranks_before(d, t.row(parent), t.row(i)))
            return;
        std::swap(t.heap[parent], t.heap[i]);
        i = parent;
    }
}

void sift_down(Driver &d, TopRows &t, size_t i)
{
    for (;;) {
        size_t worst = i;
        for (size_t c = 2 * i + 1; c <= 2 * i + 2 && c < t.heap.size(); c++)
            if (ranks_before(d, t.row(worst), t.row(c)))
                worst = c;
        if (worst == i)
            return;
        std::swap(t.heap[worst], t.heap[i]);
        i = worst;
    }
}

void offer_row(Driver &d, TopRows &t, ScannedProcess &p, RankedProcess &&r)
{
    if (t.cap == 0)
        return;
    if (t.heap.size() < t.cap) {
        if (!complete_kept_row(d, p, r))
            return;
        t.heap.push_back(static_cast<uint32_t>(t.slots.size()));
        t.slots.push_back(std::move(r));
        sift_up(d, t, t.heap.size() - 1);
        return;
    }
    if (tie_needs_age(r, t.row(0)))
        read_age_for_tie(d, p, r);
    if (p.vanished || !ranks_before(d, r, t.row(0)))
        return;
    if (!complete_kept_row(d, p, r))
        return;
    t.row(0) = std::move(r);
    sift_down(d, t, 0);
}

// The name of a row to be shown, read once; a process that vanished
// meanwhile is marked gone.
void name_row(Driver &d, RankedProcess &r)
{
    if (r.named || r.gone)
        return;
    auto it = d.names.find(r.entry.pid);
    if (it == d.names.end()) {
        ScannedProcess p{};
        p.entry.pid = r.entry.pid;
        read_fields(d.walk, p, field_comm);
        it = d.names.emplace(r.entry.pid, p.vanished ? std::string() : p.entry.comm).first;
        if (p.vanished)
            d.gone_pids.insert(r.entry.pid);
    }
    snprintf(r.entry.comm, sizeof r.entry.comm, "%s", it->second.c_str());
    r.gone = d.gone_pids.count(r.entry.pid) != 0;
    r.named = true;
}

// Best first; rows whose process vanished after they were kept are dropped.
// The names are read now, of the rows kept at the end only.
// The ages the order still needs are read before the sort, never inside it:
// a process that exits meanwhile must not change a comparison mid-sort.
std::vector<RankedProcess> take_ranked(Driver &d, TopRows &t)
{
    std::vector<RankedProcess> out = std::move(t.slots);
    t.slots.clear();
    t.heap.clear();
    std::sort(out.begin(), out.end(), ranks_before_read);
    for (size_t i = 0; i + 1 < out.size(); i++)
        if (tie_needs_age(out[i], out[i + 1])) {
            start_of(d, out[i]);
            start_of(d, out[i + 1]);
        }
    for (RankedProcess &r : out)
        name_row(d, r);
    out.erase(std::remove_if(out.begin(), out.end(),
                             [](const RankedProcess &r) { return r.gone; }),
              out.end());
    std::sort(out.begin(), out.end(), ranks_before_read);
    for (RankedProcess &r : out)
        if (r.start_ticks == start_not_read)
            r.start_ticks = -1;
    return out;
}

// `path`, its parent, ..., "/", without building strings.
std::string_view parent_of(std::string_view path)
{
    if (path == "/" || path.empty())
        return {};
    size_t at = path.rfind('/');
    return at == 0 ? std::string_view("/") : path.substr(0, at);
}

// The record of cgroup `path`, read on first sight (with its kill figures
// when they were read already).
CgroupRanking &cgroup_record(Driver &d, std::string_view path, const RankedScan &scan,
                             const MemcgOomCounts *known = nullptr)
{
    CgroupVictims &v = d.victims;
    auto it = v.seen.find(path);
    if (it == v.seen.end()) {
        CgroupRanking cg;
        std::string ignored, name(path);
        if (read_memcg(scan.mount, name, cg.info, ignored, d.places.vm_swappiness, known))
            cg.total_pages = memcg_total_pages(cg.info, scan.mount.version,
                                               scan.memory.swap_pages, d.page_size);
        it = v.seen.emplace(std::move(name), std::move(cg)).first;
    }
    return it->second;
}

// Offers process `p` to every cgroup of its lineage that has a limit.
void offer_to_cgroups(Driver &d, ScannedProcess &p, const RankedScan &scan)
{
    if (memcg_path_outside_namespace(p.memcg))
        return; // outside this cgroup namespace: in none of the cgroups seen here
    for (std::string_view path = p.memcg; !path.empty(); path = parent_of(path)) {
        CgroupRanking &cg = cgroup_record(d, path, scan);
        if (cg.total_pages <= 0)
            continue;
        cg.processes++;
        RankedProcess r = ranked_from(d, p, cg.total_pages);
        if (r.badness.never != NeverPicked::none)
            continue;
        r.order_key = 1;
        r.walk_position = walk_position_of(d, p.entry.pid);
        if (cg.has_first && tie_needs_age(r, cg.first))
            read_age_for_tie(d, p, r);
        if (p.vanished)
            return;
        if (cg.has_first && !ranks_before(d, r, cg.first)) {
            if (!cg.has_second || r.badness.points > cg.second_points) {
                cg.second_points = r.badness.points;
                cg.has_second = true;
            }
            continue;
        }
        if (!complete_kept_row(d, p, r))
            return;
        if (cg.has_first) {
            cg.second_points = cg.first.badness.points;
            cg.has_second = true;
        }
        cg.first = std::move(r);
        cg.has_first = true;
    }
}

// Some cgroup on the path of `memcg` has a limit: the process may be its victim.
bool in_limited_cgroup(Driver &d, std::string_view memcg, const RankedScan &scan)
{
    if (memcg.empty() || memcg_path_outside_namespace(memcg))
        return false;
    for (std::string_view path = memcg; !path.empty(); path = parent_of(path))
        if (cgroup_record(d, path, scan).total_pages > 0)
            return true;
    return false;
}

// Only the score (and the cgroup file where cgroups are ranked) is read of
// every process; the rest only of a process that may matter: one whose
// reported score may enter the machine's rows, that lies in the ranked
// cgroup, or that a limited cgroup may pick. Of the others nothing more is
// read; their score still votes for the scale where it can (above 1000 only
// the doubled scale reports). False: the process is done with.
bool read_rest_if_it_may_matter(Driver &d, ScannedProcess &p, const RankedScan &scan)
{
    const TopRows &t = d.top;
    bool matters = false;
    if (d.plan.rows && !d.plan.cgroup_rows)
        matters = t.heap.size() < t.cap ||
                  (!t.heap.empty() && p.entry.oom_score >= t.worst().order_key);
    if (!matters && d.plan.cgroup_rows)
        matters = !p.memcg.empty() && memcg_path_within(p.memcg, d.target);
    const TopRows &m = d.machine_top;
    if (!matters && m.cap > 0)
        matters = m.heap.size() < m.cap ||
                  (!m.heap.empty() && p.entry.oom_score >= m.worst().order_key);
    if (!matters && d.plan.victims)
        matters = in_limited_cgroup(d, p.memcg, scan);
    if (matters)
        return read_fields(d.walk, p, d.full_fields);
    weigh_scale_evidence(d.top.ev, p.entry.oom_score, Badness{}, d.machine_total);
    return false;
}

// What the walk read of a process, for RankedScan::every. Its name is what
// the walk read already (stat's, or status's Name line, the same bytes as
// comm, which the killers' look-up opened); else the status read after the
// walk gives it.
void note_met(Driver &d, const ScannedProcess &p)
{
    Driver::Met m{EarlyoomCandidate{}, p.fields, true};
    m.c.pid = p.entry.pid;
    m.c.oom_score = p.entry.oom_score;
    m.c.oom_score_adj = p.entry.oom_score_adj;
    m.c.ppid = p.memory.ppid;
    // The process's own VmRSS: a live thread's figures stand in only for the badness.
    m.c.rss_kb = p.memory_tid != 0 ? 0 : p.entry.rss_kb;
    if (p.fields & field_comm)
        m.c.comm = p.entry.comm;
    else if (p.has_status_name)
        m.c.comm = p.status_name;
    else
        m.named = false;
    d.every.push_back(std::move(m));
}

void rank_process(Driver &d, ScannedProcess &p, RankedScan &scan);

// The cgroup file of a process a cgroup that matters holds (the members).
void read_cgroup_if_member(Driver &d, ScannedProcess &p)
{
    if (d.members_known && !(p.fields & field_cgroup) &&
        std::binary_search(d.members.begin(), d.members.end(), p.entry.pid)) {
        read_fields(d.walk, p, field_cgroup);
        // Listed by a limited cgroup yet in the root: its leader exited and
        // the threads that live on are where the list says. The memory's
        // thread (read now rather than later: the same files, once) names it.
        if (!p.vanished && p.memcg == "/") {
            read_fields(d.walk, p, d.full_fields & ~field_cgroup);
            if (!p.vanished)
                read_thread_cgroup(d.walk, p);
        }
    }
}

// One process as every ranking of the plan sees it, and earlyoom's
// candidates when it runs.
void take_process(Driver &d, ScannedProcess &p, RankedScan &scan)
{
    read_cgroup_if_member(d, p);
    rank_process(d, p, scan);
    if (d.every_wanted && !p.vanished)
        note_met(d, p);
}

void rank_process(Driver &d, ScannedProcess &p, RankedScan &scan)
{
    if (d.lazy && !read_rest_if_it_may_matter(d, p, scan))
        return;
    if (d.plan.counts)
        count_process(d.counts, p);
    RankedProcess whole = ranked_from(d, p, d.machine_total);
    if (!d.plan.cgroup_rows || d.machine_total > 0)
        weigh_scale_evidence(d.top.ev, p.entry.oom_score, whole.badness, d.machine_total);
    // The cgroups weigh the same badness, but only against a known total.
    if (d.plan.victims && d.machine_total > 0)
        weigh_scale_evidence(d.victims.ev, p.entry.oom_score, whole.badness, d.machine_total);
    if (d.plan.victims && !p.memcg.empty())
        offer_to_cgroups(d, p, scan);
    if (!d.plan.rows || p.vanished)
        return;
    if (!d.plan.cgroup_rows) {
        whole.score = p.entry.oom_score;
        whole.order_key = p.entry.oom_score;
        offer_row(d, d.top, p, std::move(whole));
        return;
    }
    if (d.machine_top.cap > 0) { // the machine's rows beside the cgroup's
        whole.score = p.entry.oom_score;
        whole.order_key = p.entry.oom_score;
        offer_row(d, d.machine_top, p, std::move(whole));
        if (p.vanished)
            return;
    }
    if (p.memcg.empty() || !memcg_path_within(p.memcg, d.target))
        return;
    scan.in_scope++;
    RankedProcess r = ranked_from(d, p, d.rows_total);
    r.order_key = r.badness.never == NeverPicked::none ? 1 : 0;
    r.walk_position = walk_position_of(d, p.entry.pid);
    offer_row(d, d.top, p, std::move(r));
}

// ---- set-up -----------------------------------------------------------

// The machine's own pid 1 is never picked, a container's is: the tree shows
// the machine's pids when pid 2 is kthreadd (parent 0, no memory map). Its
// status is read once, here, and handed to the walk when it meets pid 2.
void read_pid2(Driver &d)
{
    d.pid2 = ScannedProcess{};
    d.pid2.entry.pid = 2;
    long vanished = d.walk.vanished, unreadable = d.walk.unreadable;
    bool read = read_fields(d.walk, d.pid2, d.full_fields & ~field_cgroup);
    d.initial_pid_namespace = read && d.pid2.memory.ppid == 0 && d.pid2.memory.rss_kb < 0;
    if (read || d.pid2.unreadable)
        d.walk.preread = &d.pid2;
    // Counted when the walk meets it, if it does.
    d.walk.vanished = vanished;
    d.walk.unreadable = unreadable;
}

uint32_t fields_for(const Plan &plan)
{
    uint32_t f = field_oom_score | field_oom_score_adj | field_status_memory | field_status_uid |
                 field_tasks;
    if (plan.counts)
        f |= field_status_threads;
    if (plan.cgroup_rows || plan.victims)
        f |= field_cgroup;
    return f;
}

// Messages name the tree as the console shows it, whatever root a test gives.
constexpr const char *proc_name = "/proc";

bool fail_run(RankedScan &out, const std::string &text, int err)
{
    out.run_error = text;
    errno = err;
    return false;
}

// What every ranking needs before the walk: the totals, the proc mount's
// hidepid, the memory cgroup mount when asked, the open root and pid 2.
bool set_up(Driver &d, RankedScan &out, bool need_mount)
{
    const ScanPlaces &places = d.places;
    d.page_size = page_size_of(places);
    out = RankedScan{};
    out.page_size = d.page_size;
    d.walk.proc_root = places.proc_root;
    d.walk.dir_fd = open(places.proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.walk.dir_fd < 0)
        return fail_run(out, std::string(proc_name) + ": " + strerror(errno), errno);
    std::string error;
    // Missing totals fail the run after the walk, which first tells a tree
    // with no process at all.
    out.meminfo_read = true;
    if (!read_memory_totals(places.proc_root + "/meminfo", d.page_size, out.memory, error,
                            &out.meminfo)) {
        d.meminfo_errno = errno;
        d.meminfo_error = std::string(proc_name) + "/meminfo: " +
                          (error.find("no MemTotal") != std::string::npos ? "no MemTotal line"
                                                                          : strerror(errno));
    }
    out.total_pages = d.machine_total = out.memory.total_pages();
    int forced = kernel_scale_override();
    bool doubled = forced >= 0 ? forced == 1 : kernel_uses_doubled_scale();
    d.scale_guess = doubled ? ScoreScale::doubled : ScoreScale::classic;
    d.live_proc = places.proc_root == "/proc";
    out.settings = read_oom_settings(places.proc_root + "/sys/vm");
    std::vector<std::string> mounts;
    if (read_mountinfo_lines(places.proc_root + "/self/mountinfo", mounts, error)) {
        out.hidepid = proc_hidepid_in(mounts, places.proc_root);
        if (need_mount)
            find_memcg_mount_in(mounts, out.mount);
    }
    if (d.plan.victims && out.mount.version == CgroupVersion::none)
        d.plan.victims = false;
    // Without the log's counts, which need every process's status, the rest
    // of a process is read only when it may matter (read_rest_if_it_may_matter).
    d.full_fields = fields_for(d.plan);
    d.lazy = !d.plan.counts;
    // The killers were looked for by name (comm): the rows' names come from
    // the status read for them.
    if (!d.find_named.empty())
        d.full_fields |= field_status_name;
    d.walk.fields = d.lazy ? (field_oom_score | (d.full_fields & field_cgroup)) : d.full_fields;
    d.walk.memcg_version = out.mount.version;
    read_pid2(d);
    if (d.walk.failure != 0)
        return fail_run(out, std::string(proc_name) + ": " + strerror(d.walk.failure),
                        d.walk.failure);
    return true;
}

// The cgroup whose OOM is ranked: "self" read from this process's cgroup
// file; it must exist and have a limit. False with a usage error.
bool set_up_target(Driver &d, const std::string &path, RankedScan &out, std::string &error)
{
    if (out.mount.version == CgroupVersion::none) {
        error = "no memory cgroup controller is mounted";
        return false;
    }
    std::string target = path;
    if (target == "self" &&
        !read_process_memcg(d.places.proc_root + "/self/cgroup", out.mount.version, target)) {
        error = "cannot tell the memory cgroup of this process";
        return false;
    }
    if (!valid_memcg_path(target)) {
        error = "invalid cgroup path '" + target + "'";
        return false;
    }
    std::string why;
    MemcgInfo asked;
    if (!read_memcg(out.mount, target, asked, why, d.places.vm_swappiness)) {
        error = "no memory cgroup " + target;
        return false;
    }
    // The OOM happens where the room runs out first: itself or an ancestor.
    std::vector<MemcgInfo> lineage{asked};
    for (const std::string &up : memcg_lineage(target)) {
        MemcgInfo info;
        if (up != target && read_memcg(out.mount, up, info, why, d.places.vm_swappiness))
            lineage.push_back(info);
    }
    int at = memcg_oom_domain(lineage);
    if (at < 0) {
        error = "memory cgroup " + target + " has no memory limit";
        return false;
    }
    out.cgroup = lineage[static_cast<size_t>(at)];
    out.asked_cgroup = target;
    d.target = out.cgroup.path;
    d.rows_total = out.total_pages = memcg_total_pages(out.cgroup, out.mount.version,
                                                       out.memory.swap_pages, d.page_size);
    return true;
}

// ---- the walk and the finish -----------------------------------------

bool walk(Driver &d, RankedScan &scan)
{
    bool ok = walk_processes(d.walk, [&](ScannedProcess &p) { take_process(d, p, scan); });
    scan.scanned = static_cast<int>(d.walk.listed - d.walk.vanished);
    scan.unreadable = static_cast<int>(d.walk.unreadable);
    scan.vanished = static_cast<int>(d.walk.vanished);
    if (d.plan.counts) {
        d.counts.total = d.walk.listed;
        scan.counts = d.counts;
        scan.counted = ok;
    }
    if (!ok)
        return fail_run(scan, std::string(proc_name) + ": " + strerror(errno), errno);
    if (d.walk.listed == 0)
        return fail_run(scan, no_process_directories, ENOENT);
    if (!d.meminfo_error.empty())
        return fail_run(scan, d.meminfo_error, d.meminfo_errno);
    return true;
}

ScoreScale live_scale(const ScaleEvidence &ev)
{
    int forced = kernel_scale_override();
    if (forced >= 0)
        return forced ? ScoreScale::doubled : ScoreScale::classic;
    return decide_scale(ev, kernel_uses_doubled_scale());
}

// The memory cgroup of each kept row, read once per row after the walk
// when the walk itself did not read it.
void fill_memcg(Driver &d, std::vector<RankedProcess> &rows, CgroupVersion version)
{
    if (version == CgroupVersion::none)
        return;
    d.walk.memcg_version = version;
    for (RankedProcess &r : rows) {
        if (!r.memcg.empty() || d.memcg_tried.count(r.entry.pid))
            continue;
        d.memcg_tried.insert(r.entry.pid);
        ScannedProcess p{};
        p.entry.pid = r.entry.pid;
        p.memory_tid = r.memory_tid; // a live thread's cgroup where the leader exited
        if (read_fields(d.walk, p, field_cgroup))
            r.memcg.assign(p.memcg.data(), p.memcg.size());
    }
}

// Marks the close calls among rows best first, then keeps the first `top`.
void mark_close_calls(std::vector<RankedProcess> &rows, int top)
{
    const RankedProcess *first = nullptr;
    for (const RankedProcess &r : rows)
        if (r.badness.never == NeverPicked::none) {
            first = &r;
            break;
        }
    bool any = false;
    for (RankedProcess &r : rows)
        if (first && &r != first && is_close_call(first->badness, r.badness))
            r.close_call = any = true;
    for (RankedProcess &r : rows)
        if (&r == first)
            r.close_call = any;
    if (rows.size() > static_cast<size_t>(std::max(top, 0)))
        rows.resize(static_cast<size_t>(std::max(top, 0)));
}

// The cgroup killed whole with the first pickable row in a machine-wide OOM.
void find_machine_oom_group(Driver &d, RankedScan &out)
{
    for (const RankedProcess &r : out.top) {
        if (r.badness.never != NeverPicked::none)
            continue;
        std::string memcg = r.memcg;
        // The walk's reader, once: the plain table read no cgroup file. A file
        // found without a memory line or gone (the walk's, fill_memcg's) is
        // not opened again.
        if (memcg.empty() && !d.memcg_tried.count(r.entry.pid)) {
            ScannedProcess p{};
            p.entry.pid = r.entry.pid;
            d.walk.memcg_version = out.mount.version;
            if (read_fields(d.walk, p, field_cgroup))
                memcg.assign(p.memcg.data(), p.memcg.size());
        }
        if (!memcg.empty())
            out.oom_group = memcg_oom_group(out.mount, memcg, "/", d.places.vm_swappiness);
        return;
    }
}

// The machine's rows best first, scored on the decided scale.
void finish_machine(Driver &d, TopRows &t, int asked, RankedScan &out)
{
    out.in_scope = out.scanned;
    out.scale = live_scale(d.top.ev);
    out.top = take_ranked(d, t);
    mark_close_calls(out.top, asked);
    for (RankedProcess &r : out.top) {
        r.score = r.entry.oom_score;
        r.predicted_score = oom_score_from_badness(r.badness, out.total_pages, out.scale);
    }
}

// With memory.oom.group the kernel kills the whole of the highest cgroup
// that sets it, between the victim's own cgroup and the one that ran out.
void find_oom_group(Driver &d, RankedScan &out)
{
    if (out.top.empty() || out.top[0].badness.never != NeverPicked::none)
        return;
    out.oom_group = memcg_oom_group(out.mount, out.top[0].memcg, d.target, d.places.vm_swappiness);
}

// One cgroup's rows best first, scored with its total.
void finish_cgroup(Driver &d, RankedScan &out)
{
    out.scale = live_scale(d.top.ev);
    out.top = take_ranked(d, d.top);
    mark_close_calls(out.top, d.asked_top);
    for (RankedProcess &r : out.top)
        r.score = r.predicted_score = oom_score_from_badness(r.badness, d.rows_total, out.scale);
    find_oom_group(d, out);
}

// Limited cgroups the walk met no process in but whose OOM-kill count is
// above 0 (the end of a group kill): kept so the count stays in sight.
void add_emptied_cgroups(Driver &d, const RankedScan &scan)
{
    for (const std::string &path : d.every_cgroup) {
        // The kill count first: most cgroups without processes never had
        // a kill, and need no other file read.
        if (d.victims.seen.count(path))
            continue;
        MemcgOomCounts kills = read_memcg_oom_counts(scan.mount, memcg_dir(scan.mount, path));
        if (kills.oom_kills <= 0)
            continue;
        CgroupRanking &cg = cgroup_record(d, path, scan, &kills);
        if (cg.total_pages > 0 && cg.info.oom_kills > 0)
            for (const std::string &up : memcg_lineage(path))
                cgroup_record(d, up, scan);
    }
}

// The OOM domain of a limited cgroup: itself or the ancestor with the least
// room (all of its lineage is in `seen` by now).
const CgroupRanking &domain_of(const CgroupVictims &v, const std::string &path)
{
    std::vector<const CgroupRanking *> records;
    std::vector<MemcgInfo> lineage;
    for (const std::string &up : memcg_lineage(path)) {
        auto it = v.seen.find(up);
        if (it == v.seen.end() || it->second.total_pages <= 0)
            continue;
        records.push_back(&it->second);
        lineage.push_back(it->second.info);
    }
    int at = memcg_oom_domain(lineage);
    return at < 0 ? v.seen.find(path)->second : *records[static_cast<size_t>(at)];
}

// The limited cgroups with processes or kills, least effective room first,
// each with its domain's victim scored on the decided scale.
void finish_cgroups(Driver &d, RankedScan &scan, std::vector<CgroupRanking> &out)
{
    scan.scale = live_scale(d.victims.ev);
    scan.in_scope = scan.scanned;
    add_emptied_cgroups(d, scan);
    CgroupVictims &v = d.victims;
    for (auto &kv : v.seen) {
        CgroupRanking &cg = kv.second;
        if (cg.has_first)
            name_row(d, cg.first);
        if (cg.has_first && cg.first.gone)
            cg.has_first = false; // it exited since: no victim known there
        if (!cg.has_first)
            continue;
        if (cg.first.start_ticks == start_not_read)
            cg.first.start_ticks = -1;
        cg.first.score = cg.first.predicted_score =
            oom_score_from_badness(cg.first.badness, cg.total_pages, scan.scale);
        cg.first.close_call = cg.has_second &&
                              cg.first.badness.points - cg.second_points <= close_call_pages;
    }
    for (auto &kv : v.seen) {
        const CgroupRanking &own = kv.second;
        if (own.total_pages <= 0 || (own.processes == 0 && own.info.oom_kills <= 0))
            continue;
        const CgroupRanking &dom = domain_of(v, kv.first);
        CgroupRanking row = dom;
        row.info = own.info;
        row.processes = own.processes;
        row.domain = dom.info.path;
        row.room_bytes = memcg_room_bytes(dom.info);
        if (own.processes == 0) // nothing of its own to kill: no victim of its own either
            row.has_first = row.has_second = false;
        out.push_back(std::move(row));
    }
    std::sort(out.begin(), out.end(), [](const CgroupRanking &a, const CgroupRanking &b) {
        if (a.room_bytes != b.room_bytes)
            return a.room_bytes < b.room_bytes;
        return a.info.path < b.info.path;
    });
}

// The processes whose cgroup file the walk needs, from the hierarchy
// before the walk: those of every cgroup with a limit in its lineage (a
// victim is picked only there) and of the ranked cgroup's subtree, listed in
// their cgroup.procs; nobody else can be any limited cgroup's victim or in
// the ranked cgroup. A cgroup is read in full only where a process or a
// kill is met (cgroup_record); here one limit file each. False, with every
// process's cgroup file to be read as the walk goes, when a cgroup.procs
// that matters cannot be read.
bool list_cgroup_members(Driver &d, const RankedScan &scan)
{
    std::vector<std::string> covered; // limited cgroups, parents before children
    if (d.plan.victims)
        for (const std::string &path : d.every_cgroup) {
            bool under = false;
            for (const std::string &top : covered)
                under = under || memcg_path_within(path, top);
            if (under || memcg_has_limit(scan.mount, path))
                covered.push_back(path);
        }
    if (d.plan.cgroup_rows)
        for (const std::string &path : memcg_subtree(scan.mount, d.target))
            covered.push_back(path);
    d.members.clear();
    for (const std::string &path : covered)
        if (!read_cgroup_procs(scan.mount, path, d.members)) {
            d.members.clear();
            return false;
        }
    std::sort(d.members.begin(), d.members.end());
    d.members.erase(std::unique(d.members.begin(), d.members.end()), d.members.end());
    d.members_known = true;
    return true;
}

// RankedScan::every when a process named every_if_named runs: what the
// walk did not read of a process (adjustment, status and its Name line) is
// read now, once.
void list_every(Driver &d, RankedScan &rows)
{
    rows.every_listed = d.every_wanted;
    const uint32_t need = field_oom_score_adj | field_status_memory;
    for (Driver::Met &m : d.every) {
        uint32_t want = need | (m.named ? 0u : static_cast<uint32_t>(field_status_name));
        ScannedProcess q{};
        q.entry.pid = m.c.pid;
        q.fields = m.fields;
        if ((m.fields & want) != want) {
            if (!read_fields(d.walk, q, want))
                continue; // exited meanwhile
            if (!(m.fields & field_oom_score_adj))
                m.c.oom_score_adj = q.entry.oom_score_adj;
            if (!(m.fields & field_status_memory)) {
                m.c.ppid = q.memory.ppid;
                m.c.rss_kb = q.entry.rss_kb;
            }
        }
        if (!m.named && q.has_status_name) {
            m.c.comm = q.status_name;
        } else if (!m.named) { // a status without the kernel's Name line
            if (!read_fields(d.walk, q, field_comm))
                continue;
            m.c.comm = q.entry.comm;
        }
        rows.every.push_back(std::move(m.c));
    }
    std::vector<Driver::Met>().swap(d.every);
}

// The driver: set-up, walk, finish, for whatever the plan asks. `rows` and
// `cgroup_scan` both get the walk's counts; `cgroups` the victims.
bool run_rankings(Driver &d, const RankRequest &req, RankedScan &rows, RankedScan *cgroup_scan,
                  std::vector<CgroupRanking> *cgroups, std::string &usage_error,
                  RankedScan *machine = nullptr)
{
    d.plan.counts = req.want_counts;
    d.find_named = req.find_named;
    d.every_if_named = req.every_if_named;
    bool need_mount = true; // also machine-wide: the victim's group kill
    if (!set_up(d, rows, need_mount))
        return false;
    // The user-space killers first, by name (comm, one small file a process):
    // then the walk knows whether earlyoom runs, and keeps its candidates only
    // then. The walk names the rows from status, so comm is opened once.
    if (!d.find_named.empty()) {
        if (!find_processes_named(d.places.proc_root, d.find_named, d.named))
            return fail_run(rows, std::string(proc_name) + ": " + strerror(errno), errno);
        for (const NamedProcess &n : d.named)
            d.every_wanted = d.every_wanted || (!d.every_if_named.empty() &&
                                                n.comm == d.every_if_named);
    }
    if (!d.plan.rows && !d.plan.victims) {
        usage_error = "no memory cgroup controller is mounted";
        return false;
    }
    if (d.plan.cgroup_rows && !set_up_target(d, req.cgroup, rows, usage_error))
        return false;
    // The heap keeps one row more than shown: the first row's close call
    // needs the next.
    d.asked_top = d.plan.rows ? req.top : 0;
    d.top.cap = d.asked_top > 0 ? static_cast<size_t>(std::max(d.asked_top, 2)) : 0;
    if (machine && d.plan.cgroup_rows && req.machine_top > 0) {
        d.machine_asked = req.machine_top;
        d.machine_top.cap = static_cast<size_t>(std::max(req.machine_top, 2));
    }
    // Equal badness in a cgroup OOM: the walk order, from the hierarchy's
    // top when every cgroup is ranked (it orders each subtree alike).
    if (d.plan.victims) {
        d.every_cgroup = memcg_subtree(rows.mount, rows.mount.mount_root);
        read_walk_order(d, rows.mount, rows.mount.mount_root);
    } else if (d.plan.cgroup_rows) {
        read_walk_order(d, rows.mount, d.target);
    }
    // The cgroup files of the processes the limited cgroups (and the ranked
    // one) hold, not of every process; the kept rows' are read after the walk.
    if ((d.plan.victims || d.plan.cgroup_rows) && list_cgroup_members(d, rows)) {
        d.walk.fields &= ~field_cgroup;
        d.full_fields &= ~field_cgroup;
    }
    if (!walk(d, rows))
        return false;
    rows.named = std::move(d.named);
    rows.named_listed = !d.find_named.empty();
    if (cgroup_scan) {
        *cgroup_scan = rows; // the same walk; the cgroups' copy keeps no rows
        cgroup_scan->total_pages = d.machine_total;
        cgroup_scan->cgroup = MemcgInfo{};
    }
    list_every(d, rows); // after the cgroups' copy, which needs no such list
    if (d.machine_top.cap > 0) { // the same walk's machine-wide rows
        *machine = rows;
        machine->total_pages = d.machine_total;
        machine->cgroup = MemcgInfo{};
        machine->asked_cgroup.clear();
        finish_machine(d, d.machine_top, d.machine_asked, *machine);
    }
    if (d.plan.cgroup_rows)
        finish_cgroup(d, rows);
    else if (d.plan.rows)
        finish_machine(d, d.top, d.asked_top, rows);
    if (d.plan.memcg_of_rows)
        fill_memcg(d, rows.top, rows.mount.version);
    if (d.plan.rows && !d.plan.cgroup_rows && rows.mount.version != CgroupVersion::none)
        find_machine_oom_group(d, rows);
    if (cgroups && d.plan.victims)
        finish_cgroups(d, *cgroup_scan, *cgroups);
    return true;
}

} // namespace

const char no_process_directories[] = "/proc: no process directories";

const char *row_risk(const RankedProcess &r, ScoreScale scale)
{
    if (r.unreadable)
        return "unknown";
    return risk_label(classic_oom_score(r.score, scale == ScoreScale::doubled));
}

bool rank_machine(const RankRequest &req, const ScanPlaces &places, RankedScan &out)
{
    Driver d;
    d.places = places;
    d.plan.rows = true;
    d.plan.memcg_of_rows = req.want_memcg;
    std::string unused;
    return run_rankings(d, req, out, nullptr, nullptr, unused);
}

bool rank_cgroup(const RankRequest &req, const ScanPlaces &places, const std::string &path,
                 RankedScan &out, std::string &error)
{
    Driver d;
    d.places = places;
    d.plan.rows = d.plan.cgroup_rows = true;
    RankRequest asked = req;
    asked.cgroup = path;
    if (run_rankings(d, asked, out, nullptr, nullptr, error))
        return true;
    if (!out.run_error.empty())
        error = out.run_error;
    return false;
}

bool rank_cgroups(const ScanPlaces &places, RankedScan &scan, std::vector<CgroupRanking> &out,
                  std::string &error, bool want_counts)
{
    out.clear();
    Driver d;
    d.places = places;
    d.plan.victims = true;
    RankRequest req;
    req.top = 0;
    req.want_counts = want_counts;
    if (!run_rankings(d, req, scan, &scan, &out, error)) {
        if (!scan.run_error.empty())
            error = scan.run_error;
        return false;
    }
    if (scan.mount.version == CgroupVersion::none) {
        error = "no memory cgroup controller is mounted";
        return false;
    }
    return true;
}

bool rank_machine_and_cgroups(const RankRequest &req, const ScanPlaces &places,
                              MachineAndCgroups &out)
{
    out.cgroups.clear();
    out.cgroups_ranked = false;
    out.cgroup_error.clear();
    out.error.clear();
    Driver d;
    d.places = places;
    d.plan.rows = d.plan.victims = true;
    d.plan.cgroup_rows = !req.cgroup.empty();
    d.plan.memcg_of_rows = true;
    if (!run_rankings(d, req, out.ranking, &out.cgroup_scan, &out.cgroups, out.error,
                      &out.machine)) {
        if (!out.ranking.run_error.empty())
            out.error = out.ranking.run_error;
        return false;
    }
    out.cgroups_ranked = d.plan.victims;
    out.machine_ranked = d.machine_top.cap > 0;
    if (!out.cgroups_ranked)
        out.cgroup_error = "no memory cgroup controller is mounted";
    return true;
}
