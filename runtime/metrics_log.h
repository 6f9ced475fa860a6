// The CSV metrics log of window mode: a header check that refuses foreign
// files, "sample" rows from the background worker and one "shutdown" row at
// the end, each row atomic under metrics_mutex and flushed at once.
// Start at MetricsLog::open.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "ranking/meminfo.h"
#include "ranking/pressure.h"

struct MetricsLog {
    FILE *file = nullptr;             // the open log, null when not open
    std::string path;                 // as given to open, for messages
    std::string app;                  // application name written in every row
    std::vector<std::string> columns; // the application's value columns
    bool closed = true;               // true before the open and after the shutdown row
    int failed_writes = 0;            // rows (or the close) that did not reach the file
    std::string write_error;          // the latest such failure, "cannot write logging file ..."

    // Appends to `path`, writing the header into a new or empty file. False
    // with `error` set when the first line is a different header, when the
    // path exists but cannot be read, or when it cannot be opened or written.
    bool open(const std::string &path, const std::string &app_name,
              const std::vector<std::string> &column_names, std::string &error);
    // Opens the path again, as after a log rotation: the file now at the
    // path (a new one gets the header; a foreign one is refused) replaces
    // the old handle, which is closed without a shutdown row. The caller
    // holds metrics_mutex. Does nothing once shut down; false with `error`
    // set when the path cannot be used, and the old handle is kept.
    bool reopen(std::string &error);
    // The caller holds metrics_mutex. Missing values are written empty. Does
    // nothing (and succeeds) when no file is open; false when the write failed.
    bool append_row(const std::vector<std::string> &values, const std::string &event);
    // Locks metrics_mutex itself; writes the shutdown row once and closes.
    // False when that row or the close failed (write_error tells why).
    bool shut_down();
    // Writes the shutdown row if still open, without the mutex.
    ~MetricsLog();

    // The row text, "\n" included: timestamp,app,event then one field per column.
    std::string format_row(const std::vector<std::string> &values, const std::string &event) const;
    std::string header() const; // "timestamp,app,event" and the column names
};

// The process-wide log and its mutex. Neither is ever destroyed: the detached
// worker may still use them while the main thread runs the exit handlers.
MetricsLog &metrics_log();
std::mutex &metrics_mutex();

// MemAvailable, MemFree and SwapFree in kB as decimal text, "0" when missing
// (also when the file cannot be opened).
std::vector<std::string> read_meminfo_columns(const std::string &path = "/proc/meminfo");
std::vector<std::string> meminfo_columns(const MeminfoFigures &m);

// One sample of the machine's memory, as the worker takes it for a log row:
// the meminfo figures (every one -1 when the file could not be read) and,
// for a reader that shows more than the row, the memory pressure.
struct MemorySample {
    MeminfoFigures meminfo;
    PressureFigures pressure; // absent without PSI
    bool pressure_read = false; // asked for and read
};
MemorySample read_memory_sample(const std::string &meminfo_path, const std::string &pressure_path);

// Where the worker hands each sample to the window (its memory gauge): the
// latest sample under `lock`, and one byte in `wake` per sample for the
// window's loop to wait on. Made once and never destroyed: the detached
// worker may write it while the process exits.
struct SampleShare {
    std::mutex lock;
    bool fresh = false; // a sample the window has not taken yet
    MemorySample latest;
    int wake[2] = {-1, -1}; // read end for the window, write end for the worker
};

// Opens the share's pipe (non-blocking, close-on-exec); false when it cannot.
bool open_sample_share(SampleShare &share);
// The worker's side: stores `sample` and wakes the reader.
void publish_sample(SampleShare &share, const MemorySample &sample);
// The window's side: empties the pipe and takes the latest sample if one
// came since the last take.
bool take_sample(SampleShare &share, MemorySample &out);
