// The console tool: run_console turns argument words into a ConsoleRun (the
// report, the error lines and the exit code); print_console_run writes one to
// the terminal. The tool itself never prints and never exits.
#pragma once

#include <string>
#include <vector>

#include "base/text.h"
#include "ranking/process_scan.h"
#include "report/headroom.h"

struct ConsoleRun {
    std::string out;              // complete lines for standard output, each ending in "\n"
    std::vector<std::string> err; // lines for standard error, without "\n"
    int exit_code = 0;            // 0 ok, 1 run-time failure, 2 usage/configuration error
};

// The console tool's version line, "killrank 0.1.0\n" (the window program's
// --version, "killrank 1.0.0", comes from killrank's declaration in app/).
extern const char console_version_line[];

// Where a live scan looks; a seam for tests (default "/proc").
void set_console_proc_root(const std::string &root);

// The width --wide cuts its lines at: -1 (the default) asks the terminal on
// standard output, 0 cuts nothing (not a terminal), N is N columns. A seam
// for tests.
void set_console_columns(int columns);

ConsoleRun run_console(const std::vector<std::string> &words);

// What a run keeps between the samples of --watch: the rooms seen so far and
// the time of this sample. run_console(words) starts with an empty one; the
// run says in it whether the words asked for --watch.
struct RankedScan;

struct ConsoleSession {
    double now_seconds = 0;   // monotonic clock of this sample, seconds
    RoomHistory rooms;        // the rooms of the samples so far (GROWTH, ETA)
    bool watch = false;       // set by the run: --watch was given
    double watch_seconds = 2; // its interval
    bool json = false;        // set by the run: the view is one JSON object
    // When set, gets the ranking behind a table of the machine, of one
    // cgroup or of the limited cgroups (rows, counts, scale), for a caller
    // that shows more than the text; run_error set when it failed.
    RankedScan *seen = nullptr;
    // When set, gets the whole path of each row of a --cgroups table, in
    // table order (the table cuts long ones in the middle).
    std::vector<std::string> *cgroup_paths = nullptr;
};
ConsoleRun run_console(const std::vector<std::string> &words, ConsoleSession &session);

// A monotonic clock in seconds, for ConsoleSession::now_seconds.
double console_clock_seconds();

// `out` raw to stdout and flush, then each err line + "\n" to stderr and flush.
void print_console_run(const ConsoleRun &run);
// The same; false when `out` did not all reach standard output, with
// `write_errno` set to the error of the failed write or flush.
bool print_console_run(const ConsoleRun &run, int &write_errno);

// Ranks `entries` in place and appends the table (and the self-test verdict).
// `live` says the entries come from a scan of this kernel, whose scores may be
// on the doubled scale: the risk label is then taken from the classic score.
void report_ranking(ConsoleRun &run, std::vector<ProcessEntry> &entries, int top,
                    bool selftest, bool live = false);

// Appends the five usage lines of the console tool.
void console_usage(std::string &out);
