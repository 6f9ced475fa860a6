// The background worker of window mode: metrics samples every interval, the
// self-screenshot two seconds after start, an orderly stop on SIGINT or
// SIGTERM through a flag and a self-pipe, and on SIGHUP a reopen of the
// metrics log at its path (logrotate's postrotate convention). It ends the
// process with _exit.
// Start at start_background_services; the schedule is in worker_wait and
// next_sample_after, the thread body in background_worker.
#pragma once

#include <X11/Xlib.h>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/metrics_log.h"
#include "runtime/options.h"

#include "render/frame.h"

// Set to 1 by the signal handlers, read by the worker. Lock-free, so safe to
// store from a handler that runs on any thread.
extern std::atomic<int> stop_requested;
extern int wake_pipe[2]; // read end, write end; -1 when absent
// Set to 1 by the SIGHUP handler (installed only with a metrics log), taken
// back to 0 by the worker when it reopens the log before its next row.
// Lock-free, as above.
extern std::atomic<int> reopen_requested;

// Everything the worker needs, given by the window set-up when it starts the
// worker and copied there, so that the worker never touches the options
// record while the process exits.
struct WorkerSettings {
    std::string screenshot;               // PNG path; empty: no screenshot
    std::string log_path;                 // CSV metrics log; empty: no logging
    std::string app_name;                 // the log's app column, "killrank"
    std::vector<std::string> log_columns; // the log's value columns, after timestamp,app,event
    double interval = 5.0;                // seconds between samples
    int32_t verbosity = 0;                // below 0: no "screenshot written to" message
    // The window's memory gauge: every sample (the log's row and the
    // memory pressure) is published here as well; with it the worker
    // samples even without a log. Not owned; never destroyed.
    SampleShare *samples = nullptr;

    bool logging() const { return !log_path.empty(); }
    bool sampling() const { return logging() || samples; }
};

// The settings from parsed common options and the application's declaration.
WorkerSettings worker_settings(const CommonOptions &opts, const AppDeclaration &app);

// Does nothing unless `settings` ask for logging, a screenshot or samples.
// Opens the metrics log (exit 2 on failure), installs the handlers (SIGINT
// and SIGTERM, with a log or a screenshot: a worker that only samples for
// the window leaves the signals as they were; SIGHUP only with a log) and
// starts the detached worker. The
// screenshot reads `frame`, the main window's FrameShare; it must live until
// the process ends.
void start_background_services(Display *display, const FrameShare *frame,
                               const WorkerSettings &settings);

// True once start_background_services has started the worker: the display
// connection must then stay open until the process ends.
bool background_services_running();

void on_stop_signal(int signo);
void on_reopen_signal(int signo);

// Reopens the log first when a SIGHUP asked for it, then writes the
// metrics shutdown row now, if the log is still open, and tells
// whether every row (and every reopen) succeeded. When one did not, says so
// on standard error once more ("error: " and the latest failure), once per
// process whoever asks first. The exit paths that choose the exit status
// call it: the window's close request and the worker's own ends.
bool end_metrics_log();

// The thread body: first sample at once, then one per interval on the
// monotonic clock (a log row and, for the window, the published sample from
// the same read of meminfo); the screenshot of `frame` at 2 s. Never returns.
[[noreturn]] void background_worker(Display *display, const FrameShare *frame,
                                    const WorkerSettings &settings);

// Waits `seconds` on the monotonic clock or until wake_pipe is readable.
// Any value is safe: not above 0 (or NaN) returns at once, and a huge one
// waits at most about 31 years in one call.
void wait_or_wake(double seconds);

// The next sample time after a sample written at `elapsed` (seconds since
// the worker's start): one interval on, but at least 1 ms, and restarted
// from `elapsed` when the worker fell a whole interval behind.
double next_sample_after(double next_sample, double elapsed, double interval);

// How long the worker waits after examining the schedule at `elapsed`; a
// positive wait is at least 1 ms, so sub-millisecond remainders never spin.
double worker_wait(bool screenshot, bool logging, double next_sample, double elapsed);
