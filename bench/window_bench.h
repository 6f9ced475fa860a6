// The window benchmark program, in four files: window_bench.cpp (main: the
// private Xvfb, the child runs, Google Benchmark, the report),
// window_benchmarks.cpp (the in-process benchmarks), window_probes.cpp (the
// two child modes) and window_report.cpp (the Markdown section).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bench/bench_window.h"

// The window the in-process benchmarks draw into, and a directory for files.
extern BenchWindow bench_win;
extern std::string bench_temp_dir;

void register_benchmarks();

// Child modes. Both print to standard output and return the exit status.
int first_frame_child();   // "<first frame us> <median of 15 warm redraws us>"
int count_replies_child(); // Markdown table, then a line "VERDICT_REPLIES <n beyond>"

double median(std::vector<double> v);

// One benchmark's median from Google Benchmark's JSON output.
struct Median {
    double real = 0; // in `unit`
    std::string unit;
};

std::map<std::string, Median> read_medians(const std::string &json_path);

// What the children measured, for the report.
struct ChildFigures {
    std::vector<double> cold_us, warm_us; // one pair per first-frame child
    std::string replies;                 // the reply-count child's output
};

void write_window_report(FILE *md, const ChildFigures &children,
                         const std::map<std::string, Median> &medians);
