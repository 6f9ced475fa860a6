// earlyoom's and systemd-oomd's settings and rules, on fixed figures and on
// fake configuration files and v2 cgroup trees (pressure, swap and
// memory.stat files, the user.oomd_* extended attributes).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

#include "ranking/ranked_scan.h"
#include "ranking/user_killers.h"
#include "tests/ranking/fake_machine.h"
#include "tests/ranking/fake_proc.h"

namespace {

// Turns arguments, memory figures, configuration text and cgroup directories into triggers and
// victims, and compares them with values worked out by hand. On the earlyoom side a command line
// becomes settings, which are then applied to memory figures for the trigger and to a list of
// candidates for the victim. On the systemd-oomd side the settings come from files and the
// candidates from a directory tree. The last test runs the whole ranking scan on a fake machine
// and checks that earlyoom's candidates come out of it. Tests share only the two small helpers
// here, but steps inside the configuration and cgroup tests build on files written earlier.
MeminfoFigures machine(int64_t total_kb, int64_t avail_kb, int64_t swap_total_kb,
                       int64_t swap_free_kb)
{
    MeminfoFigures m;
    m.mem_total_kb = total_kb;
    m.mem_available_kb = avail_kb;
    m.swap_total_kb = swap_total_kb;
    m.swap_free_kb = swap_free_kb;
    return m;
}

// Goes through the real parser, so every test that uses it starts from the parser's defaults. A
// refused command line is reported as a failure but does not stop the caller, since a gtest ASSERT
// cannot be used in a function that returns a value.
EarlyoomSettings settings(const std::vector<std::string> &args)
{
    EarlyoomSettings s;
    std::string error;
    EXPECT_TRUE(parse_earlyoom_args(args, s, error)) << error;
    return s;
}

} // namespace

TEST(Earlyoom, CommandLineAndDefaults)
{
    EarlyoomSettings d = settings({});
    EXPECT_EQ(d.mem_term_percent, 10);
    EXPECT_EQ(d.mem_kill_percent, 5);
    EXPECT_EQ(d.swap_term_percent, 10);

    // One line mixes the ways an option can be spelled: value in the next argument, value attached
    // (-s90), value after an equals sign, and short flags bundled (-dn). The 60 belongs to -r and
    // must be consumed with it.
    EarlyoomSettings s = settings({"-m", "15,3", "-s90", "--prefer", "^java$", "--avoid=^sshd$",
                                   "--ignore-root-user", "--sort-by-rss", "-r", "60", "-dn",
                                   "--dryrun"});
    EXPECT_EQ(s.mem_term_percent, 15);
    EXPECT_EQ(s.mem_kill_percent, 3);
    EXPECT_EQ(s.swap_term_percent, 90);
    EXPECT_EQ(s.swap_kill_percent, 45); // KILL defaults to half of TERM
    EXPECT_EQ(s.prefer, "^java$");
    EXPECT_EQ(s.avoid, "^sshd$");
    EXPECT_TRUE(s.ignore_root_user && s.sort_by_rss && s.dryrun);

    // In order: no value, a percentage out of range, not a number, nothing after the comma, a long
    // option without its value, a negative size. The limit of 100 is for memory only, as the next
    // test passes -s 100 and expects it to parse.
    struct Bad {
        std::vector<std::string> args;
    } bad[] = {{{"-m"}}, {{"-m", "100"}}, {{"-m", "x"}}, {{"-s", "5,"}}, {{"--prefer"}},
               {{"-M", "-4"}}};
    for (const Bad &b : bad) {
        // Both are new for each row, so a message left by an earlier row cannot satisfy the check
        // that this one set an error.
        EarlyoomSettings ignored;
        std::string error;
        EXPECT_FALSE(parse_earlyoom_args(b.args, ignored, error)) << b.args[0];
        EXPECT_FALSE(error.empty());
    }
}

TEST(Earlyoom, TriggerAndRoom)
{
    // room_kb is what can still be used up before earlyoom acts, so it is 0 in each row that acts
    // already. In the -s 100 row memory is at 5 % and swap at 80 %, both under their levels of 10
    // and 100. In the last row 5 % of 1000000 kB is 50000, which leaves 200000 - 50000 = 150000
    // kB.
    struct Case {
        std::vector<std::string> args;
        MeminfoFigures m;
        bool acts;
        int64_t room_kb;
        double mem_term;
    } cases[] = {
        // 20 % available of 1000000 kB, no swap (earlyoom counts free swap as 0 %):
        // 100000 kB above the 10 % level.
        {{}, machine(1000000, 200000, 0, 0), false, 100000, 10},
        {{"-m", "25"}, machine(1000000, 200000, 0, 0), true, 0, 25},
        // With swap both must fall: memory and swap left above their levels add up.
        {{}, machine(1000000, 200000, 500000, 100000), false, 100000 + 50000, 10},
        {{"-s", "100"}, machine(1000000, 50000, 500000, 400000), true, 0, 10},
        // -M in KiB is a share of MemTotal; with -m too the lower wins.
        {{"-M", "300000"}, machine(1000000, 200000, 0, 0), true, 0, 30},
        {{"-M", "300000", "-m", "5"}, machine(1000000, 200000, 0, 0), false, 150000, 5},
    };
    for (const Case &c : cases) {
        EarlyoomTrigger t = earlyoom_trigger(settings(c.args), c.m);
        std::string args = c.args.empty() ? "defaults" : c.args[0];
        EXPECT_EQ(t.acts_now, c.acts) << args;
        // The expected room is in kB and the result in bytes. The tolerance of 1024 bytes is one
        // kB, enough for rounding in the percentage arithmetic.
        EXPECT_NEAR(t.room_bytes, c.room_kb * 1024, 1024) << args;
        EXPECT_DOUBLE_EQ(t.mem_term_percent, c.mem_term) << args;
    }
    // The text names both levels even on a machine without swap.
    EXPECT_EQ(earlyoom_trigger(settings({}), machine(1000, 500, 0, 0)).condition,
              "MemAvailable <= 10% and SwapFree <= 10%");
}

TEST(Earlyoom, VictimByItsRule)
{
    // The defaults describe an ordinary user process, so a row gives a parent or a uid only where
    // a rule depends on it: parent 2 for the kernel thread, uid 0 for postgres.
    auto cand = [](int pid, int score, int adj, long rss, const char *comm, int ppid = 1,
                   int uid = 1000) {
        EarlyoomCandidate c;
        c.pid = pid;
        c.oom_score = score;
        c.oom_score_adj = adj;
        c.rss_kb = rss;
        c.comm = comm;
        c.ppid = ppid;
        c.uid = uid;
        return c;
    };
    // The first four rows have higher scores than all the rest, so if one of their exclusions
    // stopped working, that row would win the default case and show it.
    const std::vector<EarlyoomCandidate> procs = {
        cand(1, 900, 0, 9000, "init"),           // never init
        cand(50, 950, 0, 0, "kworker", 2),       // never a kernel thread
        cand(60, 990, -1000, 9000, "protected"), // never adj -1000
        cand(70, 980, 0, 5000, "earlyoom"),      // never itself
        cand(100, 700, 0, 1000, "java"),
        cand(101, 650, 0, 800000, "chromium"),
        cand(102, 700, 0, 2000, "postgres", 1, 0), // ties java on score, more RSS
        cand(103, 500, 0, 300, "sshd"),
    };
    // With sshd preferred, 500 + 300 = 800 beats the two at 700. By RSS chromium leads with 800000
    // kB; the unanchored pattern chrom matches it too, and avoiding it leaves postgres with 2000
    // kB. Preferring sshd there gives 300 + 3145728 kB, more than chromium has.
    struct Case {
        std::vector<std::string> args;
        int want;
    } cases[] = {
        {{}, 102},                                  // highest score, tie by VmRSS
        {{"--ignore-root-user"}, 100},              // postgres is root's
        {{"--prefer", "^sshd$"}, 103},              // 500 + 300
        {{"--avoid", "^(postgres|java)$"}, 101},
        {{"--ignore", "^postgres$"}, 100},
        {{"--sort-by-rss"}, 101},
        {{"--sort-by-rss", "--avoid", "chrom"}, 102},
        {{"--sort-by-rss", "--prefer", "^sshd$"}, 103}, // 300 kB + 3 GiB
    };
    for (const Case &c : cases) {
        EarlyoomVictim v;
        std::string error;
        // 70 is passed as earlyoom's own pid and matches the row of that name, which must not be
        // chosen.
        ASSERT_TRUE(pick_earlyoom_victim(settings(c.args), procs, 70, v, error)) << error;
        ASSERT_TRUE(v.found);
        EXPECT_EQ(v.pid, c.want) << (c.args.empty() ? "defaults" : c.args[0] + " " + c.args.back());
    }
    EarlyoomVictim none;
    std::string error;
    // Only init and a kernel thread are offered. Having nobody to kill is a success with found
    // unset; false is kept for errors such as the broken pattern below.
    ASSERT_TRUE(pick_earlyoom_victim(settings({}), {procs[0], procs[1]}, 70, none, error));
    EXPECT_FALSE(none.found);
    EXPECT_FALSE(pick_earlyoom_victim(settings({"--prefer", "("}), procs, 70, none, error));
    EXPECT_NE(error.find("regexp"), std::string::npos);
}

TEST(Oomd, ConfigFilesDropInsAndDefaults)
{
    FakeProc dirs;
    std::string etc = dirs.root + "/etc", usr = dirs.root + "/usr";
    mkdir(etc.c_str(), 0755);
    mkdir(usr.c_str(), 0755);
    std::string main_file = dirs.root + "/oomd.conf";
    // The swap limit here must survive to the end, while the pressure limit is replaced by a later
    // drop-in.
    FakeProc::write(main_file, "[OOM]\nSwapUsedLimit=80%\nDefaultMemoryPressureLimit=50%\n");
    FakeProc::write(usr + "/10-vendor.conf", "[OOM]\nDefaultMemoryPressureDurationSec=1min 30s\n");
    FakeProc::write(usr + "/20-hidden.conf", "[OOM]\nSwapUsedLimit=10%\n");
    FakeProc::write(etc + "/20-hidden.conf", "[OOM]\n# hides /usr's file of the same name\n");
    // Two traps in one file: the 1 % stands under a foreign section and must not count, and the
    // pressure limit is written per ten thousand, so 7500 means 75 %.
    FakeProc::write(etc + "/30-local.conf", "[Other]\nSwapUsedLimit=1%\n[OOM]\n"
                                            "DefaultMemoryPressureLimit=7500\xe2\x80\xb1\n");
    // Without the .conf suffix the file is not a drop-in; were it read, there would be five files
    // and a swap limit of 2 %.
    FakeProc::write(etc + "/notes.txt", "[OOM]\nSwapUsedLimit=2%\n");
    // The directory named first wins when both hold the same file name. The result starts with the
    // main file and then follows the drop-ins' names across both directories, so 10-vendor from
    // usr comes before 20-hidden from etc.
    std::vector<std::string> files = oomd_config_files(main_file, {etc, usr});
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[1], usr + "/10-vendor.conf");
    EXPECT_EQ(files[2], etc + "/20-hidden.conf");

    OomdSettings s;
    std::string error;
    ASSERT_TRUE(read_oomd_config(files, s, error)) << error;
    EXPECT_DOUBLE_EQ(s.swap_used_limit_percent, 80);
    EXPECT_DOUBLE_EQ(s.pressure_limit_percent, 75);
    EXPECT_DOUBLE_EQ(s.pressure_duration_seconds, 90);

    OomdSettings defaults;
    // A configuration file that does not exist is no error and leaves the defaults in place.
    ASSERT_TRUE(read_oomd_config({dirs.root + "/none.conf"}, defaults, error));
    EXPECT_DOUBLE_EQ(defaults.swap_used_limit_percent, 90);
    EXPECT_DOUBLE_EQ(defaults.pressure_limit_percent, 60);
    EXPECT_DOUBLE_EQ(defaults.pressure_duration_seconds, 30);

    FakeProc::write(main_file, "[OOM]\nSwapUsedLimit=lots\n");
    OomdSettings bad;
    EXPECT_FALSE(read_oomd_config({main_file}, bad, error));
    EXPECT_DOUBLE_EQ(bad.swap_used_limit_percent, 90); // the line is ignored, as systemd does
}

TEST(Oomd, MonitoredSetFromOomctlDump)
{
    // The default limit near the top must not be taken for a cgroup's own, and the same Path lines
    // go to the swap or the pressure list depending on the heading above them.
    const char *dump = "Dry Run: no\n"
                       "Swap Used Limit: 90.00%\n"
                       "Default Memory Pressure Limit: 60.00%\n"
                       "System Context:\n"
                       "        Memory: Used: 2.1G Total: 7.7G\n"
                       "Swap Monitored CGroups:\n"
                       "        Path: /\n"
                       "                Swap Usage: 0B\n"
                       "Memory Pressure Monitored CGroups:\n"
                       "        Path: /user.slice/user-1000.slice/user@1000.service\n"
                       "                Memory Pressure Limit: 50.00%\n"
                       "        Path: /system.slice\n"
                       "                Pressure: Avg10: 0.00 Avg60: 0.00\n";
    OomdMonitored m;
    ASSERT_TRUE(parse_oomctl_dump(dump, m));
    EXPECT_EQ(m.swap_cgroups, std::vector<std::string>{"/"});
    ASSERT_EQ(m.pressure_cgroups.size(), 2u);
    EXPECT_EQ(m.pressure_cgroups[0], "/user.slice/user-1000.slice/user@1000.service");
    // The limits run parallel to pressure_cgroups, one entry per path, with a negative value where
    // the dump gives none.
    EXPECT_DOUBLE_EQ(m.pressure_limits[0], 50);
    EXPECT_LT(m.pressure_limits[1], 0); // the default applies
    EXPECT_FALSE(parse_oomctl_dump("oomctl: connection refused\n", m));
}

TEST(Oomd, SwapTrigger)
{
    OomdSettings s;
    OomdSwapTrigger none = oomd_swap_trigger(s, machine(1000000, 500000, 0, 0));
    EXPECT_FALSE(none.possible);
    // Without swap the rule can never fire, so the room is -1; 0 would mean that it is about to.
    EXPECT_EQ(none.room_bytes, -1);
    // 10 % of memory and of swap may remain: 400000 + 100000 kB above.
    OomdSwapTrigger t = oomd_swap_trigger(s, machine(1000000, 500000, 1000000, 200000));
    EXPECT_TRUE(t.possible);
    EXPECT_EQ(t.room_bytes, (400000 + 100000) * 1024LL);
}

TEST(Oomd, VictimInAFakeCgroupTree)
{
    FakeProc fs;
    std::string root = fs.root + "/cg";
    // Makes one cgroup and returns its directory. The pressure is the same in each, so it cannot
    // decide a victim, and pgscan sits between other lines so that it has to be found by its key.
    // mkdir creates no parents, so a parent must be made before its children.
    auto group = [&](const std::string &path, long swap, long mem, long pgscan) {
        std::string dir = root + path;
        mkdir(dir.c_str(), 0755);
        FakeProc::write(dir + "/memory.swap.current", std::to_string(swap).c_str());
        FakeProc::write(dir + "/memory.current", std::to_string(mem).c_str());
        FakeProc::write(dir + "/memory.stat",
                        ("anon 1\npgscan " + std::to_string(pgscan) + "\npgsteal 3\n").c_str());
        FakeProc::write(dir + "/memory.pressure",
                        "some avg10=70.00 avg60=10.00 avg300=1.00 total=1\n"
                        "full avg10=65.00 avg60=9.00 avg300=1.00 total=1\n");
        return dir;
    };
    mkdir(root.c_str(), 0755);
    group("/user.slice", 0, 0, 0);
    // b has the most swap; b and c tie on pgscan, where c uses more memory; a loses under both
    // rules.
    group("/user.slice/a.scope", 300, 1000, 10);
    std::string b = group("/user.slice/b.scope", 900, 500, 50);
    group("/user.slice/c.scope", 600, 4000, 50);
    std::vector<OomdCandidate> c = oomd_candidates(root, "/user.slice");
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(pick_oomd_victim(OomdRule::swap, c), "/user.slice/b.scope");
    // Equal reclaim activity: the larger memory use goes.
    EXPECT_EQ(pick_oomd_victim(OomdRule::pressure, c), "/user.slice/c.scope");
    // Too little swap to count for the swap rule.
    EXPECT_EQ(pick_oomd_victim(OomdRule::swap, c, 1000), "");

    // ManagedOOMPreference=avoid goes last, omit never; both are xattrs.
    if (setxattr(b.c_str(), "user.oomd_avoid", "1", 1, 0) != 0)
        GTEST_SKIP() << "this file system refuses user.* extended attributes";
    // The attributes are picked up when the candidates are read, so the list has to be read again
    // after each change. Index 1 is b.scope, as the candidates come in order of name.
    c = oomd_candidates(root, "/user.slice");
    EXPECT_EQ(c[1].preference, OomdPreference::avoid);
    // b still has the most swap with 900, but being avoided it yields to c, whose 600 beats a's
    // 300.
    EXPECT_EQ(pick_oomd_victim(OomdRule::swap, c), "/user.slice/c.scope");
    ASSERT_EQ(setxattr((root + "/user.slice/c.scope").c_str(), "user.oomd_omit", "1", 1, 0), 0);
    ASSERT_EQ(setxattr((root + "/user.slice/a.scope").c_str(), "user.oomd_omit", "1", 1, 0), 0);
    c = oomd_candidates(root, "/user.slice");
    EXPECT_EQ(pick_oomd_victim(OomdRule::swap, c), "/user.slice/b.scope"); // only the avoided one left
    EXPECT_EQ(read_oomd_preference(root + "/user.slice/c.scope", 0), OomdPreference::omit);
}

TEST(Oomd, ReclaimSinceTheLastSample)
{
    auto cand = [](const char *path, int64_t pgscan) {
        OomdCandidate c;
        c.path = path;
        c.pgscan = pgscan;
        return c;
    };
    std::vector<OomdCandidate> c = {cand("/a", 1000), cand("/b", 700), cand("/new", 50),
                                    cand("/remade", 30)};
    // Takes each path's earlier total from its current one: 1000 - 990 = 10 and 700 - 500 = 200. A
    // path that is only in the earlier sample adds no candidate.
    oomd_reclaim_since(c, {{"/a", 990}, {"/b", 500}, {"/remade", 400}, {"/gone", 9}});
    EXPECT_EQ(c[0].pgscan, 10);
    EXPECT_EQ(c[1].pgscan, 200);
    EXPECT_EQ(c[2].pgscan, 50); // no earlier total: the whole of it
    EXPECT_EQ(c[3].pgscan, 30); // its count went down: made anew, the whole of it
    // By the plain totals /a would have been chosen with 1000; what counts is the activity since
    // the last sample.
    EXPECT_EQ(pick_oomd_victim(OomdRule::pressure, c), "/b");
}

// The killers are found by name before the ranking's walk, wherever they
// rank, and earlyoom's candidates are every process of that walk, kept only
// when earlyoom runs, wherever it is listed.
TEST(FindingThem, InTheRankingsWalkWhereverTheyRank)
{
    const struct {
        const char *what;
        int fillers;      // processes besides the killers, scores 500 and up
        int killer_score; // earlyoom's and systemd-oomd's
        bool killers;
        bool every_listed;
    } cases[] = {
        {"among the rows shown", 5, 900, true, true},
        {"below the rows shown", 20, 1, true, true},
        {"after a crowd", 1500, 1, true, true},
        {"not running", 20, 1, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeMachine fm{CgroupVersion::none};
        // Filler scores run from 500 to at most 899, so killers at 900 lead and killers at 1 come
        // last. The highest filler pid is 1509, clear of 8000 and 9000.
        for (int i = 0; i < c.fillers; i++)
            fm.process(10 + i, "filler", 500 + i % 400, 0, 1000, "/");
        const int earlyoom = 9000;
        if (c.killers) {
            fm.process(earlyoom, "earlyoom", c.killer_score, 0, 2000, "/");
            fm.process(8000, "systemd-oomd", c.killer_score, 0, 3000, "/");
        }
        RankRequest req;
        req.top = 10;
        req.find_named = user_killer_names();
        req.every_if_named = earlyoom_comm;
        ScanPlaces places;
        places.proc_root = fm.proc.root;
        MachineAndCgroups out;
        ASSERT_TRUE(rank_machine_and_cgroups(req, places, out)) << out.error;
        const RankedScan &scan = out.ranking;
        // Set even when no killer runs, which tells a search that found nothing from one that was
        // not made.
        EXPECT_TRUE(scan.named_listed);
        std::vector<std::string> named;
        for (const NamedProcess &n : scan.named)
            named.push_back(n.comm + " " + std::to_string(n.pid));
        // Sorted so that the check does not depend on the order in which the scan found them.
        std::sort(named.begin(), named.end());
        std::vector<std::string> expected;
        if (c.killers)
            expected = {"earlyoom " + std::to_string(earlyoom), "systemd-oomd 8000"};
        EXPECT_EQ(named, expected);
        EXPECT_EQ(scan.every_listed, c.every_listed);
        if (!c.every_listed) {
            EXPECT_TRUE(scan.every.empty());
            continue;
        }
        // Every scanned process must be there, the killers included, although only 10 rows were
        // asked for.
        ASSERT_EQ(scan.every.size(), static_cast<size_t>(scan.scanned));
        const EarlyoomCandidate *oomd = nullptr;
        for (const EarlyoomCandidate &e : scan.every)
            if (e.pid == 8000)
                oomd = &e;
        ASSERT_TRUE(oomd);
        EXPECT_EQ(oomd->comm, "systemd-oomd");
        EXPECT_EQ(oomd->rss_kb, 3000); // read after the walk where it had not been
        EXPECT_EQ(oomd->ppid, 1);
        // The rows shown are named as ever (at 900 the larger killer first).
        ASSERT_FALSE(scan.top.empty());
        EXPECT_STREQ(scan.top[0].entry.comm, c.killer_score == 900 ? "systemd-oomd" : "filler");
    }
}
