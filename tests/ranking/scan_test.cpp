// The /proc scan on fake trees, the ranking order, the labels and the
// reading of the kernel's score scale.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ranking/process_scan.h"
#include "tests/ranking/fake_proc.h"

namespace {

// Builds fake process trees, scans them and compares each row with the file contents it came from;
// the ranking, the labels and the score scale are checked on plain values instead. Tests that look
// at rows go through scan_by_pid, which keys the scan's vector by pid so that no check depends on
// the order of the directory listing. The memory figures are taken from the per-process callback,
// which hands over more than the table row does. The scale override is process-wide state, so the
// test that sets it also resets it.
std::map<int, ProcessEntry> scan_by_pid(const std::string &root)
{
    std::vector<ProcessEntry> out;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void; after
    // a failed scan the caller goes on with whatever was collected.
    EXPECT_TRUE(scan_processes(out, root));
    std::map<int, ProcessEntry> by_pid;
    for (const ProcessEntry &e : out)
        by_pid[e.pid] = e;
    // Two entries with one pid collapse into one map slot, so a duplicate shows up as a map
    // smaller than the vector.
    EXPECT_EQ(by_pid.size(), out.size()) << "one entry per process directory";
    return by_pid;
}

ProcessEntry entry(int pid, int score)
{
    ProcessEntry e;
    // Zeroes the name and the memory figure too. This holds only while ProcessEntry is trivially
    // copyable.
    memset(&e, 0, sizeof e);
    e.pid = pid;
    e.oom_score = score;
    return e;
}

} // namespace

TEST(Scan, ReadsEveryFieldAndToleratesBrokenFiles)
{
    FakeProc proc;
    // The arguments after the directory name are the contents of comm, oom_score, oom_score_adj
    // and status, in that order; null leaves the file out.
    proc.add("1", "bash\n", "5\n", "0\n", "Name:\tbash\nVmRSS:\t  123456 kB\nThreads:\t1\n");
    proc.add("42", "my tool\n", "abc\n", "", "Name:\tkthreadd\nThreads:\t1\n");
    proc.add("77", nullptr, nullptr, nullptr, nullptr); // exited after the listing
    proc.add("78", "half\n", "5\n", nullptr, nullptr);  // exited while it was read
    proc.add("90", "noeol", " 300", "-1000\n", "VmRSS: 1 kB\nVmRSS: 2 kB\n");
    // 99999999999 exceeds INT_MAX (2147483647) and must give 0, while "+12 trailing" gives 12: a
    // sign is accepted and text after the digits is ignored.
    proc.add("91", "\n", "99999999999\n", "+12 trailing\n", "VmRSS:\tnot-a-number kB\n");
    // The temporary string lives until the end of this full expression, so its c_str() stays valid
    // during the call.
    proc.add("92", std::string(300, 'x').c_str(), "-5\n", "1000\n", "");
    // These directories hold well-formed files, so only their non-numeric names can keep them out
    // of the result.
    for (const char *name : {"self", "thread-self", "sys", "net"})
        proc.add(name, "ghost\n", "999\n", "0\n", "VmRSS: 9 kB\n");

    std::map<int, ProcessEntry> e = scan_by_pid(proc.root);
    ASSERT_EQ(e.size(), 5u);
    // count() is used because e[77] would insert an entry for the missing pid.
    EXPECT_EQ(e.count(77), 0u); // a process that vanished is no row
    EXPECT_EQ(e.count(78), 0u);

    EXPECT_STREQ(e[1].comm, "bash");
    EXPECT_EQ(e[1].oom_score, 5);
    EXPECT_EQ(e[1].rss_kb, 123456);

    EXPECT_STREQ(e[42].comm, "my tool");
    EXPECT_EQ(e[42].oom_score, 0);     // not a number
    EXPECT_EQ(e[42].oom_score_adj, 0); // empty
    EXPECT_EQ(e[42].rss_kb, 0);        // no VmRSS line

    EXPECT_STREQ(e[90].comm, "noeol");
    EXPECT_EQ(e[90].oom_score, 300);
    EXPECT_EQ(e[90].oom_score_adj, -1000);
    EXPECT_EQ(e[90].rss_kb, 2); // the last VmRSS line wins

    EXPECT_STREQ(e[91].comm, "");
    EXPECT_EQ(e[91].oom_score, 0); // beyond the int range is malformed, not wrapped
    EXPECT_EQ(e[91].oom_score_adj, 12);
    EXPECT_EQ(e[91].rss_kb, 0);

    EXPECT_EQ(strlen(e[92].comm), 255u);
    EXPECT_EQ(e[92].oom_score, -5);
    EXPECT_EQ(e[92].oom_score_adj, 1000);
}

TEST(Scan, UnopenableRootFailsWithErrnoAndAppendsNothing)
{
    // Starting with one entry lets the size check below catch a vector that was cleared as well as
    // one that was appended to.
    std::vector<ProcessEntry> out{entry(7, 7)};
    // Cleared first so that ENOENT can only come from this call.
    errno = 0;
    EXPECT_FALSE(scan_processes(out, "/nonexistent-proc-root"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(out.size(), 1u);
}

TEST(Rank, HighestScoreFirst)
{
    std::vector<ProcessEntry> v{entry(1, 5), entry(2, 900), entry(3, 300)};
    rank_entries(v);
    EXPECT_EQ(v[0].oom_score, 900);
    EXPECT_EQ(v[1].oom_score, 300);
    EXPECT_EQ(v[2].oom_score, 5);
}

// Many equal keys are where a non-strict comparison makes std::sort run off
// the end of the range.
TEST(Rank, ManyEqualAndExtremeScoresSortCleanly)
{
    std::vector<ProcessEntry> v;
    // The two extremes side by side also rule out comparing by subtraction, as INT32_MAX -
    // INT32_MIN overflows.
    for (int i = 0; i < 500; i++)
        v.push_back(entry(i, i % 3 == 0 ? 300 : (i % 3 == 1 ? INT32_MIN : INT32_MAX)));
    rank_entries(v);
    ASSERT_EQ(v.size(), 500u);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), [](const ProcessEntry &a,
                                                      const ProcessEntry &b) {
        return a.oom_score > b.oom_score;
    }));
    EXPECT_EQ(v.front().oom_score, INT32_MAX);
    EXPECT_EQ(v.back().oom_score, INT32_MIN);
}

TEST(Risk, LabelsAtTheEdges)
{
    // Each limit (500, 200, 50) is paired with the score just below it, which shows that the
    // limits are inclusive; negative scores share the lowest label.
    const struct {
        int score;
        const char *label;
    } cases[] = {{1000, "FIRST TO DIE"}, {500, "FIRST TO DIE"}, {499, "high"}, {200, "high"},
                 {199, "medium"},        {50, "medium"},        {49, "low"},   {0, "low"},
                 {-5, "low"}};
    for (const auto &c : cases)
        EXPECT_STREQ(risk_label(c.score), c.label) << c.score;
}

TEST(Risk, KernelReleaseDecidesTheScale)
{
    // 5.9 is the first doubled release. 5.10 and 10.0.1 need a numeric comparison of each part,
    // since as text "5.10" sorts before "5.9". A release without a minor number counts as classic.
    const struct {
        const char *release;
        bool doubled;
    } cases[] = {{"5.9.0", true},     {"5.9", true},          {"5.10.0-21-amd64", true},
                 {"6.1.55", true},    {"10.0.1", true},       {"5.8.18", false},
                 {"4.19.0-25", false}, {"3.10.0-1160.el7", false}, {"", false},
                 {"linux", false},    {"5", false}};
    for (const auto &c : cases)
        EXPECT_EQ(kernel_release_uses_doubled_scale(c.release), c.doubled) << c.release;
}

TEST(Risk, ClassicScoreAndOverride)
{
    // The doubled rows follow score * 3 / 2 - 1000: 999 gives 1498 - 1000 = 498. At the int limits
    // the result is clamped, so the arithmetic has to be wider than int.
    const struct {
        int score;
        bool doubled;
        int classic;
    } cases[] = {{666, true, -1},  {0, true, -1000},  {1000, true, 500}, {999, true, 498},
                 {2000, true, 2000}, {666, false, 666}, {INT32_MAX, true, INT32_MAX},
                 {INT32_MIN, true, INT32_MIN}};
    for (const auto &c : cases)
        EXPECT_EQ(classic_oom_score(c.score, c.doubled), c.classic) << c.score;

    set_kernel_scale_override(1);
    EXPECT_TRUE(kernel_uses_doubled_scale());
    set_kernel_scale_override(0);
    EXPECT_FALSE(kernel_uses_doubled_scale());
    // Neither forced scale may leak into tests that run later in this process.
    set_kernel_scale_override(-1);
}

// The figures the badness needs come from the status file the scan already
// reads; a field that is missing or malformed stays unknown (-1), not 0.
TEST(Scan, StatusFiguresForTheBadness)
{
    FakeProc proc;
    proc.add("10", "a\n", "1\n", "0\n",
             "Name:\ta\nState:\tS (sleeping)\nPPid:\t7\nVmRSS:\t  400 kB\nVmPTE:\t 12 kB\n"
             "VmSwap:\t 30 kB\n");
    proc.add("11", "k\n", "0\n", "0\n", "Name:\tkworker\nState:\tI (idle)\nPPid:\t2\n");
    proc.add("12", "z\n", "0\n", "0\n", "State:\tZ (zombie)\nPPid:\tx\nVmPTE:\tjunk\n");
    proc.add("13", "n\n", "0\n", "0\n", "VmRSS:\t5 kB\n"); // no State line
    proc.add("14", "gone\n", "0\n", "0\n", nullptr); // exited before its status was read
    std::map<int, ScannedProcess> seen;
    ASSERT_TRUE(scan_each_process(proc.root, [&seen](const ScannedProcess &p) {
        // Copied, because the checks run after the scan has ended.
        seen[p.entry.pid] = p;
    }));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen.count(14), 0u);
    const struct {
        int pid;
        long rss, swap, pte;
        char state;
        int ppid;
    } cases[] = {
        {10, 400, 30, 12, 'S', 7}, {11, -1, -1, -1, 'I', 2}, {12, -1, -1, -1, 'Z', -1},
        {13, 5, -1, -1, '?', -1},
    };
    for (const auto &c : cases) {
        const ProcessMemory &m = seen[c.pid].memory;
        EXPECT_EQ(m.rss_kb, c.rss) << c.pid;
        EXPECT_EQ(m.swap_kb, c.swap) << c.pid;
        EXPECT_EQ(m.pte_kb, c.pte) << c.pid;
        EXPECT_EQ(m.state, c.state) << c.pid;
        EXPECT_EQ(m.ppid, c.ppid) << c.pid;
        EXPECT_FALSE(seen[c.pid].unreadable) << c.pid; // missing files: exited, not refused
    }
    EXPECT_EQ(seen[10].entry.rss_kb, 400); // the table's column as before
    // The row shows 0 for the same process whose memory.rss_kb is -1, so only the latter tells
    // unknown from zero.
    EXPECT_EQ(seen[11].entry.rss_kb, 0);
}

TEST(Scan, StartTimeAfterTheLastParenthesis)
{
    FakeProc proc;
    std::string fields;
    // The state letter in the cases below is field 3, so the filler starts at 4.
    for (int f = 4; f <= 22; f++) // each field holds its number: starttime is 22
        fields += " " + std::to_string(f);
    // For "(a) (b) S", counting from the first parenthesis would take "(b)" as field 3 and return
    // 21 instead of 22.
    const struct {
        const char *name, *stat;
        long long ticks;
    } cases[] = {
        {"20", "(bash) S", 22},
        {"21", "(a) (b) S", 22}, // a name may hold ") ", so the last one counts
        {"22", "(x)", -1},       // fields missing
        {"23", nullptr, -1},     // the process is gone
    };
    for (const auto &c : cases) {
        proc.add(c.name, "x\n", "0\n", "0\n", "");
        // The process directory must exist before stat is written into it, hence the add() above.
        // A case expecting -1 gets no numeric fields.
        if (c.stat)
            FakeProc::write(proc.root + "/" + c.name + "/stat",
                            (std::string(c.name) + " " + c.stat +
                             (c.ticks >= 0 ? fields + " 0 0\n" : "\n"))
                                .c_str());
        EXPECT_EQ(read_start_ticks(proc.root, atoi(c.name)), c.ticks) << c.name;
    }
}

// The Name line of status stands in for comm where the walk reads status
// anyway: with the kernel's escapes undone it must be comm's bytes.
TEST(Scan, StatusNameIsTheNameUnescaped)
{
    const struct {
        const char *line, *name;
    } cases[] = {
        {"Name:\tearlyoom\n", "earlyoom"},
        {"Name:\ta\\nb\n", "a\nb"},            // a newline in the name
        {"Name:\tback\\\\slash\n", "back\\slash"}, // a backslash
        {"Name:\ttab\there\n", "tab\there"},    // the kernel escapes nothing else
        {"Name:\t\n", ""},
    };
    for (const auto &c : cases) {
        ScannedProcess p{};
        parse_status_text(c.line, strlen(c.line), field_status_name, p);
        EXPECT_TRUE(p.has_status_name) << c.line;
        EXPECT_STREQ(p.status_name, c.name) << c.line;
    }
    ScannedProcess none{};
    parse_status_text("State:\tS\n", 9, field_status_name, none);
    EXPECT_FALSE(none.has_status_name);
}

// The same on the real kernel, for names that need its escapes.
TEST(Scan, StatusNameMatchesCommOfALiveProcess)
{
    for (const char *name : {"plain", "new\nline", "back\\slash", "tab\tand space"}) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            prctl(PR_SET_NAME, name, 0, 0, 0);
            ssize_t ignored = write(ready[1], "x", 1);
            (void)ignored;
            pause();
            _exit(0);
        }
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        close(ready[1]);
        ProcessWalk walk;
        walk.dir_fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ScannedProcess p{};
        p.entry.pid = child;
        EXPECT_TRUE(read_fields(walk, p, field_comm | field_status_name));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        EXPECT_TRUE(p.has_status_name);
        EXPECT_STREQ(p.entry.comm, name);
        EXPECT_STREQ(p.status_name, p.entry.comm);
    }
}
