// scan_processes and the ranking table over a /proc look-alike whose files
// hold arbitrary bytes (or well-formed values, which must then be read back
// exactly). Every entry is complete and every table row well-formed: one
// line of printable ASCII per process, ranked by score. The bounded live
// ranking over the same tree keeps the best rows of that order.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "fuzz/fuzz_support.h"
#include "report/console.h"
#include "ranking/ranked_scan.h"

namespace {

std::string root;

struct Expected {
    int32_t pid;
    bool exact;          // files written well-formed: values must match
    bool complete;       // all four files there; else the process vanished while read
    int32_t score, adj;
    long rss;
    std::string comm;
    std::string comm_file; // the comm file's bytes as written
};

std::string well_formed_name(FuzzReader &in)
{
    std::string s = in.bytes(in.range(0, 20));
    for (char &c : s)
        c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
    return s;
}

// /proc/PID/stat with the start time (field 22) taken from the pid.
std::string stat_line(int32_t pid, const std::string &comm)
{
    return std::to_string(pid) + " (" + comm + ") S 1 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 " +
           std::to_string(100 + pid) + " 0 0\n";
}

Expected write_process(FuzzReader &in, int32_t pid)
{
    Expected e{pid, (in.byte() & 3) != 0, true, 0, 0, 0, "", ""};
    std::string dir = root + "/" + std::to_string(pid);
    mkdir(dir.c_str(), 0755);
    if (e.exact) {
        e.score = in.range(0, 2000);
        e.adj = in.range(-1000, 1000);
        e.rss = in.u16() * 37L;
        e.comm = well_formed_name(in);
        e.comm_file = e.comm + "\n";
        write_file(dir + "/comm", e.comm_file);
        write_file(dir + "/oom_score", std::to_string(e.score) + "\n");
        write_file(dir + "/oom_score_adj", std::to_string(e.adj) + "\n");
        write_file(dir + "/status", "Name:\t" + e.comm + "\nVmRSS:\t" + std::to_string(e.rss) +
                                        " kB\nThreads:\t1\n");
        write_file(dir + "/stat", stat_line(pid, e.comm));
        return e;
    }
    uint8_t present = in.byte();
    e.complete = (present & 15) == 15;
    const char *files[] = {"comm", "oom_score", "oom_score_adj", "status"};
    for (int f = 0; f < 4; f++)
        if (present & (1 << f)) {
            std::string bytes = in.bytes(in.range(0, 600));
            if (f == 0)
                e.comm_file = bytes;
            write_file(dir + "/" + files[f], bytes);
        }
    // A live process has its stat too (read for the order of equal rows);
    // one that vanished while read may lack any file.
    if (e.complete)
        write_file(dir + "/stat", stat_line(pid, "x"));
    return e;
}

bool printable_line(const std::string &line)
{
    for (unsigned char c : line)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    root = fuzz_temp_dir("scan");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzReader in(data, size);
    empty_dir(root);
    std::vector<Expected> expected;
    int count = in.range(0, 8);
    for (int i = 0; i < count; i++)
        expected.push_back(write_process(in, 100 + i));

    std::vector<ProcessEntry> entries;
    FUZZ_CHECK(scan_processes(entries, root), "the root is readable");
    long complete = std::count_if(expected.begin(), expected.end(),
                                  [](const Expected &e) { return e.complete; });
    FUZZ_CHECK(static_cast<long>(entries.size()) == complete,
               "one entry per process directory whose process did not vanish");
    for (const ProcessEntry &p : entries) {
        FUZZ_CHECK(memchr(p.comm, '\0', sizeof p.comm) != nullptr, "comm is not terminated");
        size_t n = strlen(p.comm);
        FUZZ_CHECK(p.pid >= 100 && p.pid < 100 + count, "pid " + std::to_string(p.pid));
        const Expected &e = expected[p.pid - 100];
        // The name is read whole, newlines in it included; only the
        // kernel's own newline at the end of the file is dropped.
        FUZZ_CHECK(n == 0 || p.comm[n - 1] != '\n' || e.comm_file.size() > n,
                   "comm keeps the file's last newline");
        FUZZ_CHECK(e.complete, "a vanished process has a row: " + std::to_string(p.pid));
        if (e.exact)
            FUZZ_CHECK(p.oom_score == e.score && p.oom_score_adj == e.adj && p.rss_kb == e.rss &&
                           e.comm == p.comm,
                       "pid " + std::to_string(p.pid) + " read back wrong");
    }

    ConsoleRun run;
    report_ranking(run, entries, 100, false, true);
    size_t rows = 0, start = 0;
    int32_t previous = INT32_MAX;
    while (start < run.out.size()) {
        size_t nl = run.out.find('\n', start);
        FUZZ_CHECK(nl != std::string::npos, "the table ends without a newline");
        std::string line = run.out.substr(start, nl - start);
        FUZZ_CHECK(printable_line(line), "a row holds a control or high byte: " + line);
        if (rows > 0) {
            FUZZ_CHECK(line.size() > 28 && line[6] == ' ' && line[27] == ' ', "row " + line);
            int32_t score = atoi(line.c_str() + 28); // "%5d" grows for wide values
            FUZZ_CHECK(score <= previous, "rows out of order at " + line);
            previous = score;
        }
        rows++;
        start = nl + 1;
    }
    FUZZ_CHECK(rows == entries.size() + 1, "one row per process");

    // The same tree through the bounded selection: as many rows as asked
    // (or processes), the best scores of the full ranking, in the kernel's order.
    // Without meminfo's MemTotal, or without a process directory, the
    // ranking is a failure, never a zero one.
    long ram_kb = in.u16() * 64L;
    bool meminfo = (in.byte() & 1) != 0;
    if (meminfo)
        write_file(root + "/meminfo", "MemTotal: " + std::to_string(ram_kb) +
                                          " kB\nSwapTotal: " + std::to_string(in.u16()) + " kB\n");
    RankRequest req;
    req.top = in.range(-1, 9);
    ScanPlaces places;
    places.proc_root = root;
    RankedScan scan;
    bool ranked = rank_machine(req, places, scan);
    FUZZ_CHECK(ranked == (meminfo && ram_kb > 0 && count > 0),
               "ranked without totals or processes: " + scan.run_error);
    if (!ranked)
        return 0;
    // The ranking reads a process's other files only when it may be shown,
    // so a process that vanished midway (some files gone) is noticed only
    // then; one never read further counts as scanned. Complete processes
    // always count as scanned.
    FUZZ_CHECK(scan.scanned >= complete, "every complete process counted");
    FUZZ_CHECK(scan.scanned + scan.vanished == count, "every directory counted once");
    size_t kept = static_cast<size_t>(std::max(0L, std::min<long>(req.top, complete)));
    FUZZ_CHECK(scan.top.size() == kept, "rows kept " + std::to_string(scan.top.size()));
    for (size_t i = 0; i < scan.top.size(); i++) {
        FUZZ_CHECK(scan.top[i].score == entries[i].oom_score, "not the best scores at row " +
                                                                  std::to_string(i));
        if (i > 0 && scan.top[i].score == scan.top[i - 1].score)
            FUZZ_CHECK(scan.top[i].badness.points <= scan.top[i - 1].badness.points,
                       "equal scores out of badness order");
    }
    return 0;
}
