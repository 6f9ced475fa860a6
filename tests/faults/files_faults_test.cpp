// Faults of the files the program reads and writes, with real resources:
// a /proc root that cannot be opened (through the scan's seam), a missing
// /proc/meminfo, log and screenshot paths whose directory cannot be created
// or that are directories, /dev/full, and a device that fills up while a log
// is open (RLIMIT_FSIZE in a child process, the same EFBIG a full quota gives),
// and the real binary's console log on a file system that is full; and
// memory running out at each allocation of a logged run (one failing
// operator new, preloaded into the real binary).
// Tests run as root, so permissions cannot be used to make a path fail.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture/png.h"
#include "report/console.h"
#include "report/console_log.h"
#include "ranking/process_counts.h"
#include "runtime/metrics_log.h"
#include "tests/e2e/e2e_util.h"
#include "tests/faults/fault_util.h"
#include "tests/x11/xvfb.h"

namespace {

struct TempDir {
    std::string path = make_temp_dir();
    ~TempDir() { remove_tree(path); }
};

// Runs `body` in a child whose files may grow by at most `slack` bytes past
// `path`'s current size; the child's exit status is body's result.
template <typename Body>
bool in_child_with_full_disk(const std::string &path, off_t slack, Body body)
{
    pid_t pid = fork();
    if (pid == 0) {
        struct stat st;
        stat(path.c_str(), &st);
        signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
        struct rlimit limit = {static_cast<rlim_t>(st.st_size + slack),
                               static_cast<rlim_t>(st.st_size + slack)};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One whole sample row with its five counts.
const std::regex one_sample_row("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"
                                ",killrank,sample(,[0-9]+){5}\n");

// The rows a run appends after a full device: one whole sample row with its
// five counts, then the shutdown row.
const std::regex appended_rows("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"
                               ",killrank,sample(,[0-9]+){5}\n"
                               "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"
                               ",killrank,shutdown,,,,,\n");

} // namespace

TEST(ProcFaults, UnopenableRootEndsTheRunWithStatusOne)
{
    TempDir dir;
    std::string plain = path_under_regular_file(dir.path, "x");
    plain = plain.substr(0, plain.find("/sub/")); // the regular file itself
    struct Case {
        std::string root;
        int error_number;
    } cases[] = {
        {dir.path + "/no-such-proc", ENOENT},
        {plain, ENOTDIR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.root);
        set_console_proc_root(c.root);
        for (const std::vector<std::string> &words :
             {std::vector<std::string>{}, {"--selftest"}, {"-n", "3"}}) {
            ConsoleRun run = run_console(words);
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err,
                      std::vector<std::string>{std::string("killrank: /proc: ") +
                                               strerror(c.error_number)});
        }
    }
    // An empty /proc opens but lists nothing: the self-test says so.
    set_console_proc_root(dir.path);
    ConsoleRun run = run_console({"--selftest"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, std::vector<std::string>{"selftest: no processes"});
    set_console_proc_root("/proc");
}

TEST(MeminfoFaults, MissingOrUnreadableGivesZeros)
{
    TempDir dir;
    std::string empty = dir.path + "/empty";
    fclose(fopen(empty.c_str(), "w"));
    const std::vector<std::string> zeros = {"0", "0", "0"};
    for (const std::string &path : {dir.path + "/missing", dir.path, empty,
                                    path_under_regular_file(dir.path, "meminfo")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(read_meminfo_columns(path), zeros);
    }
}

// One bad place for a log or a screenshot, and what each writer must say.
struct BadPath {
    const char *what;
    std::string path;
    std::string console_error, metrics_error;
};

std::vector<BadPath> bad_paths(const std::string &dir)
{
    std::string under = path_under_regular_file(dir, "log.csv");
    std::string subdir = dir + "/a-directory";
    mkdir(subdir.c_str(), 0755);
    return {
        {"directory cannot be created", under,
         "killrank: error: cannot open logging file " + under + ": " + strerror(ENOTDIR),
         "cannot open logging file " + under + ": " + strerror(ENOTDIR)},
        {"path is a directory", subdir,
         "killrank: error: cannot open logging file " + subdir + ": " + strerror(EISDIR),
         "cannot open logging file " + subdir + ": " + strerror(EISDIR)},
        {"full device", "/dev/full",
         std::string("killrank: error: cannot write logging file /dev/full: ") + strerror(ENOSPC),
         std::string("cannot write logging file /dev/full: ") + strerror(ENOSPC)},
    };
}

TEST(ConsoleLogFaults, UnwritablePlacesEndTheRunWithStatusTwoAndNoTable)
{
    TempDir dir;
    for (const BadPath &c : bad_paths(dir.path)) {
        SCOPED_TRACE(c.what);
        ConsoleRun run = run_console({"--logging", c.path, "-n", "3"});
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::vector<std::string>{c.console_error});
        EXPECT_EQ(console_sample_log().file, nullptr);
    }
    EXPECT_EQ(read_file(dir.path + "/plain"), "not a directory\n");
    struct stat st;
    ASSERT_EQ(stat((dir.path + "/a-directory").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(MetricsLogFaults, UnwritablePlacesAreRefusedAtOpen)
{
    TempDir dir;
    for (const BadPath &c : bad_paths(dir.path)) {
        SCOPED_TRACE(c.what);
        MetricsLog log;
        std::string error;
        EXPECT_FALSE(log.open(c.path, "killrank", {"mem_available_kb", "mem_free_kb",
                                                   "swap_free_kb"}, error));
        EXPECT_EQ(error, c.metrics_error);
        EXPECT_EQ(log.file, nullptr);
        EXPECT_TRUE(log.closed);
    }
    EXPECT_EQ(read_file(dir.path + "/plain"), "not a directory\n");
}

// A log on a device that fills up: the rows already written stay whole, the
// failing row leaves no fragment for the next row to be glued to, and the
// failure is reported.
TEST(MetricsLogFaults, DeviceFillingUpKeepsTheWrittenRowsWhole)
{
    TempDir dir;
    const std::string metrics = dir.path + "/metrics.csv";
    MetricsLog log;
    std::string error;
    ASSERT_TRUE(log.open(metrics, "killrank", {"mem_available_kb", "mem_free_kb", "swap_free_kb"},
                         error));
    {
        std::lock_guard<std::mutex> lock(metrics_mutex());
        log.append_row({"1", "2", "3"}, "sample");
        log.append_row({"4", "5", "6"}, "sample");
    }
    const std::string before = read_file(metrics);
    EXPECT_TRUE(in_child_with_full_disk(metrics, 10, [&log] {
        bool refused;
        {
            std::lock_guard<std::mutex> lock(metrics_mutex());
            refused = !log.append_row({"7", "8", "9"}, "sample");
        }
        return refused && log.write_error.find(strerror(EFBIG)) != std::string::npos &&
               !log.shut_down();
    }));
    EXPECT_EQ(read_file(metrics), before);
    // Space again (the limit was the child's): the next row starts its own line.
    log.shut_down();
    MetricsLogShape shape;
    std::string why;
    EXPECT_TRUE(parse_metrics_log(read_file(metrics), shape, why)) << why;
    EXPECT_EQ(shape.samples, 2);
    EXPECT_TRUE(shape.ends_with_shutdown);
}

TEST(ConsoleLogFaults, DeviceFillingUpKeepsTheWrittenRowsWhole)
{
    TempDir dir;
    const std::string console = dir.path + "/console.csv";
    ASSERT_EQ(run_console({"--logging", console, "-n", "0"}).exit_code, 0);
    console_log_shutdown();
    const std::string before = read_file(console);
    EXPECT_TRUE(in_child_with_full_disk(console, 10, [&console] {
        ConsoleRun run = run_console({"--logging", console, "-n", "0"});
        return run.exit_code == 2 &&
               run.err == std::vector<std::string>{"killrank: error: cannot write logging file " +
                                                   console + ": " + strerror(EFBIG)};
    }));
    EXPECT_EQ(read_file(console), before);
    ASSERT_EQ(run_console({"--logging", console, "-n", "0"}).exit_code, 0);
    console_log_shutdown();
    std::string after = read_file(console);
    EXPECT_EQ(after.compare(0, before.size(), before), 0);
    EXPECT_TRUE(std::regex_match(after.substr(before.size()), appended_rows)) << after;
}

TEST(ScreenshotFaults, UnwritablePlacesFailAndLeaveNoFile)
{
    TempDir dir;
    const uint8_t rgb[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    std::string under = path_under_regular_file(dir.path, "shot.png");
    std::string subdir = dir.path + "/a-directory";
    mkdir(subdir.c_str(), 0755);
    for (const std::string &path : {under, subdir, std::string("/dev/full")}) {
        SCOPED_TRACE(path);
        std::string error;
        EXPECT_FALSE(write_png(path, 2, 2, rgb, error));
        EXPECT_EQ(error, "cannot write screenshot " + path);
    }
    EXPECT_FALSE(file_exists(under));
    EXPECT_EQ(read_file(dir.path + "/plain"), "not a directory\n");

    // A disk that fills up half way: no truncated PNG is left behind, and the
    // file that was at the path (here an empty one) is kept as it was.
    const std::string shot = dir.path + "/shot.png";
    fclose(fopen(shot.c_str(), "w"));
    std::vector<uint8_t> big(200 * 100 * 3, 77);
    EXPECT_TRUE(in_child_with_full_disk(shot, 1000, [&] {
        std::string error;
        return !write_png(shot, 200, 100, big.data(), error) &&
               error == "cannot write screenshot " + shot;
    }));
    EXPECT_TRUE(file_exists(shot));
    EXPECT_EQ(read_file(shot), "");

}

// The console log on a full file system, through the real binary: when the
// sample row still fits but the shutdown row at exit does not, the table is
// shown and the run still fails; when not even the sample fits, nothing runs.
// Either way the file keeps only whole rows.
TEST(ConsoleLogFaults, FullFileSystemFailsTheRunAlsoAtExit)
{
    const std::string header = "timestamp,app,event,processes_total,processes_running,"
                               "processes_sleeping,processes_zombie,threads_total";
    // A sample row carries the live machine's counts, which may change a
    // little before the run: room for the row as counted now and a margin
    // that still leaves the 44-byte shutdown row no room.
    ProcessCounts now;
    ASSERT_TRUE(count_processes(now));
    const size_t sample_row = std::string("2026-01-01T00:00:00Z,killrank,sample,\n").size() +
                              count_fields(now).size() + 16;
    struct Case {
        const char *what;
        size_t room;
        int table_lines;
    } cases[] = {{"room for the sample row only", sample_row, 1}, {"no room at all", 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SmallFs fs;
        if (!fs.mounted)
            GTEST_SKIP() << fs.error;
        const std::string log = fs.dir + "/p.csv";
        ASSERT_TRUE(fill_up_leaving(log, header, c.room));
        const std::string before = read_file(log);
        Child child;
        ChildGuard guard{child};
        ASSERT_TRUE(spawn_killrank(child, {"--logic", "run", "--logging", log, "-n", "0"},
                                   {{"DISPLAY", "", true}}));
        EXPECT_EQ(wait_exit(child, 15000), 2);
        EXPECT_EQ(count_lines(child.out), c.table_lines) << child.out;
        EXPECT_EQ(child.err, "killrank: error: cannot write logging file " + log + ": " +
                                 strerror(ENOSPC) + "\n");
        std::string after = read_file(log);
        EXPECT_EQ(after.compare(0, before.size(), before), 0);
        if (c.room) {
            EXPECT_TRUE(std::regex_match(after.substr(before.size()), one_sample_row)) << after;
        } else {
            EXPECT_EQ(after, before);
        }
    }
}

// Memory that runs out at any allocation of a logged console run (one
// allocation fails, at counts from the start-up to past the end of the run):
// never an abort, always "killrank: out of memory" and status 1, and a log
// that got its sample row also gets its shutdown row.
TEST(MemoryFaults, OutOfMemoryAnywhereIsStatusOneAndTheLogEnds)
{
    TempDir dir;
    int logged_failures = 0;
    bool ran_through = false;
    // Every allocation up to a few hundred, then ever sparser.
    for (long at = 1; at < (1L << 22) && !ran_through; at += 1 + at / 64) {
        SCOPED_TRACE("allocation " + std::to_string(at));
        const std::string log = dir.path + "/log" + std::to_string(at) + ".csv";
        Child child;
        ChildGuard guard{child};
        ASSERT_TRUE(spawn_killrank(child, {"--logic", "run", "--logging", log, "-n", "3"},
                                   {{"DISPLAY", "", true},
                                    {"LD_PRELOAD", KILLRANK_FAIL_NEW_LIB},
                                    {"KILLRANK_FAIL_NEW_AT", std::to_string(at)}}));
        int status = wait_exit(child, 30000);
        if (child.err.find("runtime does not come first") != std::string::npos)
            GTEST_SKIP() << "a sanitizer runtime refuses the preloaded allocator";
        if (status == 0) {
            ran_through = true; // the run needs fewer allocations than this
            continue;
        }
        EXPECT_EQ(status, 1) << child.err;
        EXPECT_EQ(child.err, "killrank: out of memory\n");
        std::vector<std::string> lines = file_lines(log);
        if (lines.size() >= 2) {
            logged_failures++;
            EXPECT_NE(lines.back().find(",killrank,shutdown,"), std::string::npos) << lines.back();
        }
    }
    EXPECT_TRUE(ran_through);
    EXPECT_GT(logged_failures, 0) << "no failure came after the log's sample row";
}
