// Scans off the event loop. One thread of the window's own runs the console
// tool for the words the window asks for and hands the finished run to the
// loop through a pipe the loop waits on beside the X connection, so the
// window repaints and takes input while /proc is read. Start with
// request_scan; the loop waits on scan_wake_fd and calls take_scan_result.
// Only the console tool (and the one whole-file writer, for a save) runs on
// the thread: no widget and no Xlib call.
#pragma once

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ranking/ranked_scan.h"
#include "report/console.h"

// A view saved to a file: the console's --json object written whole, or
// its --prometheus FILE text.
enum class SaveFormat { json, prometheus };

// What to run.
struct ScanJob {
    std::vector<std::string> words; // the console tool's words
    bool echo = false;              // echo the run on the terminal when it is shown
    bool selftest = false;          // the self-test's status, not the scan's
    // A save of the view `words` show: the words get "--json" (the object
    // is written to save_path) or "--prometheus" save_path (the console
    // writes it). Never folded into a scan, never replaced by one.
    bool save = false;
    SaveFormat save_format = SaveFormat::json;
    std::string save_path;
};

// The words a save job runs.
std::vector<std::string> save_words(const ScanJob &job);

// A finished job.
struct ScanResult {
    ScanJob job;
    ConsoleRun run;
    RankedScan seen;     // the ranking behind the report (counts, scale)
    std::vector<std::string> cgroup_paths; // the whole path of each --cgroups row
    double seconds = 0;  // how long the run took, monotonic
    time_t finished = 0; // wall clock at its end
    bool saved = false;     // a save job: the file was written
    std::string save_error; // why it was not (the run's last error line, or the writer's)
};

struct LiveScan {
    std::mutex lock; // guards everything below but `wake`, which only the thread writes
    std::condition_variable job_ready;
    std::thread thread;
    int wake[2] = {-1, -1}; // read end for the loop, write end for the thread
    bool running = false;   // `current` is being run
    ScanJob current;
    bool has_pending = false; // asked for with other words while `current` ran
    ScanJob pending;
    bool has_save = false; // a save asked for while `current` ran; runs next
    ScanJob save;
    bool has_result = false; // a finished job the loop has not taken yet
    ScanResult result;
    bool has_save_result = false; // a finished save, kept apart so no scan overwrites it
    ScanResult save_result;
    bool quit = false;

    ~LiveScan(); // stop_live_scan: a thread still running at exit is joined
};

// The window's one scanner; lives as long as the process.
LiveScan &live_scan();

// Asks for `job`. While a job with the same words runs, the request is
// folded into it (its result answers both; an echo asked for is kept);
// with other words it waits as the one pending job, replacing any earlier
// one. A save waits apart and runs next; a second one while one waits is
// refused. Starts the thread and its pipe at the first request. False, with
// `error` set, when they cannot be made or a save already waits.
bool request_scan(LiveScan &scan, const ScanJob &job, std::string &error);

// A job is running or waiting.
bool scan_busy(LiveScan &scan);

// A finished job waits for the loop to take it.
bool scan_result_waiting(LiveScan &scan);

// The pipe's read end the loop waits on; -1 before the first request.
int scan_wake_fd(const LiveScan &scan);

// Empties the pipe and takes a finished job, if there is one: a save's
// first. Call again until false: each call takes one.
bool take_scan_result(LiveScan &scan, ScanResult &out);

// Waits up to `seconds` for the pipe, then take_scan_result.
bool wait_scan_result(LiveScan &scan, double seconds, ScanResult &out);

// Ends the thread after the job it runs (if any) and joins it.
void stop_live_scan(LiveScan &scan);

// "Scanned 10,214 processes at 14:05:10 in 0.41 s; 0 unreadable; scores
// 0-1000" (0-2000 where the kernel doubles the score): what a scan saw.
std::string scanned_status(const ScanResult &result);

// "Read at 14:05:10 in 0.02 s": what a view that walks no /proc of its own
// (the kernel log's history) took.
std::string read_status(const ScanResult &result);

// 10214 as "10,214".
std::string grouped_count(long long n);
