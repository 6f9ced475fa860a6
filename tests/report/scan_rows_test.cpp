// What the one walk hands every view: a process that vanished is no row and
// is counted apart, one that cannot be read keeps its row as unknown, names
// are whole, a name or age is read only where a row needs it, and running
// out of descriptors fails the run. Each case goes through the table,
// --why, --json and --prometheus on one fake machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "report/console.h"
#include "ranking/ranked_scan.h"
#include "tests/ranking/fake_machine.h"

namespace {

// A machine with two ordinary processes, one whose oom_score is refused (a
// link to itself: even root cannot open it), one that vanished between the
// listing and its status, and one named with a newline.
struct GhostMachine {
    FakeMachine m{CgroupVersion::v2};

    GhostMachine()
    {
        m.cgroup("/", -1);
        m.process(1, "init", 0, 0, 8192, "/");
        m.process(300, "big", 900, 0, 409600, "/");
        m.process(301, "refused", 0, 0, 1024, "/");
        std::string loop = m.proc.root + "/301/oom_score";
        unlink(loop.c_str());
        EXPECT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
        m.process(302, "gone", 800, 0, 2048, "/");
        unlink((m.proc.root + "/302/status").c_str());
        m.process(303, "nl\nx", 700, 0, 4096, "/");
        set_console_proc_root(m.proc.root);
        set_kernel_scale_override(1);
    }
    ~GhostMachine()
    {
        set_console_proc_root("/proc");
        set_kernel_scale_override(-1);
    }
};

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(ScanRows, VanishedAreCountedApartUnreadableAreUnknownInEveryView)
{
    GhostMachine g;
    // kthreadd, init, big, refused, nl: five read, one vanished.
    ConsoleRun table = run_console({"-n", "10"});
    EXPECT_EQ(table.exit_code, 0);
    EXPECT_FALSE(has(table.out, "gone")) << table.out;
    EXPECT_TRUE(has(table.out, "\n301    refused                  0     +0       1024  unknown\n"))
        << table.out;
    EXPECT_TRUE(has(table.out, "\n303    nl?x ")) << table.out;
    EXPECT_EQ(table.err, std::vector<std::string>{"killrank: 1 of 5 processes could not be "
                                                  "read; the ranking is incomplete"});

    ConsoleRun why = run_console({"--why"});
    EXPECT_TRUE(has(why.out, "\n5 processes scanned, 1 could not be read, 1 vanished during "
                             "the scan\n"))
        << why.out;
    EXPECT_FALSE(has(why.out, "gone"));

    ConsoleRun json = run_console({"--json"});
    EXPECT_TRUE(has(json.out, "\"processes_scanned\":5,\"processes_unreadable\":1,"
                              "\"processes_vanished\":1,"))
        << json.out;
    EXPECT_TRUE(has(json.out, "\"pid\":301,\"comm\":\"refused\",\"state\":\"S\","
                              "\"oom_score\":null,"))
        << json.out;
    EXPECT_TRUE(has(json.out, "\"risk\":\"unknown\""));
    EXPECT_TRUE(has(json.out, "\"comm\":\"nl\\nx\"")) << json.out;
    EXPECT_FALSE(has(json.out, "\"pid\":302"));

    std::string dir = make_temp_dir();
    ConsoleRun prom = run_console({"--prometheus", dir + "/m.prom"});
    std::string text = read_file(dir + "/m.prom");
    remove_tree(dir);
    EXPECT_EQ(prom.exit_code, 0) << testing::PrintToString(prom.err);
    EXPECT_TRUE(has(text, "\nkillrank_scan_processes 5\n")) << text;
    EXPECT_TRUE(has(text, "\nkillrank_scan_unreadable_processes 1\n"));
    EXPECT_TRUE(has(text, "\nkillrank_scan_vanished_processes 1\n"));
    EXPECT_FALSE(has(text, "pid=\"301\"")) << "no sample from figures that were not read";
    EXPECT_FALSE(has(text, "pid=\"302\""));
    EXPECT_TRUE(has(text, "comm=\"nl\\nx\"")) << text;
}

// A name is read only for a row that is kept and an age only where equal
// badness must be ordered: a process here whose comm or stat file is
// missing would vanish if that file were opened.
TEST(ScanRows, NamesAndAgesAreReadOnlyForRowsThatNeedThem)
{
    FakeMachine m(CgroupVersion::none);
    m.process(1, "init", 0, 0, 8192, "/");
    for (int pid = 10; pid < 20; pid++) { // distinct scores: never aged
        m.process(pid, "small", 100 + pid, 0, 100 + pid, "/");
        unlink((m.proc.root + "/" + std::to_string(pid) + "/stat").c_str());
    }
    // Three twins tie for the last two rows: the two newest are shown.
    m.process(30, "twin", 900, 0, 4096, "/", 500);
    m.process(31, "twin", 900, 0, 4096, "/", 700);
    m.process(32, "twin", 900, 0, 4096, "/", 600);
    m.process(40, "top", 950, 0, 8192, "/");
    unlink((m.proc.root + "/40/stat").c_str());
    ScanPlaces places;
    places.proc_root = m.proc.root;
    RankRequest req;
    req.top = 3;
    RankedScan scan;
    ASSERT_TRUE(rank_machine(req, places, scan)) << scan.run_error;
    EXPECT_EQ(scan.vanished, 0);
    EXPECT_EQ(scan.scanned, 16); // with kthreadd
    ASSERT_EQ(scan.top.size(), 3u);
    const int pids[] = {40, 31, 32};
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(scan.top[i].entry.pid, pids[i]) << i;
    EXPECT_STREQ(scan.top[0].entry.comm, "top");
    EXPECT_STREQ(scan.top[1].entry.comm, "twin");
    EXPECT_EQ(scan.top[1].start_ticks, 700);
    EXPECT_EQ(scan.top[0].start_ticks, -1);

    // No row shown: no name is read at all.
    for (const char *pid : {"1", "2", "30", "31", "32", "40"})
        unlink((m.proc.root + "/" + pid + "/comm").c_str());
    for (int pid = 10; pid < 20; pid++)
        unlink((m.proc.root + "/" + std::to_string(pid) + "/comm").c_str());
    req.top = 0;
    ASSERT_TRUE(rank_machine(req, places, scan)) << scan.run_error;
    EXPECT_EQ(scan.vanished, 0);
    EXPECT_EQ(scan.scanned, 16);
}

// Rows whose files were all refused prove nothing: the self-test fails.
TEST(ScanRows, SelftestFailsWhenNothingCouldBeRead)
{
    FakeMachine m(CgroupVersion::none);
    m.process(1, "init", 0, 0, 8192, "/");
    m.process(7, "work", 700, 0, 4096, "/");
    for (const char *pid : {"1", "2", "7"}) {
        std::string loop = m.proc.root + "/" + pid + "/oom_score";
        unlink(loop.c_str());
        ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
    }
    set_console_proc_root(m.proc.root);
    ConsoleRun run = run_console({"--selftest"});
    set_console_proc_root("/proc");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(std::find(run.err.begin(), run.err.end(), "selftest: no process could be read"),
              run.err.end())
        << testing::PrintToString(run.err);
    EXPECT_EQ(run.out.find("selftest: ok"), std::string::npos) << run.out;
}

// With no descriptor left nothing can be read: every mode fails with the
// reason, and the self-test never passes.
TEST(ScanRows, RunningOutOfDescriptorsFailsTheRun)
{
    FakeMachine m(CgroupVersion::none);
    m.process(1, "init", 0, 0, 8192, "/");
    m.process(7, "work", 700, 0, 4096, "/");
    set_console_proc_root(m.proc.root);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int next = dup(0); // the lowest free descriptor: the root may open, nothing after it
    ASSERT_GE(next, 0);
    close(next);
    for (const std::vector<std::string> &words :
         {std::vector<std::string>{}, {"--selftest"}, {"--json"}, {"--why"}}) {
        rlimit low = saved;
        low.rlim_cur = static_cast<rlim_t>(next + 1);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        ConsoleRun run = run_console(words);
        setrlimit(RLIMIT_NOFILE, &saved);
        EXPECT_EQ(run.exit_code, 1) << testing::PrintToString(words);
        EXPECT_EQ(run.out, "") << testing::PrintToString(words);
        EXPECT_EQ(run.err, std::vector<std::string>{"killrank: /proc: Too many open files"})
            << testing::PrintToString(words);
    }
    set_console_proc_root("/proc");
}

// Each process's cgroup file is read only when some cgroup has a limit: a
// process whose cgroup file is gone is seen to vanish only then.
TEST(ScanRows, CgroupFilesAreReadOnlyWhenACgroupHasALimit)
{
    for (bool limit : {false, true}) {
        SCOPED_TRACE(limit ? "a limited cgroup" : "no limit anywhere");
        FakeMachine m(CgroupVersion::v2);
        m.cgroup("/", -1);
        m.cgroup("/pod", limit ? 200LL << 20 : -1, 50LL << 20);
        m.process(1, "init", 0, 0, 8192, "/");
        m.process(50, "worker", 700, 0, 4096, "/pod");
        unlink((m.proc.root + "/50/cgroup").c_str());
        ScanPlaces places;
        places.proc_root = m.proc.root;
        RankedScan scan;
        std::vector<CgroupRanking> cgroups;
        std::string error;
        ASSERT_TRUE(rank_cgroups(places, scan, cgroups, error)) << error;
        EXPECT_EQ(scan.vanished, limit ? 1 : 0);
        EXPECT_TRUE(cgroups.empty());
    }
}
