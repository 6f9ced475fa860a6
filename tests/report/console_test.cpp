// run_console on a fixed fake /proc: argument words against the exact
// standard output, error lines and exit code; the table's labelling on the
// doubled score scale; the example data.
#include <gtest/gtest.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "report/console.h"
#include "report/example.h"
#include "tests/ranking/fake_proc.h"

namespace {

// One fake process. SetUp turns the numbers into text and writes them as the process's /proc
// files. The pid stays text, and comm is given without the newline that SetUp adds.
struct Proc {
    const char *pid, *comm;
    int score, adj;
    long rss;
};

// Listed out of order on purpose; the table below is the ranked order.
const Proc procs[] = {
    {"107", "cron", 260, 0, 1024},    {"100", "postgres", 950, 0, 1843200},
    {"111", "init", 12, -1000, 9000}, {"101", "\x1b[2J\x1b[31mowned", 900, 1000, 4},
    {"102", "a-very-long-process-name-indeed", 820, 0, 524288},
    {"103", "caf\xc3\xa9", 700, -5, 12}, {"104", "my tool", 520, 0, 77},
    {"105", "redis", 500, 0, 65536},  {"106", "web", 499, -100, 8192},
    {"108", "nginx", 200, 0, 2048},   {"109", "dbus", 199, 0, 4096},
    {"110", "sshd", 50, 0, 8192},
};

// Kept apart from the rows because table(0) and the doubled-scale tests build on the header alone.
const std::string header = "PID    COMMAND              SCORE    ADJ     RSS kB  RISK\n";
const char *const rows[] = {
    "100    postgres               950     +0    1843200  FIRST TO DIE\n",
    "101    ?[2J?[31mowned         900  +1000          4  FIRST TO DIE\n",
    "102    a-very-long-process-   820     +0     524288  FIRST TO DIE\n",
    "103    caf??                  700     -5         12  FIRST TO DIE\n",
    "104    my tool                520     +0         77  FIRST TO DIE\n",
    "105    redis                  500     +0      65536  FIRST TO DIE\n",
    "106    web                    499   -100       8192  high\n",
    "107    cron                   260     +0       1024  high\n",
    "108    nginx                  200     +0       2048  high\n",
    "109    dbus                   199     +0       4096  medium\n",
    "110    sshd                    50     +0       8192  medium\n",
    "111    init                    12  -1000       9000  low\n",
};

// Header plus the first n rows. A zero or negative n gives the header alone. The index into rows
// is not checked, so n must not exceed the 12 rows: a run with "-n 50" is compared with table(12).
std::string table(int n)
{
    std::string s = header;
    for (int i = 0; i < n; i++)
        s += rows[i];
    return s;
}

// Compared byte for byte, so a change to the usage text has to be made here too. Adjacent literals
// join with nothing between them: the --logging, --history and --headroom entries are split in the
// source but are one line of output.
const std::string help_text =
    "killrank - top processes by OOM score (who the kernel kills first)\n"
    "Usage: killrank [-n N] [--selftest]\n"
    "  -n N       show top N (default 10)\n"
    "  --selftest  show top 3 and verify scores, exit 0\n"
    "  --help      show this help\n"
    "common console options:\n"
    "  --help                 show this help and exit 0\n"
    "  --version              print app name + version and exit 0\n"
    "  --logging FILE.csv     CSV log, append (header timestamp,app,event,processes_total,"
    "processes_running,processes_sleeping,processes_zombie,threads_total)\n"
    "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n"
    "  --verbose / --quiet    common-option diagnostics\n"
    "who really dies first:\n"
    "  --why                  add the memory and adjustment shares and the memory cgroup\n"
    "  --cgroup PATH          rank memory cgroup PATH as its own OOM does (self: this one)\n"
    "  --cgroups              memory cgroups with a limit, least room left first\n"
    "  --wide                 add USER, UNIT/CONTAINER and the command line (last)\n"
    "machine-readable output:\n"
    "  --json                 the table (or the --cgroups rows) as one JSON object\n"
    "  --prometheus FILE      write Prometheus metrics to FILE atomically, then exit\n"
    "what already died:\n"
    "  --history              the OOM kills in the kernel log, newest first (with -n, --why, "
    "--json)\n"
    "how soon, and who acts first:\n"
    "  --headroom             every actor that can kill here, least room first: room, "
    "pressure, growth, victim\n"
    "  --watch[=S]            show the view again every S seconds (default 2) until Ctrl+C\n";

// A shortened /proc/PID/status with rss in kB, the unit of the table's column. VmRSS stands
// between other fields, behind a tab and spaces, so the reader has to find it by name and skip the
// blanks.
std::string status_text(long rss)
{
    return "Name:\tx\nUmask:\t0022\nVmRSS:\t  " + std::to_string(rss) + " kB\nThreads:\t1\n";
}

// The proc root and the kernel scale are settings of the whole process, not arguments of
// run_console. The fixture therefore sets both before a test and puts them back afterwards, or one
// test's fake tree would leak into the next.
class Console : public ::testing::Test {
protected:
    // gtest destroys the fixture after TearDown, so the proc root no longer points into this tree
    // when the object goes away.
    FakeProc proc;

    void SetUp() override
    {
        // Names, scores and adjustments get the trailing newline of the kernel's own files. It has
        // to be stripped before the name is printed, or it would show up as a '?' or a broken row.
        for (const Proc &p : procs)
            proc.add(p.pid, (std::string(p.comm) + "\n").c_str(),
                     (std::to_string(p.score) + "\n").c_str(),
                     (std::to_string(p.adj) + "\n").c_str(), status_text(p.rss).c_str());
        set_console_proc_root(proc.root);
        // 0 selects the classic score scale. Without it the labels would depend on the kernel that
        // runs the tests.
        set_kernel_scale_override(0);
    }
    void TearDown() override
    {
        // gtest also calls this after a failed ASSERT, so a test that returns early still leaves
        // the defaults behind.
        set_console_proc_root("/proc");
        set_kernel_scale_override(-1);
    }
};

// One command line without the program name, and what it must give. Standard output is compared as
// one string, the errors as a list with one message per element and no newline at its end.
struct Case {
    std::vector<std::string> words;
    std::string out;
    std::vector<std::string> err;
    int code;
};

// What --verbose reports when no other common option is given: no log, and the default interval of
// 5 seconds.
const std::string verbose_off = "killrank: console options: logging=off interval=5s verbosity=1";

// v is the value as the message shows it, not as it was typed: for the word "\x1b[2J" the caller
// passes "?[2J".
std::string bad_interval(const std::string &v)
{
    return "killrank: error: invalid --interval '" + v + "' (want seconds > 0)";
}

// name is the bare option. "--theme=dark" is reported as --theme, without its value.
std::string gui_option(const std::string &name)
{
    return "killrank: error: console-only app: GUI option " + name + " is not supported";
}

} // namespace

// The cases also fix what wins when words compete. A bad common option ends the run with 2 even if
// --help follows it, --help wins over an unknown word and exits with 0, and the first of --help
// and --version decides.
TEST_F(Console, WordsGiveExactOutputErrorsAndExitCode)
{
    // The self-test prints three rows but counts all 12 processes, and its top score is that of
    // the first row.
    const std::string selftest_ok = "selftest: ok (12 processes, top score 950)\n";
    // A count is read from its leading digits: "5x" is 5, while "abc" and the empty "--top=" are
    // 0. Negative counts show only the header, values beyond int are held at its limits, and the
    // last of several counts applies. --selftest shows three rows whatever the count. "--interval"
    // takes the next word as its value even if it looks like an option, so "--version" becomes a
    // bad interval; "-n" before "--verbose" is left without a value and is reported as unknown.
    const Case cases[] = {
        {{}, table(10), {}, 0},
        {{"--quiet"}, table(10), {}, 0},
        {{"-n", "3"}, table(3), {}, 0},
        {{"-n", "0"}, table(0), {}, 0},
        {{"-n", "-4"}, table(0), {}, 0},
        {{"-n", "abc"}, table(0), {}, 0},
        {{"-n", "5x"}, table(5), {}, 0},
        {{"-n", "5", "-n", "7"}, table(7), {}, 0},
        {{"-n", "50"}, table(12), {}, 0},
        {{"-n", "2147483648"}, table(12), {}, 0}, // beyond int: the largest count
        {{"-n", "99999999999999999999"}, table(12), {}, 0},
        {{"-n", "-2147483649"}, table(0), {}, 0},
        {{"--selftest", "-n", "50"}, table(3) + selftest_ok, {}, 0},
        {{"-n", "1", "--selftest"}, table(3) + selftest_ok, {}, 0},
        {{"-n"}, "", {"killrank: unknown option -n"}, 2},
        {{"-n", "--verbose"}, "", {verbose_off, "killrank: unknown option -n"}, 2},
        {{"-n", "--theme"}, "", {gui_option("--theme")}, 2},
        {{"-n5"}, "", {"killrank: unknown option -n5"}, 2},
        {{"--selftest=1"}, "", {"killrank: unknown option --selftest=1"}, 2},
        {{"--top", "5"}, table(5), {}, 0}, // the same word as -n, as the usage text says
        {{"--top=3"}, table(3), {}, 0},
        {{"-n", "7", "--top", "2"}, table(2), {}, 0},
        {{"--top="}, table(0), {}, 0},
        {{"--top"}, "", {"killrank: unknown option --top"}, 2},
        {{"--top5"}, "", {"killrank: unknown option --top5"}, 2},
        {{"--logic=mock"}, "", {"killrank: unknown option --logic=mock"}, 2},
        {{"--themes"}, "", {"killrank: unknown option --themes"}, 2},
        {{"--verbose", "--bogus"}, "", {verbose_off, "killrank: unknown option --bogus"}, 2},
        {{"--version", "--help"}, "killrank 0.1.0\n", {}, 0},
        {{"-n", "3", "--help", "--version"}, help_text, {}, 0},
        {{"-h"}, help_text, {}, 0},
        {{"--bogus", "--help"}, help_text, {}, 0},
        {{"--interval", "0", "--help"}, "", {bad_interval("0")}, 2},
        {{"--interval", "--version"}, "", {bad_interval("--version")}, 2},
        {{"--interval"}, "", {"killrank: error: --interval needs a value (seconds > 0)"}, 2},
        {{"--interval=0.5", "--verbose", "-n", "1"}, table(1),
         {"killrank: console options: logging=off interval=0.5s verbosity=1"}, 0},
        {{"--interval", "1e308", "-n", "1"}, table(1), {}, 0},
        {{"--interval", " 2", "-n", "1"}, table(1), {}, 0},
        {{"--verbose", "--quiet", "-n", "1"}, table(1), {}, 0},
        {{"--logging"}, "", {"killrank: error: --logging needs a file"}, 2},
        {{"--logging="}, "", {"killrank: error: --logging needs a file"}, 2},
        {{"--logging", ""}, "", {"killrank: error: --logging needs a file"}, 2},
        {{"--theme=dark"}, "", {gui_option("--theme")}, 2},
        {{"--geometry", "800x600"}, "", {gui_option("--geometry")}, 2},
        {{"--fullscreen"}, "", {gui_option("--fullscreen")}, 2},
        {{"--screenshot=x.png"}, "", {gui_option("--screenshot")}, 2},
        {{"-n", "3", "--fullscreen=1"}, "", {gui_option("--fullscreen")}, 2},
        // Outside text in a message has its control and non-ASCII bytes made '?'.
        {{"--x\x1b]0;owned\x07\xc3\xa9"}, "", {"killrank: unknown option --x?]0;owned???"}, 2},
        {{"--interval", "\x1b[2J"}, "", {bad_interval("?[2J")}, 2},
        // Words that cannot all be served.
        {{"--cgroup", "a", "--cgroups"}, "",
         {"killrank: error: --cgroup cannot be combined with --cgroups"}, 2},
        {{"--cgroups", "--cgroup=a", "--json"}, "",
         {"killrank: error: --cgroup cannot be combined with --cgroups"}, 2},
        {{"--cgroup", "a", "--cgroup", "a"}, "",
         {"killrank: error: --cgroup given twice (one memory cgroup per run)"}, 2},
        {{"--selftest", "--cgroups"}, "",
         {"killrank: error: --selftest cannot be combined with --cgroups"}, 2},
        {{"--cgroups", "-n", "1", "--selftest"}, "",
         {"killrank: error: --selftest cannot be combined with --cgroups"}, 2},
    };
    for (const Case &c : cases) {
        // Brackets keep the word borders visible in a failure message: "-n 3" becomes "[-n][3]"
        // and an empty word "[]". The run without words has an empty label.
        std::string label;
        for (const std::string &w : c.words)
            label += "[" + w + "]";
        // Copied before the call, so that the last check can show that run_console left the
        // caller's words as they were.
        const std::vector<std::string> before = c.words;
        // The output comes back as values instead of going to the terminal, so text, errors and
        // exit code can be compared without starting a child process.
        ConsoleRun run = run_console(c.words);
        EXPECT_EQ(run.out, c.out) << label;
        EXPECT_EQ(run.err, c.err) << label;
        EXPECT_EQ(run.exit_code, c.code) << label;
        EXPECT_EQ(c.words, before) << label;
    }
}

// Two files for one run are refused before either is written.
TEST_F(Console, PrometheusGivenTwiceWritesNeither)
{
    std::string dir = make_temp_dir();
    const std::string a = dir + "/a.prom", b = dir + "/b.prom";
    // The separate and the "=" spelling are mixed in both orders, once with another option between
    // them, so the two forms have to count as the same option.
    for (const std::vector<std::string> &words :
         {std::vector<std::string>{"--prometheus", a, "--prometheus=" + b},
          std::vector<std::string>{"--prometheus=" + a, "--json", "--prometheus", a}}) {
        ConsoleRun run = run_console(words);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::vector<std::string>{
                               "killrank: error: --prometheus given twice (one file per run)"});
        EXPECT_EQ(run.exit_code, 2);
        // A non-zero result from access with F_OK means that the file does not exist. Opening the
        // first file before the second word is seen would already leave a.prom behind.
        EXPECT_NE(access(a.c_str(), F_OK), 0);
        EXPECT_NE(access(b.c_str(), F_OK), 0);
    }
    // A file name that cannot be written is shown without its control bytes.
    ConsoleRun bad = run_console({"--prometheus", dir + "/no\x1b[2J/x.prom"});
    // ASSERT, because the next line reads err[0], which must not happen on an empty list.
    ASSERT_EQ(bad.err.size(), 1u);
    EXPECT_NE(bad.err[0].find(dir + "/no?[2J/x.prom"), std::string::npos) << bad.err[0];
    EXPECT_EQ(bad.exit_code, 2);
    remove_tree(dir);
}

// The value must be a finite number above zero with nothing after it. 1e309 is beyond the range of
// a double, while 1e308 is accepted in the table of words above. A blank is allowed in front (" 2"
// there) but not behind ("5 " here).
TEST_F(Console, RejectedIntervalValues)
{
    for (const char *v : {"1e309", "inf", "nan", "0", "-2", "5s", "", "0x", "5 "}) {
        // An empty value counts as given: it is reported as invalid, not with the "needs a value"
        // message that a final --interval gets.
        ConsoleRun eq = run_console({std::string("--interval=") + v});
        EXPECT_EQ(eq.err, std::vector<std::string>{bad_interval(v)}) << v;
        EXPECT_EQ(eq.exit_code, 2) << v;
        ConsoleRun sep = run_console({"--interval", v});
        // Comparing with the first run's errors requires the same message for both spellings.
        EXPECT_EQ(sep.err, eq.err) << v;
        EXPECT_EQ(sep.out, "") << v;
    }
}

// --watch takes its interval as --interval does; a run that asks for it says
// so in its session, and gives the one sample of the view itself.
TEST_F(Console, WatchWordsAndTheirInterval)
{
    // Only the "=" form carries a value. The plain word means 2 seconds and leaves the next word
    // alone, which is why "--watch -n 3" below still limits the table. "--watch=" is not the plain
    // word: its value is empty and refused.
    for (const char *v : {"1e309", "inf", "nan", "0", "-2", "5s", "", "0x"}) {
        ConsoleRun run = run_console({std::string("--watch=") + v});
        EXPECT_EQ(run.err, std::vector<std::string>{std::string("killrank: error: invalid "
                                                                "--watch '") +
                                                    v + "' (want seconds > 0)"})
            << v;
        EXPECT_EQ(run.exit_code, 2) << v;
    }
    struct WatchCase {
        std::vector<std::string> words;
        bool watch;
        // Compared exactly, which works because 0.5, 2 and 3 have exact binary forms. A run
        // without --watch still reports the default of 2.
        double seconds;
        bool json;
    } cases[] = {
        {{"-n", "3"}, false, 2, false},
        {{"--watch", "-n", "3"}, true, 2, false},
        {{"--watch=0.5", "--json"}, true, 0.5, true},
        {{"--watch=1", "--watch=3"}, true, 3, false},
    };
    for (const WatchCase &c : cases) {
        // A new session for each case, so a value left by the run before cannot pass for this
        // one's.
        ConsoleSession session;
        ConsoleRun run = run_console(c.words, session);
        EXPECT_EQ(run.exit_code, 0) << c.words[0];
        EXPECT_EQ(session.watch, c.watch) << c.words[0];
        EXPECT_EQ(session.watch_seconds, c.seconds) << c.words[0];
        EXPECT_EQ(session.json, c.json) << c.words[0];
    }
    ConsoleSession session;
    // The sample is the plain table, without a time line or screen control. Those are added by
    // watch_sample_text.
    EXPECT_EQ(run_console({"--watch", "-n", "3"}, session).out, table(3));

    // --headroom is a view of its own: the other views' words are refused with it.
    for (const std::vector<std::string> &words :
         {std::vector<std::string>{"--headroom", "--cgroups"}, {"--cgroup", "/", "--headroom"},
          {"--headroom", "--history"}}) {
        // The order of the words does not matter, and the three pairs share one message that lists
        // all the words --headroom refuses.
        ConsoleRun run = run_console(words);
        EXPECT_EQ(run.out, "") << words[0];
        EXPECT_EQ(run.err, std::vector<std::string>{"killrank: error: --headroom cannot be "
                                                    "combined with --history, --cgroups or "
                                                    "--cgroup"})
            << words[0];
        EXPECT_EQ(run.exit_code, 2) << words[0];
    }
}

// The 25 characters of the prefix and the 20002 of the word would make 20027. The cut takes the
// end, so the start that says what went wrong survives.
TEST_F(Console, EnormousMessageIsCutAt8191Characters)
{
    ConsoleRun run = run_console({"--" + std::string(20000, 'x')});
    ASSERT_EQ(run.err.size(), 1u);
    EXPECT_EQ(run.err[0].size(), 8191u);
    EXPECT_EQ(run.err[0].compare(0, 25, "killrank: unknown option "), 0);
}

// A tree without process directories (a tmpfs over /proc) or without
// meminfo (a subset=pid mount) is a run-time failure in every mode, never
// an empty or zero ranking.
TEST_F(Console, EmptyOrPartialProcFails)
{
    // This tree replaces the one from SetUp, and TearDown later sets the root back to /proc. It
    // has a meminfo but no process directories.
    FakeProc empty;
    set_console_proc_root(empty.root);
    // Messages say /proc even when the root is elsewhere, so the fake path must not appear in
    // them.
    const std::string no_pids = "killrank: /proc: no process directories";
    const struct {
        std::vector<std::string> words;
        std::string err; // for the empty tree
    } cases[] = {{{"--selftest"}, "selftest: no processes"},
                 {{}, no_pids},
                 {{"--why"}, no_pids},
                 {{"--json"}, no_pids}};
    for (const auto &c : cases) {
        ConsoleRun run = run_console(c.words);
        EXPECT_EQ(run.out, "") << testing::PrintToString(c.words);
        EXPECT_EQ(run.err, std::vector<std::string>{c.err}) << testing::PrintToString(c.words);
        EXPECT_EQ(run.exit_code, 1) << testing::PrintToString(c.words);
    }
    FakeProc pids_only;
    pids_only.add("1", "init\n", "0\n", "0\n", "State:\tS\nVmRSS:\t4 kB\n");
    // Process 1 stays readable, so the missing meminfo is the only reason left for the run to
    // fail.
    unlink((pids_only.root + "/meminfo").c_str());
    set_console_proc_root(pids_only.root);
    // The same words again, but c.err is not used: without meminfo the four modes, the self-test
    // included, give one message.
    for (const auto &c : cases) {
        ConsoleRun run = run_console(c.words);
        EXPECT_EQ(run.out, "") << testing::PrintToString(c.words);
        EXPECT_EQ(run.err,
                  std::vector<std::string>{"killrank: /proc/meminfo: No such file or directory"})
            << testing::PrintToString(c.words);
        EXPECT_EQ(run.exit_code, 1) << testing::PrintToString(c.words);
    }
}

// Exit code 1 stands for a failure at run time, against 2 for words that cannot be served. The
// message joins /proc with the system's text for a missing path.
TEST_F(Console, UnreadableProcFails)
{
    set_console_proc_root(proc.root + "/missing");
    ConsoleRun run = run_console({"-n", "3"});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::vector<std::string>{"killrank: /proc: No such file or directory"});
    EXPECT_EQ(run.exit_code, 1);
}

// Since 5.9 an ordinary process with adjustment 0 shows 666: the label comes
// from the classic score, the SCORE column and the self-test keep the raw one.
TEST(ConsoleScale, LiveLabelsUseTheClassicScoreOnTheDoubledScale)
{
    FakeProc proc;
    proc.add("1", "ordinary\n", "666\n", "0\n", "VmRSS: 10 kB\n");
    proc.add("2", "hog\n", "1400\n", "0\n", "VmRSS: 20 kB\n");
    proc.add("3", "edge\n", "1000\n", "0\n", "VmRSS: 30 kB\n");
    proc.add("4", "below\n", "999\n", "0\n", "VmRSS: 40 kB\n");
    set_console_proc_root(proc.root);
    // These two lines are shared because their label is the same on both scales. Only "below" and
    // "ordinary" change.
    const std::string hog = "2      hog                   1400     +0         20  FIRST TO DIE\n";
    const std::string edge = "3      edge                  1000     +0         30  FIRST TO DIE\n";
    // The doubled scale reports (1000 + classic) * 2/3, so the classic score is score * 3/2 -
    // 1000. 1000 gives 500, the lowest FIRST TO DIE; 999 gives 498.5 and is high; 666 gives -1 and
    // is low.
    set_kernel_scale_override(1);
    ConsoleRun run = run_console({"-n", "4"});
    EXPECT_EQ(run.out, header + hog + edge +
                           "4      below                  999     +0         40  high\n"
                           "1      ordinary               666     +0         10  low\n");
    // Three rows only, so "ordinary" drops out, and the top score is the raw 1400 instead of the
    // classic 1100.
    run = run_console({"--selftest"});
    EXPECT_EQ(run.out, header + hog + edge +
                           "4      below                  999     +0         40  high\n"
                           "selftest: ok (4 processes, top score 1400)\n");

    // The same files read on the classic scale: 999 and 666 are now both above 500.
    set_kernel_scale_override(0);
    run = run_console({"-n", "4"});
    EXPECT_EQ(run.out, header + hog + edge +
                           "4      below                  999     +0         40  FIRST TO DIE\n"
                           "1      ordinary               666     +0         10  FIRST TO DIE\n");

    // Entries that are not a live scan keep their labels on either kernel.
    set_kernel_scale_override(1);
    ConsoleRun fixed;
    std::vector<ProcessEntry> entries(1);
    // Fields left at zero print as a blank name, +0 and 0 kB, so only the pid and the score need
    // setting.
    memset(&entries[0], 0, sizeof entries[0]);
    entries[0].pid = 9;
    entries[0].oom_score = 666;
    // These entries did not come from a scan of /proc. Their 666 is taken as a classic score even
    // with the doubled scale on, and the label stays FIRST TO DIE.
    report_ranking(fixed, entries, 10, false, false);
    EXPECT_EQ(fixed.out, header +
                             "9                             666     +0          0  FIRST TO DIE\n");
    // A plain TEST has no TearDown, so both settings are put back by hand.
    set_kernel_scale_override(-1);
    set_console_proc_root("/proc");
}

TEST(Example, FixedTableOnAnyKernel)
{
    const std::string expected =
        "PID    COMMAND              SCORE    ADJ     RSS kB  RISK\n"
        "4211   postgres               640     +0    1843200  FIRST TO DIE\n"
        "4212   redis-server           260     +0     524288  high\n"
        "4213   nginx                   75   -100      65536  medium\n"
        "4214   sshd                    12  -1000       8192  low\n"
        "example OOM ranking, postgres first to die\n";
    // With a root that does not exist, a scan of /proc would fail, so the rows must come from the
    // example's own data.
    set_console_proc_root("/nonexistent-proc-root");
    // The scale must not matter here. Converted as a doubled score, postgres' 640 would become -40
    // and its label low.
    for (int doubled : {0, 1}) {
        set_kernel_scale_override(doubled);
        ConsoleRun run = example_ranking();
        EXPECT_EQ(run.out, expected) << doubled;
        EXPECT_TRUE(run.err.empty());
        EXPECT_EQ(run.exit_code, 0);
    }
    set_kernel_scale_override(-1);
    set_console_proc_root("/proc");
}
