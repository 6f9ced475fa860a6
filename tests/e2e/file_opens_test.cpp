// How often one run of the real binary opens each file of a process, seen
// by strace over this machine's /proc: the table (also the window's scan,
// which runs the same words), --why, --headroom and --prometheus must open
// every /proc/<pid>/... file at most once, and meminfo once, also while an
// earlyoom (dry-run) runs, whose victim needs every process's figures.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/vm/vm_rig.h"
#include "tests/x11/xvfb.h"

namespace {

struct Opens {
    std::map<std::string, int> process_files; // "<pid>/<file>" -> opens
    int meminfo = 0;
    bool traced = false; // strace ran and the run exited 0
    std::string output;  // what killrank wrote on standard output
};

// The opens of one run: a path relative to an open directory that starts
// with a pid is the walk's (relative to the proc root), "/proc/<pid>/..."
// the same file by its whole name.
Opens opens_of(const std::vector<std::string> &args, const std::string &dir)
{
    Opens o;
    const std::string trace = dir + "/trace";
    std::vector<std::string> strace_args = {"-f", "-qq", "-e", "trace=openat,open",
                                            "-o", trace, killrank_bin()};
    strace_args.insert(strace_args.end(), args.begin(), args.end());
    Child strace;
    // LeakSanitizer cannot run under ptrace and fails a sanitized run at its
    // exit; the opens are what is measured here, not leaks.
    if (!spawn(strace, "strace", strace_args,
               {{"DISPLAY", "", true}, {"ASAN_OPTIONS", "detect_leaks=0", false}}))
        return o;
    int rc = wait_exit(strace, 120000);
    o.output = strace.out;
    if (rc != 0)
        return o;
    o.traced = true;
    const std::regex call("open(at)?\\(([A-Z_]+|[0-9]+), \"([^\"]*)\"|open\\(\"([^\"]*)\"");
    const std::regex whole("^/proc/([0-9]+/.*)$"), relative("^([0-9]+/.*)$");
    for (const std::string &line : file_lines(trace)) {
        std::smatch m, p;
        if (!std::regex_search(line, m, call))
            continue;
        std::string path = m[3].matched ? m[3].str() : m[4].str();
        bool at_dir = m[2].matched && m[2].str() != "AT_FDCWD";
        if (path == "/proc/meminfo")
            o.meminfo++;
        if (std::regex_match(path, p, whole) || (at_dir && std::regex_match(path, p, relative)))
            o.process_files[p[1]]++;
    }
    return o;
}

void expect_each_file_once(const std::vector<std::string> &args, const std::string &dir,
                           const std::string &must_show = "")
{
    std::string shown;
    for (const std::string &a : args)
        shown += " " + a;
    SCOPED_TRACE("killrank" + shown);
    Opens o = opens_of(args, dir);
    ASSERT_TRUE(o.traced) << "strace or killrank failed";
    // The walk was seen: the run read scores (else nothing could repeat).
    int scores = 0;
    for (const auto &f : o.process_files)
        scores += f.first.find("/oom_score") != std::string::npos;
    EXPECT_GT(scores, 10);
    std::string twice; // the first few files opened more than once
    int repeated = 0;
    for (const auto &f : o.process_files)
        if (f.second > 1 && repeated++ < 8)
            twice += " " + f.first + " x" + std::to_string(f.second);
    EXPECT_EQ(repeated, 0) << "files opened more than once:" << twice;
    EXPECT_EQ(o.meminfo, 1);
    if (!must_show.empty()) {
        EXPECT_NE(o.output.find(must_show), std::string::npos) << o.output;
    }
}

struct TempDir {
    std::string path = make_temp_dir();
    ~TempDir() { remove_tree(path); }
};

bool have_strace()
{
    Child c;
    return spawn(c, "strace", {"-V"}) && wait_exit(c, 10000) == 0;
}

std::vector<std::vector<std::string>> views(const std::string &dir)
{
    return {
        {"-n", "10"}, // the table, and the window's scan words
        {"--why", "-n", "10"},
        {"--why", "-n", "2"},
        {"--headroom"},
        {"--headroom", "--json"},
        {"--prometheus", dir + "/metrics.prom", "-n", "10"},
    };
}

TEST(FileOpens, EveryViewOpensEachProcessFileOnce)
{
    if (!have_strace())
        GTEST_SKIP() << "strace is not installed (Debian package strace)";
    TempDir dir;
    for (const std::vector<std::string> &args : views(dir.path))
        expect_each_file_once(args, dir.path);
}

// With earlyoom running its victim is weighed over every process: the
// figures the ranking's walk did not need are read after it, still once.
TEST(FileOpens, OnceAlsoWithEarlyoomRunning)
{
    if (!have_strace())
        GTEST_SKIP() << "strace is not installed (Debian package strace)";
    std::string earlyoom = find_earlyoom();
    if (earlyoom.empty())
        GTEST_SKIP() << "no earlyoom (scripts/deps.sh test unpacks Debian's earlyoom into the VM "
                        "tests' cache)";
    TempDir dir;
    // Thresholds no test machine is near, and --dryrun: it never acts.
    Child eo;
    ChildGuard guard{eo};
    ASSERT_TRUE(spawn(eo, earlyoom, {"--dryrun", "-m", "1", "-s", "1", "-r", "0"}));
    ASSERT_TRUE(wait_until(eo, [&] { return eo.err.find("SIGKILL when") != std::string::npos; },
                           20000))
        << eo.err;
    std::string actor = "earlyoom " + std::to_string(eo.pid);
    expect_each_file_once({"--headroom", "-n", "100"}, dir.path, actor);
    expect_each_file_once({"--why", "-n", "10"}, dir.path);
    expect_each_file_once({"--prometheus", dir.path + "/metrics.prom", "-n", "10"}, dir.path);
}

} // namespace
