// The kernel's badness and oom_score formulas on fixed figures, the scale
// evidence, and the predicted score against the one this kernel reports for
// live children of known sizes and adjustments.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ranking/badness.h"
#include "ranking/ranked_scan.h"

namespace {

BadnessInput input(long rss_kb, long swap_kb, long pte_kb, int adj, char state = 'S',
                   int pid = 4000)
{
    BadnessInput in;
    in.memory.rss_kb = rss_kb;
    in.memory.swap_kb = swap_kb;
    in.memory.pte_kb = pte_kb;
    in.memory.state = state;
    in.pid = pid;
    in.oom_score_adj = adj;
    in.page_size = 4096;
    return in;
}

} // namespace

TEST(Badness, KernelFormulaOnBothScales)
{
    const int64_t total = 1000000; // pages
    const struct {
        BadnessInput in;
        int64_t points;
        int doubled, classic;
    } cases[] = {
        // 100000 resident pages + 100 page-table pages
        {input(400000, 0, 400, 0), 100100, 733, 100},
        // swap counts like resident memory
        {input(200000, 200000, 400, 0), 100100, 733, 100},
        // the adjustment adds adj * (total / 1000) pages
        {input(400000, 0, 400, 100), 200100, 800, 200},
        // negative badness: truncation toward zero on the doubled scale, the
        // classic scale floors a killable task at 1 point
        {input(4, 0, 0, -500), 1 - 500000, 334, 0},
        {input(4, -1, -1, 0), 1, 666, 0},
        {input(4096000, 0, 0, 1000), 2024000, 2016, 2024},
    };
    for (const auto &c : cases) {
        Badness b = oom_badness(c.in, total);
        EXPECT_EQ(b.never, NeverPicked::none);
        EXPECT_EQ(b.points, c.points) << c.in.memory.rss_kb << " adj " << c.in.oom_score_adj;
        EXPECT_EQ(b.points, b.memory_pages + b.adj_pages);
        EXPECT_EQ(oom_score_from_badness(b, total, ScoreScale::doubled), c.doubled) << c.points;
        EXPECT_EQ(oom_score_from_badness(b, total, ScoreScale::classic), c.classic) << c.points;
    }
    // total / 1000 is divided first: with 1999 pages an adjustment step is 1 page.
    EXPECT_EQ(oom_badness(input(0, 0, 0, 300), 1999).adj_pages, 300);
}

TEST(Badness, ProcessesTheKernelNeverPicks)
{
    BadnessInput container_init = input(1000, 0, 0, 0, 'S', 1);
    container_init.initial_pid_namespace = false;
    BadnessInput machine_init = container_init;
    machine_init.initial_pid_namespace = true;
    BadnessInput unread = input(1000, 0, 0, 0, '\0');
    const struct {
        BadnessInput in;
        NeverPicked why;
        const char *text;
    } cases[] = {
        {input(1000, 0, 4, -1000), NeverPicked::adj_min, "adj -1000"},
        {input(-1, -1, -1, 0, 'S', 2), NeverPicked::no_memory_map, "kernel thread"},
        {input(-1, -1, -1, 0, 'Z'), NeverPicked::exiting, "exiting"},
        {input(1000, 0, 4, 0, 'X'), NeverPicked::exiting, "exiting"},
        {machine_init, NeverPicked::machine_init, "machine init"},
        {unread, NeverPicked::unknown, "unreadable"},
        {container_init, NeverPicked::none, ""},
        {input(1000, 0, 4, -999), NeverPicked::none, ""},
    };
    for (const auto &c : cases) {
        Badness b = oom_badness(c.in, 1000000);
        EXPECT_EQ(b.never, c.why) << c.text;
        EXPECT_STREQ(never_picked_text(b.never), c.text);
        if (c.why != NeverPicked::none) {
            for (ScoreScale s : {ScoreScale::doubled, ScoreScale::classic})
                EXPECT_EQ(oom_score_from_badness(b, 1000000, s), 0) << c.text;
        }
    }
}

// The measurement behind the cgroup ranking: A (100 MiB, adj 0) and B (10 MiB,
// adj 100). Machine-wide the adjustment is worth 100 thousandths of 23.5 GiB
// and B is first; in a 200 MiB cgroup it is worth 5100 pages and A is first.
TEST(Badness, AdjustmentWeighsByTheTotal)
{
    BadnessInput a = input(102400, 0, 240, 0), b = input(10240, 0, 60, 100);
    const int64_t machine = 24680648 / 4, cgroup = 200 * 256;
    Badness am = oom_badness(a, machine), bm = oom_badness(b, machine);
    Badness ac = oom_badness(a, cgroup), bc = oom_badness(b, cgroup);
    EXPECT_GT(bm.points, am.points);
    EXPECT_GT(oom_score_from_badness(bm, machine, ScoreScale::doubled),
              oom_score_from_badness(am, machine, ScoreScale::doubled));
    EXPECT_EQ(bc.adj_pages, 5100);
    EXPECT_GT(ac.points, bc.points);
    EXPECT_EQ(oom_score_from_badness(ac, cgroup, ScoreScale::doubled), 1000);
    EXPECT_EQ(oom_score_from_badness(bc, cgroup, ScoreScale::doubled), 766);
}

TEST(Badness, ScaleFromTheReportedScores)
{
    const int64_t total = 1000000;
    Badness small = oom_badness(input(4000, 0, 40, 0), total); // 1010 pages: 1 thousandth
    Badness never = oom_badness(input(4000, 0, 40, -1000), total);
    const struct {
        std::vector<int> reported; // each against `small`, unless 0 of `never`
        bool release_doubled;
        ScoreScale scale;
    } cases[] = {
        {{667, 667, 667}, false, ScoreScale::doubled},  // a 2.6 release string cannot fool it
        {{1}, true, ScoreScale::classic},
        {{1312}, false, ScoreScale::doubled},           // above 1000: only the doubled scale
        {{}, true, ScoreScale::doubled},                // no evidence: the release string
        {{}, false, ScoreScale::classic},
        {{400}, false, ScoreScale::classic},            // matches neither: no vote
        {{667, 1, 1}, true, ScoreScale::classic},
    };
    for (const auto &c : cases) {
        ScaleEvidence ev;
        for (int r : c.reported)
            weigh_scale_evidence(ev, r, small, total);
        weigh_scale_evidence(ev, 0, never, total); // never-picked scores tell nothing
        EXPECT_EQ(decide_scale(ev, c.release_doubled), c.scale) << c.reported.size();
    }
}

TEST(Badness, MemoryTotalsFromMeminfo)
{
    char dir[] = "/tmp/killrank-meminfo-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/meminfo";
    const struct {
        const char *text;
        bool ok;
        int64_t ram, swap;
    } cases[] = {
        {"MemTotal:       24680648 kB\nMemFree: 1 kB\nSwapTotal:     2048 kB\n", true,
         6170162, 512},
        {"MemTotal: 8 kB\n", true, 2, 0},
        {"MemFree: 1 kB\n", false, 0, 0},
    };
    for (const auto &c : cases) {
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(c.text, f);
        fclose(f);
        MemoryTotals t;
        std::string error;
        EXPECT_EQ(read_memory_totals(path, 4096, t, error), c.ok) << c.text;
        EXPECT_EQ(t.ram_pages, c.ram) << c.text;
        EXPECT_EQ(t.swap_pages, c.swap) << c.text;
    }
    unlink(path.c_str());
    MemoryTotals t;
    std::string error;
    EXPECT_FALSE(read_memory_totals(path, 4096, t, error));
    EXPECT_NE(error.find(path), std::string::npos);
    rmdir(dir);
}

namespace {

// A child that touches `mib` MiB, raises its adjustment and waits; stopped
// and reaped by the destructor whatever the test's outcome.
struct Hog {
    pid_t pid = -1;

    Hog(int mib, int adj)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            size_t bytes = static_cast<size_t>(mib) << 20;
            char *p = static_cast<char *>(malloc(bytes));
            if (!p)
                _exit(1);
            memset(p, 1, bytes);
            FILE *f = fopen("/proc/self/oom_score_adj", "w");
            if (!f || fprintf(f, "%d\n", adj) < 0 || fclose(f) != 0)
                _exit(1);
            if (write(ready[1], "x", 1) != 1)
                _exit(1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char c = 0;
        if (pid < 0 || read(ready[0], &c, 1) != 1)
            stop();
        close(ready[0]);
    }
    ~Hog() { stop(); }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
};

} // namespace

TEST(Badness, PredictedScoreMatchesTheKernelsForLiveProcesses)
{
    int own_adj = 0;
    if (FILE *f = fopen("/proc/self/oom_score_adj", "r")) {
        if (fscanf(f, "%d", &own_adj) != 1)
            own_adj = 0;
        fclose(f);
    }
    const struct {
        int mib, adj;
    } sizes[] = {{64, std::max(own_adj, 0)}, {16, std::max(own_adj, 500)}, {4, 1000}};
    std::vector<Hog *> hogs;
    for (const auto &s : sizes)
        hogs.push_back(new Hog(s.mib, s.adj));
    RankRequest req;
    req.top = 1 << 20;
    RankedScan scan;
    ASSERT_TRUE(rank_machine(req, ScanPlaces{}, scan));
    ASSERT_GT(scan.total_pages, 0);
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    EXPECT_EQ(scan.scale, kernel_release_uses_doubled_scale(u.release) ? ScoreScale::doubled
                                                                        : ScoreScale::classic);
    for (size_t i = 0; i < hogs.size(); i++) {
        ASSERT_GT(hogs[i]->pid, 0) << "child " << i << " did not start";
        const RankedProcess *row = nullptr;
        for (const RankedProcess &r : scan.top)
            if (r.entry.pid == hogs[i]->pid)
                row = &r;
        ASSERT_NE(row, nullptr) << "child " << i << " not in the scan";
        EXPECT_EQ(row->badness.never, NeverPicked::none);
        EXPECT_GE(row->memory.rss_kb, sizes[i].mib * 1024L);
        // Same memory between the reads: the two agree within rounding.
        EXPECT_NEAR(row->predicted_score, row->entry.oom_score, 1)
            << sizes[i].mib << " MiB, adj " << sizes[i].adj;
    }
    for (Hog *h : hogs)
        delete h;
}

// The --why shares: nearest thousandth, halves away from zero on both signs.
TEST(Badness, ThousandthsRoundHalfAwayFromZero)
{
    const struct {
        int64_t pages, total, want;
    } cases[] = {
        {5100, 51200, 100},  {-5100, 51200, -100}, // 99.6: an adjustment of 100 in whole pages
        {2560, 1024000, 3},  {-2560, 1024000, -3},  // exactly 2.5
        {2559, 1024000, 2},  {-2559, 1024000, -2},
        {0, 1000, 0},        {1000, 1000, 1000},   {7, 0, 0}, {7, -5, 0},
        {1LL << 40, 1LL << 41, 500},
    };
    for (const auto &c : cases)
        EXPECT_EQ(thousandths_of(c.pages, c.total), c.want) << c.pages << "/" << c.total;
}
