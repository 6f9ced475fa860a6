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
// equal badness, the newer process (the kernel keeps the last of equals it
// meets, walking the oldest first), then the higher PID. The age is read
// here, on a tie of two processes the kernel can pick only.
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
};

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
    std::string mountinfo = places.proc_root + "/self/mountinfo";
    out.hidepid = proc_hidepid(mountinfo, places.proc_root);
    if (need_mount && !find_memcg_mount(mountinfo, out.mount, error))
        out.mount = MemcgMount{};
    return s;
}

RankedProcess ranked_from(const ScannedProcess &p, const ScanSetup &s, int64_t total_pages)
{
    RankedProcess r;
    r.entry = p.entry;
    r.memory = p.memory;
    BadnessInput in;
    in.memory = p.memory;
    in.pid = p.entry.pid;
    in.oom_score_adj = p.entry.oom_score_adj;
    in.initial_pid_namespace = s.initial_pid_namespace;
    in.page_size = s.page_size;
    r.badness = oom_badness(in, total_pages);
    r.start_ticks = start_not_read;
    return r;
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

} // namespace

bool rank_machine(const RankRequest &req, const ScanPlaces &places, RankedScan &out)
{
    ScanSetup s = prepare(places, out, req.want_memcg);
    TopRows top;
    top.cap = req.top > 0 ? static_cast<size_t>(req.top) : 0;
    top.proc_root = &s.proc_root;
    ScaleEvidence ev;
    bool ok = scan_each_process(s.proc_root, [&](const ScannedProcess &p) {
        count(out, p);
        RankedProcess r = ranked_from(p, s, out.total_pages);
        weigh_scale_evidence(ev, p.entry.oom_score, r.badness, out.total_pages);
        r.score = p.entry.oom_score;
        r.order_key = p.entry.oom_score;
        top.offer(std::move(r));
    });
    if (!ok)
        return false;
    out.in_scope = out.scanned;
    out.scale = live_scale(ev);
    out.top = top.take_ranked();
    for (RankedProcess &r : out.top)
        r.predicted_score = oom_score_from_badness(r.badness, out.total_pages, out.scale);
    if (req.want_memcg)
        fill_memcg(out.top, out, s.proc_root);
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
    if (!read_memcg(out.mount, target, out.cgroup, why, places.vm_swappiness)) {
        error = "no memory cgroup " + target;
        return false;
    }
    int64_t total = memcg_total_pages(out.cgroup, out.mount.version, out.memory.swap_pages,
                                      s.page_size);
    if (total <= 0) {
        error = "memory cgroup " + target + " has no memory limit";
        return false;
    }
    int64_t machine_total = out.total_pages;
    out.total_pages = total;
    TopRows top;
    top.cap = req.top > 0 ? static_cast<size_t>(req.top) : 0;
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
            !memcg_path_within(memcg, target))
            return;
        out.in_scope++;
        RankedProcess r = ranked_from(p, s, total);
        r.order_key = r.badness.never == NeverPicked::none ? 1 : 0;
        r.memcg = memcg;
        top.offer(std::move(r));
    });
    if (!ok) {
        error = std::string(strerror(errno));
        return false;
    }
    out.scale = live_scale(ev);
    out.top = top.take_ranked();
    for (RankedProcess &r : out.top)
        r.score = r.predicted_score = oom_score_from_badness(r.badness, total, out.scale);
    // With memory.oom.group the kernel kills the whole of the highest cgroup
    // that sets it, between the victim's own cgroup and the one that ran out.
    if (!out.top.empty() && out.top[0].badness.never == NeverPicked::none) {
        for (const std::string &p : memcg_lineage(out.top[0].memcg)) {
            if (!memcg_path_within(p, target))
                break;
            MemcgInfo info;
            std::string ignored;
            if (p == target)
                info = out.cgroup;
            else if (!read_memcg(out.mount, p, info, ignored, places.vm_swappiness))
                continue;
            if (info.oom_group == 1)
                out.oom_group = p;
        }
    }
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
    // One record per cgroup met, limited or not, so each is read once.
    std::map<std::string, CgroupRanking> seen;
    ScaleEvidence ev;
    std::string memcg;
    bool ok = scan_each_process(s.proc_root, [&](const ScannedProcess &p) {
        count(scan, p);
        if (scan.total_pages > 0) {
            RankedProcess whole = ranked_from(p, s, scan.total_pages);
            weigh_scale_evidence(ev, p.entry.oom_score, whole.badness, scan.total_pages);
        }
        memcg.clear();
        std::string file = s.proc_root + "/" + std::to_string(p.entry.pid) + "/cgroup";
        if (!read_process_memcg(file, scan.mount.version, memcg))
            return;
        for (const std::string &path : memcg_lineage(memcg)) {
            auto it = seen.find(path);
            if (it == seen.end()) {
                CgroupRanking cg;
                std::string ignored;
                if (read_memcg(scan.mount, path, cg.info, ignored, places.vm_swappiness))
                    cg.total_pages = memcg_total_pages(cg.info, scan.mount.version,
                                                       scan.memory.swap_pages, s.page_size);
                it = seen.emplace(path, std::move(cg)).first;
            }
            CgroupRanking &cg = it->second;
            if (cg.total_pages <= 0)
                continue;
            cg.processes++;
            RankedProcess r = ranked_from(p, s, cg.total_pages);
            if (r.badness.never != NeverPicked::none)
                continue;
            r.order_key = 1;
            r.memcg = memcg;
            if (!cg.has_first || ranks_before(r, cg.first, s.proc_root)) {
                cg.first = std::move(r);
                cg.has_first = true;
            }
        }
    });
    if (!ok) {
        error = std::string(strerror(errno));
        return false;
    }
    scan.scale = live_scale(ev);
    scan.in_scope = scan.scanned;
    for (auto &kv : seen) {
        CgroupRanking &cg = kv.second;
        if (cg.total_pages <= 0 || cg.processes == 0)
            continue;
        if (cg.has_first) {
            if (cg.first.start_ticks == start_not_read)
                cg.first.start_ticks = -1;
            cg.first.score = cg.first.predicted_score =
                oom_score_from_badness(cg.first.badness, cg.total_pages, scan.scale);
        }
        out.push_back(std::move(cg));
    }
    auto room = [](const CgroupRanking &c) {
        return c.info.limit_bytes - std::max<int64_t>(c.info.usage_bytes, 0);
    };
    std::sort(out.begin(), out.end(), [&room](const CgroupRanking &a, const CgroupRanking &b) {
        if (room(a) != room(b))
            return room(a) < room(b);
        return a.info.path < b.info.path;
    });
    return true;
}
