// The console words that say who really dies first, on fake machines with v1
// and v2 memory cgroups: --cgroup PATH, --cgroups and --why against exact
// output, their errors, the kernel's order among equal scores, the PID
// column for seven-digit PIDs, and the notes on scans that miss processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <unistd.h>
#include <vector>

#include "report/console.h"
#include "ranking/ranked_scan.h"
#include "tests/ranking/fake_machine.h"

namespace {

const std::string header = "PID    COMMAND              SCORE    ADJ     RSS kB  RISK\n";
const std::string why_header = "PID    COMMAND              SCORE    ADJ     RSS kB  RISK       "
                               "          MEM/1000 ADJ/1000  MEMCG\n";
// A cgroup's ranking: SCORE as /proc reports it, CGSCORE the score there.
const std::string cg_header = "PID    COMMAND              SCORE CGSCORE    ADJ     RSS kB  RISK\n";
const std::string cg_why_header = "PID    COMMAND              SCORE CGSCORE    ADJ     RSS kB  "
                                  "RISK                 MEM/1000 ADJ/1000  MEMCG\n";

// 4096000 kB of RAM: 1024000 pages, an adjustment step of 1024 pages.
// /pod is limited to 200 MiB (51200 pages, a step of 51 pages). A (alpha,
// 100 MiB, adj 0) and B (beta, 10 MiB, adj 100) are the measured pair:
// machine-wide B scores higher, in /pod's OOM A dies.
struct PodMachine {
    FakeMachine m;

    explicit PodMachine(CgroupVersion v, int group = 0) : m(v)
    {
        m.cgroup("/", -1);
        m.cgroup("/pod", 200LL << 20, 150LL << 20, 2, group);
        m.cgroup("/pod/a", -1, 100LL << 20);
        m.cgroup("/web", 1LL << 30, 100LL << 20);
        m.process(1, "init", 0, 0, 8192, "/");
        m.process(100, "alpha", 683, 0, 102400, "/pod/a");
        m.process(101, "beta", 734, 100, 10240, "/pod");
        m.process(102, "web", 673, 0, 40960, "/web");
        m.process(103, "sshd", 0, -1000, 4096, "/");
        m.process(104, "lost", 666, 0, 100, "/gone"); // its cgroup was removed
        set_console_proc_root(m.proc.root);
        set_kernel_scale_override(1);
    }
    ~PodMachine()
    {
        set_console_proc_root("/proc");
        set_kernel_scale_override(-1);
    }
};

struct Case {
    std::vector<std::string> words;
    std::string out;
    std::vector<std::string> err;
    int code;
};

void expect_runs(const std::vector<Case> &cases, const std::string &what)
{
    for (const Case &c : cases) {
        std::string label = what;
        for (const std::string &w : c.words)
            label += " [" + w + "]";
        ConsoleRun run = run_console(c.words);
        EXPECT_EQ(run.out, c.out) << label;
        EXPECT_EQ(run.err, c.err) << label;
        EXPECT_EQ(run.exit_code, c.code) << label;
    }
}

const std::string alpha_in_pod =
    "100    alpha                  683    1000     +0     102400  FIRST TO DIE\n";
const std::string beta_in_pod =
    "101    beta                   734     766   +100      10240  medium\n";

} // namespace

TEST(Why, CgroupOomRanksWithTheCgroupsTotal)
{
    const std::string cgroups =
        "MEMCG                                        USAGE kB     LIMIT kB   USE% OOM KILLS "
        "GROUP      ROOM kB  DOMAIN                DIES FIRST\n"
        "/pod                                           153600       204800  75.0%         2 "
        "   no        51200  /pod                  100 alpha\n"
        "/web                                           102400      1048576   9.8%         0 "
        "   no       946176  /web                  102 web\n";
    for (CgroupVersion v : {CgroupVersion::v1, CgroupVersion::v2}) {
        PodMachine pod(v);
        pod.m.self_in("/pod");
        const std::string why_pod =
            cg_why_header +
            "100    alpha                  683    1000     +0     102400  FIRST TO DIE              "
            "500       +0  /pod/a\n"
            // 5100 adjustment pages of 51200 are 99.6 thousandths: +100, not +99.
            "101    beta                   734     766   +100      10240  medium                     "
            "50     +100  /pod\n"
            "7 processes scanned, 0 could not be read\n";
        const std::string why_machine =
            why_header +
            "101    beta                   734   +100      10240  medium                      3 "
            "    +100  /pod\n"
            "100    alpha                  683     +0     102400  low                        25 "
            "      +0  /pod/a\n"
            "102    web                    673     +0      40960  low                        10 "
            "      +0  /web\n"
            "104    lost                   666     +0        100  low                         0 "
            "      +0  /gone\n"
            "1      init                     0     +0       8192  never: machine init         - "
            "       -  /\n"
            "2      kthreadd                 0     +0          0  never: kernel thread        - "
            "       -  /\n"
            "103    sshd                     0  -1000       4096  never: adj -1000            - "
            "       -  /\n"
            "7 processes scanned, 0 could not be read\n"
            // The fake meminfo has no MemAvailable: the kernel's room is unknown.
            "first to act: memcg /pod (room 50Mi, when limit 200 MiB), victim 100 alpha\n";
        const std::string err = "killrank: error: --cgroup: ";
        expect_runs(
            {
                {{"--cgroup", "/pod", "-n", "1"}, cg_header + alpha_in_pod, {}, 0},
                {{"--cgroup=/pod"}, cg_header + alpha_in_pod + beta_in_pod, {}, 0},
                {{"-n", "5", "--cgroup", "self"}, cg_header + alpha_in_pod + beta_in_pod, {}, 0},
                // Unlimited itself, /pod/a runs out where /pod does.
                {{"--cgroup", "/pod/a"},
                 cg_header + alpha_in_pod + beta_in_pod +
                     "/pod/a runs out in /pod first (less room left): ranked is /pod's subtree\n",
                 {},
                 0},
                {{"--cgroup", "/"}, "", {err + "memory cgroup / has no memory limit"}, 2},
                {{"--cgroup", "/gone"}, "", {err + "no memory cgroup /gone"}, 2},
                // A path's control bytes reach no terminal.
                {{"--cgroup", "/gone\x1b]0;x\x07"}, "", {err + "no memory cgroup /gone?]0;x?"}, 2},
                {{"--cgroup", "/pod/../web"}, "", {err + "invalid cgroup path '/pod/../web'"}, 2},
                {{"--cgroup", "pod"}, "", {err + "invalid cgroup path 'pod'"}, 2},
                {{"--cgroup"}, "", {"killrank: error: --cgroup needs a memory cgroup path"}, 2},
                {{"--cgroup="}, "", {"killrank: error: --cgroup needs a memory cgroup path"}, 2},
                {{"--cgroups"}, cgroups, {}, 0},
                {{"--cgroups", "-n", "1"}, cgroups.substr(0, cgroups.find("/web")), {}, 0},
                {{"--why", "--cgroup", "/pod"}, why_pod, {}, 0},
                {{"--why"}, why_machine, {}, 0},
            },
            v == CgroupVersion::v1 ? "v1" : "v2");
    }
}

TEST(Why, GroupKillIsSaid)
{
    PodMachine pod(CgroupVersion::v2, 1);
    ConsoleRun run = run_console({"--cgroup", "/pod", "-n", "1"});
    EXPECT_EQ(run.out, cg_header + alpha_in_pod +
                           "memory.oom.group is set in /pod: the kernel kills all its processes "
                           "together, but for those at adj -1000\n");
    run = run_console({"--cgroups", "-n", "1"});
    EXPECT_NE(run.out.find("   yes        51200  /pod                  100 alpha\n"),
              std::string::npos)
        << run.out;
}

TEST(Why, NoMemoryControllerIsAUsageError)
{
    FakeMachine m(CgroupVersion::none);
    m.process(100, "alpha", 683, 0, 102400, "/");
    set_console_proc_root(m.proc.root);
    expect_runs({{{"--cgroup", "/pod"}, "",
                  {"killrank: error: --cgroup: no memory cgroup controller is mounted"}, 2},
                 {{"--cgroup", "self"}, "",
                  {"killrank: error: --cgroup: no memory cgroup controller is mounted"}, 2},
                 {{"--cgroups"}, "",
                  {"killrank: error: --cgroups: no memory cgroup controller is mounted"}, 2}},
                "none");
    ConsoleRun run = run_console({"--why", "-n", "1"});
    EXPECT_EQ(run.out.substr(run.out.find('\n') + 1),
              "100    alpha                  683     +0     102400  low                        25 "
              "      +0  -\n2 processes scanned, 0 could not be read\n"
              "first to act: unknown (no actor's room could be read)\n");
    set_console_proc_root("/proc");
}

// Equal scores: larger badness first; equal badness: the newer process (later
// start time, then the higher PID within one clock tick). Different scores
// keep the plain score order.
TEST(Why, EqualScoresInTheKernelsOrder)
{
    FakeMachine m(CgroupVersion::none);
    m.process(200, "t-small", 700, 0, 1000, "/", 50);
    m.process(201, "t-big", 700, 0, 9000, "/", 10);
    m.process(202, "t-old", 700, 0, 5000, "/", 10);
    m.process(203, "t-new", 700, 0, 5000, "/", 90);
    m.process(204, "t-newer-pid", 700, 0, 5000, "/", 90);
    m.process(205, "t-top", 900, 0, 1, "/", 1);
    m.process(206, "t-pte", 700, 0, 4996, "/", 99, 4); // page tables count too: ties t-old
    set_console_proc_root(m.proc.root);
    set_kernel_scale_override(0);
    const char *const ranked[] = {
        "205    t-top                  900     +0          1  FIRST TO DIE\n",
        "201    t-big                  700     +0       9000  FIRST TO DIE\n",
        "206    t-pte                  700     +0       4996  FIRST TO DIE\n",
        "204    t-newer-pid            700     +0       5000  FIRST TO DIE\n",
        "203    t-new                  700     +0       5000  FIRST TO DIE\n",
        "202    t-old                  700     +0       5000  FIRST TO DIE\n",
        "200    t-small                700     +0       1000  FIRST TO DIE\n",
    };
    // Every count, also those that cut the selection inside a tie.
    for (int n = 0; n <= 7; n++) {
        std::string expected = header;
        for (int i = 0; i < n; i++)
            expected += ranked[i];
        EXPECT_EQ(run_console({"-n", std::to_string(n)}).out, expected) << n;
    }
    set_kernel_scale_override(-1);
    set_console_proc_root("/proc");
}

TEST(Why, SevenDigitPidsWidenTheColumn)
{
    FakeMachine m(CgroupVersion::none);
    m.process(4194303, "wide", 900, 0, 10, "/");
    m.process(999999, "narrow", 950, 0, 20, "/");
    set_console_proc_root(m.proc.root);
    set_kernel_scale_override(0);
    ConsoleRun run = run_console({"-n", "1"});
    EXPECT_EQ(run.out, header + "999999 narrow                 950     +0         20  FIRST TO DIE\n");
    run = run_console({"-n", "2"});
    EXPECT_EQ(run.out, "PID     COMMAND              SCORE    ADJ     RSS kB  RISK\n"
                       "999999  narrow                 950     +0         20  FIRST TO DIE\n"
                       "4194303 wide                   900     +0         10  FIRST TO DIE\n");
    set_kernel_scale_override(-1);
    set_console_proc_root("/proc");
}

TEST(Why, ScansThatMissProcessesSaySo)
{
    FakeMachine m(CgroupVersion::v2, 4096000, 0, "rw,nosuid,hidepid=invisible");
    m.process(100, "alpha", 683, 0, 102400, "/");
    m.process(300, "hidden", 0, 0, 0, "/");
    // A file that is there but cannot be read (here a symlink loop) is not a
    // process that exited.
    std::string loop = m.proc.root + "/300/oom_score";
    unlink(loop.c_str());
    ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
    set_console_proc_root(m.proc.root);
    set_kernel_scale_override(1);
    ConsoleRun run = run_console({"-n", "1"});
    EXPECT_EQ(run.out, header + "100    alpha                  683     +0     102400  low\n");
    EXPECT_EQ(run.err,
              (std::vector<std::string>{
                  "killrank: " + m.proc.root +
                      " is mounted with hidepid=invisible: processes of other users may be "
                      "missing from the ranking",
                  "killrank: 1 of 3 processes could not be read; the ranking is incomplete"}));
    EXPECT_EQ(run.exit_code, 0);
    run = run_console({"--why", "-n", "0"});
    EXPECT_EQ(run.out, why_header + "3 processes scanned, 1 could not be read\n"
                                    "first to act: unknown (no actor's room could be read)\n");
    set_kernel_scale_override(-1);
    set_console_proc_root("/proc");
}

// A limit inside a limit: each limited cgroup on a process's path can run
// out, each ranks its own subtree with its own total, and the one with the
// least room left comes first.
TEST(Why, NestedLimitsEachRankTheirSubtree)
{
    for (CgroupVersion v : {CgroupVersion::v1, CgroupVersion::v2}) {
        PodMachine pod(v);
        pod.m.cgroup("/pod/a", 120LL << 20, 110LL << 20, 1);
        pod.m.process(105, "alpha-2", 700, 0, 51200, "/pod/a");
        // A cgroup file that cannot be read leaves that process out of the
        // cgroup rankings, not the rest.
        std::string loop = pod.m.proc.root + "/102/cgroup";
        unlink(loop.c_str());
        ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
        ConsoleRun run = run_console({"--cgroups"});
        EXPECT_EQ(run.out,
                  "MEMCG                                        USAGE kB     LIMIT kB   USE% OOM "
                  "KILLS GROUP      ROOM kB  DOMAIN                DIES FIRST\n"
                  "/pod/a                                         112640       122880  91.7%     "
                  "    1    no        10240  /pod/a                100 alpha\n"
                  "/pod                                           153600       204800  75.0%     "
                  "    2    no        51200  /pod                  100 alpha\n")
            << (v == CgroupVersion::v1 ? "v1" : "v2");
        // 120 MiB: 30720 pages. alpha: 25600 pages, 833 thousandths,
        // (1000 + 833) x 2/3 = 1222; alpha-2: 416.7 thousandths (417 shown), 944.
        run = run_console({"--cgroup", "/pod/a", "--why"});
        EXPECT_EQ(run.out,
                  cg_why_header +
                      "100    alpha                  683    1222     +0     102400  FIRST TO DIE   "
                      "           833       +0  /pod/a\n"
                      "105    alpha-2                700     944     +0      51200  high           "
                      "           417       +0  /pod/a\n"
                      "8 processes scanned, 0 could not be read\n");
    }
}

namespace {

// What tells two rows apart in any output.
std::string row_text(const RankedProcess &r)
{
    return std::to_string(r.entry.pid) + " " + r.entry.comm + " score " +
           std::to_string(r.score) + " predicted " + std::to_string(r.predicted_score) +
           " points " + std::to_string(r.badness.points) + " never " +
           std::to_string(static_cast<int>(r.badness.never)) + " start " +
           std::to_string(r.start_ticks) + " memcg " + r.memcg;
}

std::string scan_text(const RankedScan &s)
{
    std::string t = "scanned " + std::to_string(s.scanned) + " unreadable " +
                    std::to_string(s.unreadable) + " ranked " + std::to_string(s.in_scope) +
                    " scale " + std::to_string(static_cast<int>(s.scale)) + " total " +
                    std::to_string(s.total_pages) + " hidepid " + s.hidepid + " mount " +
                    std::to_string(static_cast<int>(s.mount.version)) + "\n";
    for (const RankedProcess &r : s.top)
        t += row_text(r) + "\n";
    return t;
}

std::string cgroups_text(const std::vector<CgroupRanking> &cgroups)
{
    std::string t;
    for (const CgroupRanking &c : cgroups)
        t += c.info.path + " total " + std::to_string(c.total_pages) + " processes " +
             std::to_string(c.processes) + " first " +
             (c.has_first ? row_text(c.first) : std::string("none")) + "\n";
    return t;
}

} // namespace

// One walk for the machine's top and the limited cgroups gives exactly what
// the two rankings give on their own: the same rows in the same order (equal
// badness broken by age), the same victims per nested limit, the same
// counts; without a controller the rows stay and the cgroups say why.
TEST(Why, OneWalkRanksTheMachineAndItsCgroupsAsTwoWould)
{
    for (CgroupVersion v : {CgroupVersion::v1, CgroupVersion::v2, CgroupVersion::none}) {
        SCOPED_TRACE(static_cast<int>(v));
        PodMachine pod(v);
        pod.m.cgroup("/pod/a", 120LL << 20, 110LL << 20, 1);
        pod.m.process(105, "alpha-2", 700, 0, 51200, "/pod/a", 300);
        pod.m.process(106, "twin", 700, 0, 51200, "/pod/a", 200); // older than alpha-2
        pod.m.process(107, "kworker", 0, 0, -1, "/");
        for (int top : {0, 1, 3, 20}) {
            SCOPED_TRACE(top);
            ScanPlaces places;
            places.proc_root = pod.m.proc.root;
            RankRequest req;
            req.top = top;
            req.want_memcg = true;
            RankedScan machine, cgroup_scan;
            std::vector<CgroupRanking> cgroups;
            std::string error;
            ASSERT_TRUE(rank_machine(req, places, machine));
            bool ranked = rank_cgroups(places, cgroup_scan, cgroups, error);
            EXPECT_EQ(ranked, v != CgroupVersion::none);

            MachineAndCgroups both;
            req.want_memcg = false; // implied: every output shows the cgroup
            ASSERT_TRUE(rank_machine_and_cgroups(req, places, both));
            EXPECT_EQ(scan_text(both.ranking), scan_text(machine));
            EXPECT_EQ(both.cgroups_ranked, ranked);
            if (ranked) {
                EXPECT_EQ(scan_text(both.cgroup_scan), scan_text(cgroup_scan));
                EXPECT_EQ(cgroups_text(both.cgroups), cgroups_text(cgroups));
                EXPECT_EQ(both.cgroups.size(), 3u); // /pod/a, /pod, /web
            } else {
                EXPECT_EQ(both.cgroup_error, error);
                EXPECT_TRUE(both.cgroups.empty());
            }
            EXPECT_EQ(both.ranking.scanned, 10); // with kthreadd
            EXPECT_EQ(both.ranking.top.size(), static_cast<size_t>(std::min(top, 10)));
        }
    }
    ScanPlaces gone;
    gone.proc_root = "/nonexistent-proc-root";
    MachineAndCgroups both;
    errno = 0;
    EXPECT_FALSE(rank_machine_and_cgroups(RankRequest{}, gone, both));
    EXPECT_EQ(errno, ENOENT);
}

// A cgroup path longer than the MEMCG column is cut in its middle so that
// every later column stays under its header; JSON keeps it whole. With no
// limited cgroup the view says so instead of showing a bare header.
TEST(Why, CgroupsTableStaysAlignedAndSaysWhenEmpty)
{
    const std::string deep = "/kubepods.slice/kubepods-burstable.slice/"
                             "kubepods-burstable-pod0d1e2f3a.slice/cri-containerd-ab12.scope";
    for (CgroupVersion v : {CgroupVersion::v1, CgroupVersion::v2}) {
        SCOPED_TRACE(v == CgroupVersion::v1 ? "v1" : "v2");
        FakeMachine m(v);
        m.cgroup("/", -1);
        for (size_t at = deep.find('/', 1); at != std::string::npos; at = deep.find('/', at + 1))
            m.cgroup(deep.substr(0, at), -1);
        m.cgroup(deep, 200LL << 20, 150LL << 20);
        m.cgroup("/web", 1LL << 30, 100LL << 20);
        m.process(1, "init", 0, 0, 8192, "/");
        m.process(100, "alpha", 683, 0, 102400, deep);
        m.process(102, "web", 673, 0, 40960, "/web");
        set_console_proc_root(m.proc.root);
        ConsoleRun run = run_console({"--cgroups"});
        std::vector<std::string> lines;
        for (size_t at = 0, nl; (nl = run.out.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(run.out.substr(at, nl - at));
        ASSERT_EQ(lines.size(), 3u) << run.out;
        EXPECT_EQ(lines[1].substr(0, 41), "/kubepods.slice/ku...ntainerd-ab12.scope ");
        // Every row has its USAGE column end where the header's does.
        size_t usage_end = lines[0].find("USAGE kB") + 8;
        for (const std::string &line : lines) {
            ASSERT_GT(line.size(), usage_end) << line;
            EXPECT_NE(line[usage_end - 1], ' ') << line;
            EXPECT_EQ(line[usage_end], ' ') << line;
        }
        run = run_console({"--cgroups", "--json"});
        EXPECT_NE(run.out.find("\"path\":\"" + deep + "\""), std::string::npos) << run.out;

        FakeMachine bare(v);
        bare.cgroup("/", -1);
        bare.cgroup("/app", -1, 1LL << 20);
        bare.process(100, "alpha", 683, 0, 102400, "/app");
        set_console_proc_root(bare.proc.root);
        run = run_console({"--cgroups"});
        EXPECT_EQ(run.out.substr(run.out.find('\n') + 1),
                  "no memory cgroup with processes has a memory limit\n");
        EXPECT_EQ(run.exit_code, 0);
        set_console_proc_root("/proc");
    }
}

namespace {

// Gives a process of `m` a command line (NUL-separated words) and an owner.
void identify(const FakeMachine &m, int pid, const std::string &args, unsigned uid)
{
    std::string dir = m.proc.root + "/" + std::to_string(pid);
    FILE *f = fopen((dir + "/cmdline").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(args.data(), 1, args.size(), f);
    fclose(f);
    std::string status = read_file(dir + "/status");
    std::string u = std::to_string(uid);
    FakeProc::write(dir + "/status", (status + "Uid:\t" + u + "\t" + u + "\t" + u + "\t" + u + "\n").c_str());
    ASSERT_EQ(chown(dir.c_str(), uid, uid), 0) << "tests run as root";
}

} // namespace

// --wide on every table view: USER (the name, else the uid), the container
// or unit of the cgroup path, and the command line last, cut at the
// terminal's width when there is one; a kernel thread shows [comm].
TEST(Why, WideNamesTheUserUnitAndCommandLine)
{
    const std::string id = "0123456789abcdef";
    FakeMachine m(CgroupVersion::v2);
    m.cgroup("/", -1);
    m.cgroup("/system.slice", -1);
    m.cgroup("/system.slice/postgresql.service", 1LL << 30, 200LL << 20);
    m.cgroup("/system.slice/docker-" + id + ".scope", 1LL << 30, 10LL << 20);
    m.process(100, "postgres", 700, 0, 102400, "/system.slice/postgresql.service");
    m.process(101, "sh", 300, 0, 1024, "/system.slice/docker-" + id + ".scope");
    m.process(102, "kworker/0:1", 0, 0, -1, "/");
    const char pg[] = "/usr/lib/postgresql/15/bin/postgres\0-D\0/var/lib/postgresql/15/main\0";
    identify(m, 100, std::string(pg, sizeof pg - 1), 0);
    const char sh[] = "sh\0-c\0\x1b[2Jecho hi\0";
    identify(m, 101, std::string(sh, sizeof sh - 1), 3999999);
    identify(m, 102, "", 0);
    set_console_proc_root(m.proc.root);
    set_kernel_scale_override(0);
    set_console_columns(0);
    const std::string head = "PID    COMMAND              SCORE    ADJ     RSS kB  RISK                  "
                             "USER         UNIT/CONTAINER                   COMMAND LINE\n";
    const std::string pg_row = "100    postgres               700     +0     102400  FIRST TO DIE          "
                               "root         postgresql.service               "
                               "/usr/lib/postgresql/15/bin/postgres -D /var/lib/postgresql/15/main\n";
    const std::string sh_row = "101    sh                     300     +0       1024  high                  "
                               "3999999      docker:0123456789abcdef          sh -c ?[2Jecho hi\n";
    const std::string kw_row = "102    kworker/0:1              0     +0          0  never: kernel thread  "
                               "root         -                                [kworker/0:1]\n";
    ConsoleRun run = run_console({"--wide", "-n", "2"});
    EXPECT_EQ(run.out, head + pg_row + sh_row);
    EXPECT_EQ(run.exit_code, 0);
    // On an 80-column terminal every line ends at column 80.
    set_console_columns(80);
    run = run_console({"--wide", "-n", "2"});
    EXPECT_EQ(run.out, head.substr(0, 80) + "\n" + pg_row.substr(0, 80) + "\n" + sh_row.substr(0, 80) +
                           "\n");
    set_console_columns(0);
    // With --why the shares come first, and the memory cgroup cut to its column.
    run = run_console({"--wide", "--why", "-n", "3"});
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = run.out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(run.out.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 6u) << run.out; // the header, three rows, two closing lines
    size_t user_at = lines[0].find("USER");
    EXPECT_EQ(lines[1].substr(user_at) + "\n", pg_row.substr(pg_row.find("root")));
    EXPECT_EQ(lines[1].substr(lines[0].find("MEMCG"), 26), "/system.sl...sql.service  ");
    EXPECT_EQ(lines[3].substr(user_at) + "\n", kw_row.substr(kw_row.find("root")));
    // --cgroups: the victim's user and command line, the row's unit or container.
    run = run_console({"--cgroups", "--wide"});
    EXPECT_NE(run.out.find("100 postgres              root         postgresql.service               "
                           "/usr/lib/postgresql/15/bin/postgres -D"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("101 sh                    3999999      docker:0123456789abcdef          sh -c"),
              std::string::npos)
        << run.out;
    // Without --wide the tables are as they were.
    run = run_console({"-n", "1"});
    EXPECT_EQ(run.out, "PID    COMMAND              SCORE    ADJ     RSS kB  RISK\n"
                       "100    postgres               700     +0     102400  FIRST TO DIE\n");
    set_console_columns(-1);
    set_kernel_scale_override(-1);
    set_console_proc_root("/proc");
}

// What the rows alone cannot say: close calls marked "~" with their line,
// the machine-wide group kill and the OOM sysctls in --why's closing lines,
// the sysctls also on standard error whatever the output; a cgroup OOM
// names only the panic that applies to it.
TEST(Why, ClosingLinesSayWhatTheRowsCannot)
{
    FakeMachine m(CgroupVersion::v2);
    m.cgroup("/", -1);
    m.cgroup("/svc", 400LL << 20, 100LL << 20, 0, 1);
    m.process(100, "twin-a", 700, 0, 50000, "/svc", 100);
    m.process(101, "twin-b", 700, 0, 50100, "/svc", 200); // 25 pages more
    m.process(102, "far", 690, 0, 10000, "/");
    mkdir((m.proc.root + "/sys").c_str(), 0755);
    mkdir((m.proc.root + "/sys/vm").c_str(), 0755);
    FakeProc::write(m.proc.root + "/sys/vm/oom_kill_allocating_task", "1\n");
    FakeProc::write(m.proc.root + "/sys/vm/panic_on_oom", "1\n");
    set_console_proc_root(m.proc.root);
    set_kernel_scale_override(1);
    const std::vector<std::string> machine_err = {
        "killrank: vm.oom_kill_allocating_task is 1: a machine-wide OOM kills the task that "
        "asked for memory, which no ranking predicts",
        "killrank: vm.panic_on_oom is 1: a machine-wide OOM panics the machine instead of "
        "killing"};
    ConsoleRun run = run_console({"--why", "-n", "3"});
    EXPECT_EQ(run.out,
              why_header +
                  "101    twin-b                 700     +0      50100  medium ~                 "
                  "  12       +0  /svc\n"
                  "100    twin-a                 700     +0      50000  medium ~                 "
                  "  12       +0  /svc\n"
                  "102    far                    690     +0      10000  low                      "
                  "   2       +0  /\n"
                  "4 processes scanned, 0 could not be read\n"
                  "~ close call: badness within 64 pages of the first pickable row's; the "
                  "kernel may pick any of these\n"
                  "memory.oom.group is set in /svc: the kernel kills all its processes "
                  "together, but for those at adj -1000\n" +
                  machine_err[0].substr(10) + "\n" + machine_err[1].substr(10) + "\n"
                  "first to act: memcg /svc (room 300Mi, when limit 400 MiB), victim 101 twin-b\n");
    EXPECT_EQ(run.err, machine_err);
    run = run_console({"-n", "1"}); // the plain table: the sysctls on standard error only
    EXPECT_EQ(run.out, header + "101    twin-b                 700     +0      50100  medium\n");
    EXPECT_EQ(run.err, machine_err);
    run = run_console({"--json", "-n", "1"});
    EXPECT_NE(run.out.find("\"oom_group_kill\":\"/svc\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"close_call\":true"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, machine_err);
    // A cgroup OOM: neither setting applies (panic_on_oom 1 is machine-wide).
    run = run_console({"--cgroup", "/svc", "--why", "-n", "1"});
    EXPECT_EQ(run.err, std::vector<std::string>{});
    EXPECT_EQ(run.out.find("vm."), std::string::npos) << run.out;
    FakeProc::write(m.proc.root + "/sys/vm/panic_on_oom", "2\n");
    run = run_console({"--cgroup", "/svc", "-n", "1"});
    EXPECT_EQ(run.err, std::vector<std::string>{"killrank: vm.panic_on_oom is 2: every OOM "
                                                "panics the machine instead of killing"});
    set_kernel_scale_override(-1);
    set_console_proc_root("/proc");
}
