// The CSV metrics log of window mode: a header check that refuses foreign
// files, "sample" rows from the background worker and one "shutdown" row at
// the end, each row atomic under metrics_mutex and flushed at once.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

struct MetricsLog {
    FILE *file = nullptr;             // the open log, null when not open
    std::string app;                  // application name written in every row
    std::vector<std::string> columns; // the application's value columns
    bool closed = true;               // true before the open and after the shutdown row

    bool open(const std::string &path, const std::string &app_name,
              const std::vector<std::string> &column_names, std::string &error);
    // The caller holds metrics_mutex. Missing values are written empty.
    void append_row(const std::vector<std::string> &values, const std::string &event);
    // Locks metrics_mutex itself; writes the shutdown row once.
    void shut_down();
    ~MetricsLog();
};

MetricsLog &metrics_log();
std::mutex &metrics_mutex();

// MemAvailable, MemFree and SwapFree in kB as decimal text, "0" when missing.
std::vector<std::string> read_meminfo_columns(const std::string &path = "/proc/meminfo");
