// The kernel's verdicts that the badness alone does not give, on fake trees:
// equal badness in a v2 cgroup OOM (the walk order), the OOM domain of
// nested limits, paths outside the cgroup namespace, group kills in a
// machine-wide OOM, emptied cgroups that keep their kill count, a process
// whose main thread exited, a reported 0 and the OOM sysctls.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "ranking/oom_settings.h"
#include "ranking/ranked_scan.h"
#include "tests/ranking/fake_machine.h"

namespace {

struct Seams {
    explicit Seams(int doubled) { set_kernel_scale_override(doubled); }
    ~Seams() { set_kernel_scale_override(-1); }
};

ScanPlaces places_of(const FakeMachine &m)
{
    ScanPlaces p;
    p.proc_root = m.proc.root;
    p.vm_swappiness = m.proc.root + "/no-swappiness";
    return p;
}

std::vector<int> pids_of(const std::vector<RankedProcess> &rows)
{
    std::vector<int> out;
    for (const RankedProcess &r : rows)
        out.push_back(r.entry.pid);
    return out;
}

void procs(const FakeMachine &m, const std::string &path, const std::string &pids)
{
    FakeProc::write(m.cgroupfs + path + "/cgroup.procs", pids.c_str());
}

ino_t inode_of(const std::string &dir)
{
    struct stat st;
    return stat(dir.c_str(), &st) == 0 ? st.st_ino : 0;
}

const CgroupRanking *row_of(const std::vector<CgroupRanking> &rows, const std::string &path)
{
    for (const CgroupRanking &c : rows)
        if (c.info.path == path)
            return &c;
    return nullptr;
}

} // namespace

// Equal badness: on v2 the kernel keeps the last its walk meets (the cgroup
// first, then its children in creation order; in each, cgroup.procs order);
// on v1 the age decides as before. Either way the twins are a close call,
// and a row 65 pages off is not.
TEST(OomCases, EqualBadnessInTheWalksOrder)
{
    Seams seams(1);
    for (CgroupVersion v : {CgroupVersion::v1, CgroupVersion::v2}) {
        SCOPED_TRACE(v == CgroupVersion::v1 ? "v1" : "v2");
        FakeMachine m(v);
        m.cgroup("/", -1);
        m.cgroup("/pod", 400LL << 20, 100LL << 20);
        m.cgroup("/pod/a", -1);
        m.cgroup("/pod/b", -1);
        // Four twins of 10000 kB and one 65 pages (260 kB) smaller; ages
        // run against the walk so the two orders differ.
        m.process(100, "in-pod", 700, 0, 10000, "/pod", 400);
        m.process(101, "a-joined-2nd", 700, 0, 10000, "/pod/a", 300);
        m.process(102, "a-joined-1st", 700, 0, 10000, "/pod/a", 200);
        m.process(103, "in-b", 700, 0, 10000, "/pod/b", 100);
        m.process(104, "smaller", 700, 0, 9740, "/pod/b", 50);
        procs(m, "/pod", "100\n");
        procs(m, "/pod/a", "102\n101\n");
        procs(m, "/pod/b", "104\n103\n");
        RankRequest req;
        req.top = 5;
        RankedScan scan;
        std::string error;
        ASSERT_TRUE(rank_cgroup(req, places_of(m), "/pod", scan, error)) << error;
        bool a_first = inode_of(m.cgroupfs + "/pod/a") < inode_of(m.cgroupfs + "/pod/b");
        std::vector<int> want;
        if (v == CgroupVersion::v1)
            want = {100, 101, 102, 103, 104}; // newest first
        else if (a_first)
            want = {103, 101, 102, 100, 104}; // the walk: 100, 102, 101, 103 (then 104)
        else
            want = {101, 102, 103, 100, 104}; // the walk: 100, 103, 102, 101
        EXPECT_EQ(pids_of(scan.top), want);
        for (const RankedProcess &r : scan.top)
            EXPECT_EQ(r.close_call, r.entry.pid != 104) << r.entry.pid;

        // -n 1 keeps the mark: the runner-up is looked at all the same.
        req.top = 1;
        ASSERT_TRUE(rank_cgroup(req, places_of(m), "/pod", scan, error)) << error;
        ASSERT_EQ(scan.top.size(), 1u);
        EXPECT_TRUE(scan.top[0].close_call);
        std::vector<CgroupRanking> rows;
        ASSERT_TRUE(rank_cgroups(places_of(m), scan, rows, error)) << error;
        ASSERT_NE(row_of(rows, "/pod"), nullptr);
        EXPECT_EQ(row_of(rows, "/pod")->first.entry.pid, want[0]);
        EXPECT_TRUE(row_of(rows, "/pod")->first.close_call);
    }
}

// A parent with less room than its child: the child's processes meet the
// parent's OOM, over the parent's whole subtree with the parent's total.
TEST(OomCases, NestedLimitsRankTheDomainWithLeastRoom)
{
    Seams seams(1);
    for (CgroupVersion v : {CgroupVersion::v1, CgroupVersion::v2}) {
        SCOPED_TRACE(v == CgroupVersion::v1 ? "v1" : "v2");
        FakeMachine m(v);
        m.cgroup("/", -1);
        m.cgroup("/pod", 200LL << 20, 190LL << 20);   // 10 MiB of room
        m.cgroup("/pod/a", 1LL << 30, 50LL << 20);    // roomy, but inside /pod
        m.cgroup("/pod/b", 100LL << 20, 95LL << 20);  // 5 MiB: its own domain
        m.process(100, "a-small", 700, 0, 20000, "/pod/a");
        m.process(101, "sibling-big", 700, 0, 90000, "/pod");
        m.process(102, "b-only", 700, 0, 60000, "/pod/b");
        RankRequest req;
        RankedScan scan;
        std::string error;
        ASSERT_TRUE(rank_cgroup(req, places_of(m), "/pod/a", scan, error)) << error;
        EXPECT_EQ(scan.cgroup.path, "/pod");
        EXPECT_EQ(scan.asked_cgroup, "/pod/a");
        EXPECT_EQ(scan.total_pages, 51200);
        EXPECT_EQ(pids_of(scan.top), (std::vector<int>{101, 102, 100}));
        ASSERT_TRUE(rank_cgroup(req, places_of(m), "/pod/b", scan, error)) << error;
        EXPECT_EQ(scan.cgroup.path, "/pod/b");
        EXPECT_EQ(pids_of(scan.top), (std::vector<int>{102}));

        std::vector<CgroupRanking> rows;
        ASSERT_TRUE(rank_cgroups(places_of(m), scan, rows, error)) << error;
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].info.path, "/pod/b"); // 5 MiB
        EXPECT_EQ(rows[0].domain, "/pod/b");
        EXPECT_EQ(rows[0].room_bytes, 5LL << 20);
        const CgroupRanking *a = row_of(rows, "/pod/a");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->domain, "/pod");
        EXPECT_EQ(a->room_bytes, 10LL << 20);
        EXPECT_EQ(a->total_pages, 51200);
        EXPECT_EQ(a->processes, 1);
        ASSERT_TRUE(a->has_first);
        EXPECT_EQ(a->first.entry.pid, 101);
    }
}

// Paths outside this cgroup namespace ("/.." first) are in no subtree: a
// big process of the host's own /pod is nobody's victim here.
TEST(OomCases, PathsOutsideTheNamespaceBelongToNoSubtree)
{
    Seams seams(1);
    FakeMachine m(CgroupVersion::v2);
    m.cgroup("/", -1);
    m.cgroup("/pod", 200LL << 20, 50LL << 20);
    m.process(100, "mine", 700, 0, 10000, "/pod");
    m.process(101, "host-pod", 900, 0, 90000, "/../pod");
    m.process(102, "host-root", 900, 0, 90000, "/..");
    for (const char *path : {"/..", "/../pod", "/../../x"}) {
        EXPECT_FALSE(memcg_path_within(path, "/")) << path;
        EXPECT_FALSE(memcg_path_within(path, "/pod")) << path;
    }
    EXPECT_TRUE(memcg_path_within("/..pod", "/")); // a name that only starts with dots
    RankRequest req;
    RankedScan scan;
    std::string error;
    ASSERT_TRUE(rank_cgroup(req, places_of(m), "/pod", scan, error)) << error;
    EXPECT_EQ(pids_of(scan.top), (std::vector<int>{100}));
    EXPECT_EQ(scan.in_scope, 1);
    std::vector<CgroupRanking> rows;
    ASSERT_TRUE(rank_cgroups(places_of(m), scan, rows, error)) << error;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].processes, 1);
    EXPECT_EQ(rows[0].first.entry.pid, 100);
}

// memory.oom.group in a machine-wide OOM: the highest cgroup with it set
// on the first pickable row's path; none on v1.
TEST(OomCases, GroupKillOfTheMachineWideVictim)
{
    Seams seams(1);
    for (CgroupVersion v : {CgroupVersion::v1, CgroupVersion::v2}) {
        SCOPED_TRACE(v == CgroupVersion::v1 ? "v1" : "v2");
        FakeMachine m(v);
        m.cgroup("/", -1);
        m.cgroup("/svc", -1, 0, 0, 1);
        m.cgroup("/svc/x", -1, 0, 0, 1);
        m.cgroup("/svc/x/y", -1, 0, 0, 0);
        m.process(100, "guarded", 0, -1000, 900000, "/"); // never picked: skipped
        m.process(101, "victim", 900, 0, 90000, "/svc/x/y");
        RankRequest req;
        RankedScan scan;
        ASSERT_TRUE(rank_machine(req, places_of(m), scan));
        EXPECT_EQ(scan.oom_group, v == CgroupVersion::v2 ? "/svc" : "");
        MachineAndCgroups both;
        ASSERT_TRUE(rank_machine_and_cgroups(req, places_of(m), both));
        EXPECT_EQ(both.ranking.oom_group, scan.oom_group);
    }
}

// A limited cgroup whose processes are gone stays while its kill count is
// above 0; one without kills goes.
TEST(OomCases, EmptiedCgroupsKeepTheirKillCount)
{
    Seams seams(1);
    for (CgroupVersion v : {CgroupVersion::v1, CgroupVersion::v2}) {
        SCOPED_TRACE(v == CgroupVersion::v1 ? "v1" : "v2");
        FakeMachine m(v);
        m.cgroup("/", -1);
        m.cgroup("/unit", 100LL << 20, 0, 3);
        m.cgroup("/quiet", 100LL << 20, 0, 0);
        m.cgroup("/pod", 200LL << 20, 100LL << 20, 0);
        m.cgroup("/pod/job", 50LL << 20, 0, 1); // below a limited parent: its domain is itself
        m.process(100, "alive", 700, 0, 10000, "/pod");
        std::vector<CgroupRanking> rows;
        RankedScan scan;
        std::string error;
        ASSERT_TRUE(rank_cgroups(places_of(m), scan, rows, error)) << error;
        std::vector<std::string> paths;
        for (const CgroupRanking &c : rows)
            paths.push_back(c.info.path);
        EXPECT_EQ(paths, (std::vector<std::string>{"/pod/job", "/pod", "/unit"}));
        const CgroupRanking *unit = row_of(rows, "/unit");
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(unit->processes, 0);
        EXPECT_FALSE(unit->has_first);
        EXPECT_EQ(unit->info.oom_kills, 3);
        MachineAndCgroups both;
        ASSERT_TRUE(rank_machine_and_cgroups(RankRequest{}, places_of(m), both));
        EXPECT_EQ(both.cgroups.size(), 3u);
    }
}

// A zombie main thread with a live thread: ranked by the live thread's
// memory, as the kernel does; a true zombie stays "exiting".
TEST(OomCases, ExitedMainThreadIsRankedByItsLiveThreads)
{
    Seams seams(1);
    FakeMachine m(CgroupVersion::none);
    m.process(100, "half-gone", 900, 0, -1, "/", 100, 0, 'Z');
    m.process(101, "zombie", 0, 0, -1, "/", 100, 0, 'Z');
    m.process(102, "small", 700, 0, 1000, "/");
    std::string status = m.proc.root + "/100/status";
    FakeProc::write(status.c_str(), "Name:\thalf-gone\nState:\tZ (zombie)\nPPid:\t1\nThreads:\t2\n");
    std::string tasks = m.proc.root + "/100/task";
    mkdir(tasks.c_str(), 0755);
    mkdir((tasks + "/100").c_str(), 0755);
    mkdir((tasks + "/105").c_str(), 0755);
    FakeProc::write(tasks + "/100/status", "Name:\thalf-gone\nState:\tZ (zombie)\n");
    FakeProc::write(tasks + "/105/status", "Name:\tworker\nState:\tS (sleeping)\nVmRSS:\t"
                                           "400000 kB\nVmPTE:\t800 kB\nVmSwap:\t4000 kB\n");
    RankRequest req;
    RankedScan scan;
    ASSERT_TRUE(rank_machine(req, places_of(m), scan));
    ASSERT_GE(scan.top.size(), 3u);
    EXPECT_EQ(scan.top[0].entry.pid, 100);
    EXPECT_EQ(scan.top[0].badness.never, NeverPicked::none);
    EXPECT_EQ(scan.top[0].badness.memory_pages, (400000 + 800 + 4000) / 4);
    EXPECT_EQ(scan.top[0].entry.rss_kb, 400000);
    for (const RankedProcess &r : scan.top) {
        if (r.entry.pid == 101) {
            EXPECT_EQ(r.badness.never, NeverPicked::exiting);
        }
    }
    // No live thread left: the process stays as its status says.
    FakeProc::write(tasks + "/105/status", "Name:\tworker\nState:\tX (dead)\n");
    ASSERT_TRUE(rank_machine(req, places_of(m), scan));
    for (const RankedProcess &r : scan.top) {
        if (r.entry.pid == 100) {
            EXPECT_EQ(r.badness.never, NeverPicked::exiting);
        }
    }
}

// The kernel's own 0 for a process the formula scores: never picked, with
// the reason the fake tree can show (kcmp asks the live /proc only).
TEST(OomCases, ReportedZeroIsTheKernelsWord)
{
    Seams seams(1);
    FakeMachine m(CgroupVersion::none);
    m.process(100, "skipped", 0, 0, 500000, "/");
    m.process(101, "next", 700, 0, 1000, "/");
    RankRequest req;
    RankedScan scan;
    ASSERT_TRUE(rank_machine(req, places_of(m), scan));
    ASSERT_GE(scan.top.size(), 2u);
    EXPECT_EQ(scan.top[0].entry.pid, 101);
    for (const RankedProcess &r : scan.top)
        if (r.entry.pid == 100) {
            EXPECT_EQ(r.badness.never, NeverPicked::kernel_zero);
            EXPECT_STREQ(never_picked_text(r.badness.never), "the kernel reports 0");
        }
    // On the classic scale a tiny process may truly score 0: no verdict then.
    Badness tiny;
    tiny.never = NeverPicked::none;
    apply_reported_zero(tiny, 0, 0, false);
    EXPECT_EQ(tiny.never, NeverPicked::none);
    apply_reported_zero(tiny, 0, 3, true);
    EXPECT_EQ(tiny.never, NeverPicked::vfork_child);
}

TEST(OomCases, OomSysctls)
{
    FakeProc dir;
    mkdir((dir.root + "/vm").c_str(), 0755);
    OomSettings unread = read_oom_settings(dir.root + "/vm");
    EXPECT_EQ(unread.kill_allocating_task, -1);
    EXPECT_EQ(unread.panic_on_oom, -1);
    FakeProc::write(dir.root + "/vm/oom_kill_allocating_task", "1\n");
    FakeProc::write(dir.root + "/vm/panic_on_oom", "junk\n");
    OomSettings s = read_oom_settings(dir.root + "/vm");
    EXPECT_EQ(s.kill_allocating_task, 1);
    EXPECT_EQ(s.panic_on_oom, -1);
    EXPECT_TRUE(kills_allocating_task(s));
    const struct {
        int panic;
        bool machine, cgroup;
    } panics[] = {{-1, false, false}, {0, false, false}, {1, true, false}, {2, true, true}};
    for (const auto &p : panics) {
        s.panic_on_oom = p.panic;
        EXPECT_EQ(panics_on_oom(s, true), p.machine) << p.panic;
        EXPECT_EQ(panics_on_oom(s, false), p.cgroup) << p.panic;
    }
}

// Rows that tie on score and badness are ordered by age, read while the
// rows are sorted. Half of them exit before their age is read: they are
// dropped, the rest keep the kernel's order (newest first), and the sort
// never sees a row change sides half-way.
TEST(OomCases, ProcessesThatExitWhileTiesAreOrderedAreDropped)
{
    Seams seams(1);
    FakeMachine m(CgroupVersion::v2);
    m.cgroup("/", -1);
    const int n = 400;
    for (int i = 0; i < n; i++)
        m.process(1000 + i, "twin", 700, 0, 4096, "/", 100 + (i * 7919) % n);
    // Gone before the ranking reads their stat file: every odd one.
    for (int i = 1; i < n; i += 2)
        unlink((m.proc.root + "/" + std::to_string(1000 + i) + "/stat").c_str());
    RankRequest req;
    req.top = n;
    RankedScan scan;
    ASSERT_TRUE(rank_machine(req, places_of(m), scan));
    std::vector<RankedProcess> twins;
    for (const RankedProcess &r : scan.top)
        if (r.entry.pid >= 1000) // the fake machine's kthreadd aside
            twins.push_back(r);
    ASSERT_EQ(twins.size(), static_cast<size_t>(n / 2));
    for (size_t i = 0; i < twins.size(); i++) {
        EXPECT_EQ(twins[i].entry.pid % 2, 0) << twins[i].entry.pid;
        if (i > 0) {
            EXPECT_GT(twins[i - 1].start_ticks, twins[i].start_ticks);
        }
    }
}

// One walk for a cgroup's rows, the limited cgroups and the machine-wide
// rows beside them (the Prometheus file of --cgroup PATH names the
// machine's first victim too): each as its own ranking gives it, on v1 and
// v2, with ties among the machine's rows decided by age.
TEST(OneWalk, CgroupRowsAndTheMachinesRowsTogether)
{
    for (CgroupVersion v : {CgroupVersion::v1, CgroupVersion::v2}) {
        SCOPED_TRACE(v == CgroupVersion::v1 ? "v1" : "v2");
        FakeMachine m(v);
        m.cgroup("/", -1);
        m.cgroup("/pod", 400LL << 20, 100LL << 20);
        m.process(100, "in-pod", 600, 0, 10000, "/pod", 400);
        m.process(101, "pod-small", 500, 0, 2000, "/pod", 300);
        for (int i = 0; i < 14; i++) // equal scores and badness: the newer first
            m.process(200 + i, "outside", 700, 0, 30000, "/", 1000 - i);
        m.process(300, "top", 900, 0, 90000, "/", 50);
        RankRequest req;
        req.top = 3;
        req.cgroup = "/pod";
        req.machine_top = 10;
        MachineAndCgroups both;
        ASSERT_TRUE(rank_machine_and_cgroups(req, places_of(m), both)) << both.error;
        ASSERT_TRUE(both.machine_ranked);

        RankedScan machine, pod;
        RankRequest alone;
        alone.top = 10;
        ASSERT_TRUE(rank_machine(alone, places_of(m), machine));
        std::string error;
        alone.top = 3;
        ASSERT_TRUE(rank_cgroup(alone, places_of(m), "/pod", pod, error)) << error;
        EXPECT_EQ(pids_of(both.machine.top), pids_of(machine.top));
        EXPECT_EQ(pids_of(both.ranking.top), pids_of(pod.top));
        EXPECT_EQ(pids_of(both.ranking.top), (std::vector<int>{100, 101}));
        ASSERT_EQ(both.machine.top.size(), 10u);
        EXPECT_EQ(both.machine.top[0].entry.pid, 300);
        EXPECT_STREQ(both.machine.top[0].entry.comm, "top");
        EXPECT_EQ(both.machine.top[1].entry.pid, 200); // started at 1000 ticks: the newest
        EXPECT_EQ(both.machine.in_scope, both.machine.scanned);
        EXPECT_EQ(both.machine.total_pages, machine.total_pages);
        ASSERT_FALSE(both.cgroups.empty());
        EXPECT_EQ(both.cgroups[0].first.entry.pid, 100);
    }
}
