// Live rankings over one streaming scan; see ranked_scan.h. TopRows keeps
// the best `top` rows in a heap whose root is the worst kept row, so memory
// stays bounded by the rows shown whatever the number of processes.
#include "ranking/ranked_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unistd.h>
#include <unordered_map>

#include "ranking/live_thread.h"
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

// The kernel's order among two rows: the first key, then badness, then, for
// equal badness, the one its walk meets later (it keeps the last of equals
// it meets): in a v2 cgroup OOM the later walk position, else the newer
// process (the task list runs oldest first), then the higher PID. The age
// is read here, on a tie of two processes the kernel can pick only.
bool ranks_before(RankedProcess &a, RankedProcess &b, const std::string &proc_root)
{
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
    for (RankedProcess *p : {&a, &b})
        if (p->start_ticks == start_not_read)
            p->start_ticks = read_start_ticks(proc_root, p->entry.pid);
    if (a.start_ticks != b.start_ticks)
        return a.start_ticks > b.start_ticks;
    return a.entry.pid > b.entry.pid;
}

// The best `cap` rows met so far. A max-heap on "ranks after": the root is
// the row a better one replaces.
struct TopRows {
    std::vector<RankedProcess> heap;
    size_t cap = 0;
    const std::string *proc_root = nullptr;

    bool before(size_t i, size_t j) { return ranks_before(heap[i], heap[j], *proc_root); }

    void sift_up(size_t i)
    {
        while (i > 0) {
            size_t parent = (i - 1) / 2;
            if (!before(parent, i))
                return;
            std::swap(heap[parent], heap[i]);
            i = parent;
        }
    }

    void sift_down(size_t i)
    {
        for (;;) {
            size_t worst = i;
            for (size_t c = 2 * i + 1; c <= 2 * i + 2 && c < heap.size(); c++)
                if (before(worst, c))
                    worst = c;
            if (worst == i)
                return;
            std::swap(heap[worst], heap[i]);
            i = worst;
        }
    }

    void offer(RankedProcess &&p)
    {
        if (cap == 0)
            return;
        if (heap.size() < cap) {
            heap.push_back(std::move(p));
            sift_up(heap.size() - 1);
            return;
        }
        if (!ranks_before(p, heap[0], *proc_root))
            return;
        heap[0] = std::move(p);
        sift_down(0);
    }

    // Best first; the heap is left empty.
    std::vector<RankedProcess> take_ranked()
    {
        std::vector<RankedProcess> out;
        out.reserve(heap.size());
        while (!heap.empty()) {
            std::swap(heap[0], heap.back());
            out.push_back(std::move(heap.back()));
            heap.pop_back();
            sift_down(0);
        }
        std::reverse(out.begin(), out.end());
        for (RankedProcess &p : out)
            if (p.start_ticks == start_not_read)
                p.start_ticks = -1;
        return out;
    }
};

// The machine's own pid 1 is never picked, a container's is: the tree shows
// the machine's pids when pid 2 is kthreadd (parent 0, no memory map).
bool shows_initial_pid_namespace(const std::string &proc_root)
{
    FILE *f = fopen((proc_root + "/2/status").c_str(), "r");
    if (!f)
        return false;
    char line[512];
    bool has_mm = false;
    long ppid = -1;
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "VmRSS:", 6) == 0)
            has_mm = true;
        else if (strncmp(line, "PPid:", 5) == 0)
            ppid = strtol(line + 5, nullptr, 10);
    }
    fclose(f);
    return ppid == 0 && !has_mm;
}

// What every ranking needs before the walk.
struct ScanSetup {
    std::string proc_root;
    long page_size = 4096;
    bool initial_pid_namespace = false;
    int64_t machine_total = 0;            // RAM + swap pages: what oom_score is reported against
    ScoreScale scale_guess = ScoreScale::doubled; // before the walk's evidence: override or release
    bool live_proc = false;               // the machine's own /proc: its pids are ours for kcmp
};

// pid -> where the kernel's memcg walk meets it (v2 only; empty otherwise).
using WalkPositions = std::unordered_map<int32_t, int64_t>;

WalkPositions walk_positions(const MemcgMount &mount, const std::string &domain)
{
    WalkPositions at;
    if (mount.version != CgroupVersion::v2)
        return at; // v1 lists cgroup.procs by pid: the join order is unknown
    std::vector<int32_t> pids;
    for (const std::string &path : memcg_subtree(mount, domain)) {
        pids.clear();
        read_cgroup_procs(mount, path, pids);
        for (int32_t pid : pids)
            at.emplace(pid, static_cast<int64_t>(at.size()));
    }
    return at;
}

int64_t walk_position_of(const WalkPositions &at, int32_t pid)
{
    auto it = at.find(pid);
    return it == at.end() ? -1 : it->second;
}

ScanSetup prepare(const ScanPlaces &places, RankedScan &out, bool need_mount)
{
    ScanSetup s;
    s.proc_root = places.proc_root;
    s.page_size = page_size_of(places);
    s.initial_pid_namespace = shows_initial_pid_namespace(places.proc_root);
    out = RankedScan{};
    out.page_size = s.page_size;
    std::string error;
    if (!read_memory_totals(places.proc_root + "/meminfo", s.page_size, out.memory, error))
        out.memory = MemoryTotals{};
    out.total_pages = out.memory.total_pages();
    s.machine_total = out.total_pages;
    int forced = kernel_scale_override();
    bool doubled = forced >= 0 ? forced == 1 : kernel_uses_doubled_scale();
    s.scale_guess = doubled ? ScoreScale::doubled : ScoreScale::classic;
    s.live_proc = places.proc_root == "/proc";
    out.settings = read_oom_settings(places.proc_root + "/sys/vm");
    std::string mountinfo = places.proc_root + "/self/mountinfo";
    out.hidepid = proc_hidepid(mountinfo, places.proc_root);
    if (need_mount && !find_memcg_mount(mountinfo, out.mount, error))
        out.mount = MemcgMount{};
    return s;
}

// A process's memory as the kernel counts it: a live thread's when the
// main thread has exited (the only case worth an extra read).
RankedProcess ranked_from(const ScannedProcess &p, const ScanSetup &s, int64_t total_pages)
{
    RankedProcess r;
    r.entry = p.entry;
    r.memory = p.memory;
    if (main_thread_exited(r.memory) &&
        read_live_thread_memory(s.proc_root, p.entry.pid, r.memory))
        r.entry.rss_kb = r.memory.rss_kb;
    BadnessInput in;
    in.memory = r.memory;
    in.pid = p.entry.pid;
    in.oom_score_adj = p.entry.oom_score_adj;
    in.initial_pid_namespace = s.initial_pid_namespace;
    in.page_size = s.page_size;
    r.badness = oom_badness(in, total_pages);
    r.start_ticks = start_not_read;
    // oom_score is always against the machine's total: a reported 0 where
    // the formula gives more is the kernel skipping the process.
    if (r.badness.never == NeverPicked::none && p.entry.oom_score == 0 && s.machine_total > 0) {
        Badness whole = total_pages == s.machine_total ? r.badness : oom_badness(in, s.machine_total);
        int32_t predicted = oom_score_from_badness(whole, s.machine_total, s.scale_guess);
        bool vfork = predicted > 0 && s.live_proc && shares_parent_mm(p.entry.pid, r.memory.ppid);
        apply_reported_zero(r.badness, p.entry.oom_score, predicted, vfork);
    }
    return r;
}

// Rows kept beyond those asked for: the first row's close call needs the
// next pickable one.
size_t kept_rows(int top) { return top > 0 ? static_cast<size_t>(std::max(top, 2)) : 0; }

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
void find_machine_oom_group(RankedScan &out, const ScanPlaces &places)
{
    for (const RankedProcess &r : out.top) {
        if (r.badness.never != NeverPicked::none)
            continue;
        std::string memcg = r.memcg;
        if (memcg.empty())
            read_process_memcg(places.proc_root + "/" + std::to_string(r.entry.pid) + "/cgroup",
                               out.mount.version, memcg);
        if (!memcg.empty())
            out.oom_group = memcg_oom_group(out.mount, memcg, "/", places.vm_swappiness);
        return;
    }
}

ScoreScale live_scale(const ScaleEvidence &ev)
{
    int forced = kernel_scale_override();
    if (forced >= 0)
        return forced ? ScoreScale::doubled : ScoreScale::classic;
    return decide_scale(ev, kernel_uses_doubled_scale());
}

void count(RankedScan &out, const ScannedProcess &p)
{
    out.scanned++;
    if (p.unreadable)
        out.unreadable++;
}

void fill_memcg(std::vector<RankedProcess> &rows, const RankedScan &scan,
                const std::string &proc_root)
{
    for (RankedProcess &r : rows) {
        std::string path;
        if (read_process_memcg(proc_root + "/" + std::to_string(r.entry.pid) + "/cgroup",
                               scan.mount.version, path))
            r.memcg = path;
    }
}

// The memory cgroup of one process met by the walk; false when unreadable.
bool read_memcg_of(const ScanSetup &s, CgroupVersion version, int pid, std::string &memcg)
{
    memcg.clear();
    return read_process_memcg(s.proc_root + "/" + std::to_string(pid) + "/cgroup", version,
                              memcg);
}

// One process as the machine-wide ranking sees it: ordered by the score the
// kernel reported, its badness against the whole machine weighed as
// evidence of the scale.
RankedProcess machine_row(const ScannedProcess &p, const ScanSetup &s, int64_t total_pages,
                          ScaleEvidence &ev)
{
    RankedProcess r = ranked_from(p, s, total_pages);
    weigh_scale_evidence(ev, p.entry.oom_score, r.badness, total_pages);
    r.score = p.entry.oom_score;
    r.order_key = p.entry.oom_score;
    return r;
}

// After the walk: the kept rows best first, scored on the decided scale.
void finish_machine(RankedScan &out, TopRows &top, const ScaleEvidence &ev, int asked)
{
    out.in_scope = out.scanned;
    out.scale = live_scale(ev);
    out.top = top.take_ranked();
    mark_close_calls(out.top, asked);
    for (RankedProcess &r : out.top)
        r.predicted_score = oom_score_from_badness(r.badness, out.total_pages, out.scale);
}

// The first victim of every limited cgroup met so far. One record per
// cgroup met, limited or not, so each is read once.
struct CgroupVictims {
    std::map<std::string, CgroupRanking> seen;
    ScaleEvidence ev;
    WalkPositions walk; // from the hierarchy's top: orders equal badness in every cgroup alike
};

// The record of cgroup `path`, read on first sight.
CgroupRanking &cgroup_record(CgroupVictims &v, const std::string &path, const ScanSetup &s,
                             const RankedScan &scan, const ScanPlaces &places)
{
    auto it = v.seen.find(path);
    if (it == v.seen.end()) {
        CgroupRanking cg;
        std::string ignored;
        if (read_memcg(scan.mount, path, cg.info, ignored, places.vm_swappiness))
            cg.total_pages = memcg_total_pages(cg.info, scan.mount.version,
                                               scan.memory.swap_pages, s.page_size);
        it = v.seen.emplace(path, std::move(cg)).first;
    }
    return it->second;
}

// Offers process `p` (in memory cgroup `memcg`) to every cgroup of its
// lineage that has a limit.
void offer_to_cgroups(CgroupVictims &v, const ScannedProcess &p, const std::string &memcg,
                      const ScanSetup &s, const RankedScan &scan, const ScanPlaces &places)
{
    if (memcg_path_outside_namespace(memcg))
        return; // outside this cgroup namespace: in none of the cgroups seen here
    for (const std::string &path : memcg_lineage(memcg)) {
        CgroupRanking &cg = cgroup_record(v, path, s, scan, places);
        if (cg.total_pages <= 0)
            continue;
        cg.processes++;
        RankedProcess r = ranked_from(p, s, cg.total_pages);
        if (r.badness.never != NeverPicked::none)
            continue;
        r.order_key = 1;
        r.memcg = memcg;
        r.walk_position = walk_position_of(v.walk, p.entry.pid);
        if (!cg.has_first || ranks_before(r, cg.first, s.proc_root)) {
            if (cg.has_first) {
                cg.second_points = cg.first.badness.points;
                cg.has_second = true;
            }
            cg.first = std::move(r);
            cg.has_first = true;
        } else if (!cg.has_second || r.badness.points > cg.second_points) {
            cg.second_points = r.badness.points;
            cg.has_second = true;
        }
    }
}

// Limited cgroups the walk met no process in but whose OOM-kill count is
// above 0 (the end of a group kill): kept so the count stays in sight.
void add_emptied_cgroups(CgroupVictims &v, const std::vector<std::string> &every,
                         const ScanSetup &s, const RankedScan &scan, const ScanPlaces &places)
{
    for (const std::string &path : every) {
        if (v.seen.count(path))
            continue;
        CgroupRanking &cg = cgroup_record(v, path, s, scan, places);
        if (cg.total_pages > 0 && cg.info.oom_kills > 0)
            for (const std::string &up : memcg_lineage(path))
                cgroup_record(v, up, s, scan, places);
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
    return at < 0 ? v.seen.at(path) : *records[static_cast<size_t>(at)];
}

// After the walk: the limited cgroups with processes or kills, least
// effective room first, each with its domain's victim scored on the
// decided scale.
void finish_cgroups(CgroupVictims &v, RankedScan &scan, std::vector<CgroupRanking> &out)
{
    scan.scale = live_scale(v.ev);
    scan.in_scope = scan.scanned;
    for (auto &kv : v.seen) {
        CgroupRanking &cg = kv.second;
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

} // namespace

bool rank_machine(const RankRequest &req, const ScanPlaces &places, RankedScan &out)
{
    ScanSetup s = prepare(places, out, true);
    TopRows top;
    top.cap = kept_rows(req.top);
    top.proc_root = &s.proc_root;
    ScaleEvidence ev;
    bool ok = scan_each_process(s.proc_root, [&](const ScannedProcess &p) {
        count(out, p);
        top.offer(machine_row(p, s, out.total_pages, ev));
    });
    if (!ok)
        return false;
    finish_machine(out, top, ev, req.top);
    if (req.want_memcg)
        fill_memcg(out.top, out, s.proc_root);
    find_machine_oom_group(out, places);
    return true;
}

bool rank_cgroup(const RankRequest &req, const ScanPlaces &places, const std::string &path,
                 RankedScan &out, std::string &error)
{
    ScanSetup s = prepare(places, out, true);
    if (out.mount.version == CgroupVersion::none) {
        error = "no memory cgroup controller is mounted";
        return false;
    }
    std::string target = path;
    if (target == "self" &&
        !read_process_memcg(s.proc_root + "/self/cgroup", out.mount.version, target)) {
        error = "cannot tell the memory cgroup of this process";
        return false;
    }
    if (!valid_memcg_path(target)) {
        error = "invalid cgroup path '" + target + "'";
        return false;
    }
    std::string why;
    MemcgInfo asked;
    if (!read_memcg(out.mount, target, asked, why, places.vm_swappiness)) {
        error = "no memory cgroup " + target;
        return false;
    }
    // The OOM happens where the room runs out first: itself or an ancestor.
    std::vector<MemcgInfo> lineage{asked};
    for (const std::string &up : memcg_lineage(target)) {
        MemcgInfo info;
        if (up != target && read_memcg(out.mount, up, info, why, places.vm_swappiness))
            lineage.push_back(info);
    }
    int at = memcg_oom_domain(lineage);
    if (at < 0) {
        error = "memory cgroup " + target + " has no memory limit";
        return false;
    }
    out.cgroup = lineage[static_cast<size_t>(at)];
    out.asked_cgroup = target;
    const std::string domain = out.cgroup.path;
    int64_t total = memcg_total_pages(out.cgroup, out.mount.version, out.memory.swap_pages,
                                      s.page_size);
    int64_t machine_total = out.total_pages;
    out.total_pages = total;
    WalkPositions walk = walk_positions(out.mount, domain);
    TopRows top;
    top.cap = kept_rows(req.top);
    top.proc_root = &s.proc_root;
    ScaleEvidence ev;
    std::string memcg;
    bool ok = scan_each_process(s.proc_root, [&](const ScannedProcess &p) {
        count(out, p);
        if (machine_total > 0) {
            RankedProcess whole = ranked_from(p, s, machine_total);
            weigh_scale_evidence(ev, p.entry.oom_score, whole.badness, machine_total);
        }
        memcg.clear();
        std::string file = s.proc_root + "/" + std::to_string(p.entry.pid) + "/cgroup";
        if (!read_process_memcg(file, out.mount.version, memcg) ||
            !memcg_path_within(memcg, domain))
            return;
        out.in_scope++;
        RankedProcess r = ranked_from(p, s, total);
        r.order_key = r.badness.never == NeverPicked::none ? 1 : 0;
        r.memcg = memcg;
        r.walk_position = walk_position_of(walk, p.entry.pid);
        top.offer(std::move(r));
    });
    if (!ok) {
        error = std::string(strerror(errno));
        return false;
    }
    out.scale = live_scale(ev);
    out.top = top.take_ranked();
    mark_close_calls(out.top, req.top);
    for (RankedProcess &r : out.top)
        r.score = r.predicted_score = oom_score_from_badness(r.badness, total, out.scale);
    // With memory.oom.group the kernel kills the whole of the highest cgroup
    // that sets it, between the victim's own cgroup and the one that ran out.
    if (!out.top.empty() && out.top[0].badness.never == NeverPicked::none)
        out.oom_group = memcg_oom_group(out.mount, out.top[0].memcg, domain, places.vm_swappiness);
    return true;
}

bool rank_cgroups(const ScanPlaces &places, RankedScan &scan, std::vector<CgroupRanking> &out,
                  std::string &error)
{
    ScanSetup s = prepare(places, scan, true);
    out.clear();
    if (scan.mount.version == CgroupVersion::none) {
        error = "no memory cgroup controller is mounted";
        return false;
    }
    CgroupVictims v;
    std::vector<std::string> every = memcg_subtree(scan.mount, scan.mount.mount_root);
    v.walk = walk_positions(scan.mount, scan.mount.mount_root);
    std::string memcg;
    bool ok = scan_each_process(s.proc_root, [&](const ScannedProcess &p) {
        count(scan, p);
        if (scan.total_pages > 0) {
            RankedProcess whole = ranked_from(p, s, scan.total_pages);
            weigh_scale_evidence(v.ev, p.entry.oom_score, whole.badness, scan.total_pages);
        }
        if (read_memcg_of(s, scan.mount.version, p.entry.pid, memcg))
            offer_to_cgroups(v, p, memcg, s, scan, places);
    });
    if (!ok) {
        error = std::string(strerror(errno));
        return false;
    }
    add_emptied_cgroups(v, every, s, scan, places);
    finish_cgroups(v, scan, out);
    return true;
}

bool rank_machine_and_cgroups(const RankRequest &req, const ScanPlaces &places,
                              MachineAndCgroups &out)
{
    out.cgroups.clear();
    out.cgroups_ranked = false;
    out.cgroup_error.clear();
    RankedScan &ranking = out.ranking;
    ScanSetup s = prepare(places, ranking, true);
    bool want_cgroups = ranking.mount.version != CgroupVersion::none;
    if (!want_cgroups)
        out.cgroup_error = "no memory cgroup controller is mounted";
    TopRows top;
    top.cap = kept_rows(req.top);
    top.proc_root = &s.proc_root;
    ScaleEvidence ev;
    CgroupVictims v;
    std::vector<std::string> every;
    if (want_cgroups) {
        every = memcg_subtree(ranking.mount, ranking.mount.mount_root);
        v.walk = walk_positions(ranking.mount, ranking.mount.mount_root);
    }
    std::string memcg;
    bool ok = scan_each_process(s.proc_root, [&](const ScannedProcess &p) {
        count(ranking, p);
        RankedProcess r = machine_row(p, s, ranking.total_pages, ev);
        // The cgroups weigh the same badness, but only against a known total.
        if (want_cgroups && ranking.total_pages > 0)
            weigh_scale_evidence(v.ev, p.entry.oom_score, r.badness, ranking.total_pages);
        // The cgroup read for the cgroups is the row's own: no second read.
        if (want_cgroups && read_memcg_of(s, ranking.mount.version, p.entry.pid, memcg)) {
            offer_to_cgroups(v, p, memcg, s, ranking, places);
            r.memcg = memcg;
        }
        top.offer(std::move(r));
    });
    if (!ok)
        return false;
    // Both views saw the same walk; the cgroups' copy keeps no rows.
    out.cgroup_scan = ranking;
    finish_machine(ranking, top, ev, req.top);
    if (!want_cgroups) {
        fill_memcg(ranking.top, ranking, s.proc_root);
        return true;
    }
    find_machine_oom_group(ranking, places);
    add_emptied_cgroups(v, every, s, ranking, places);
    finish_cgroups(v, out.cgroup_scan, out.cgroups);
    out.cgroups_ranked = true;
    return true;
}
